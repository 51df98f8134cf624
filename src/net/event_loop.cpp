#include "net/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace net {

namespace {

// epoll_wait takes its time-out as an int of milliseconds, so a timer hours
// ahead must be waited for in pieces; the steady clock does not jump, so a
// minute per piece only costs one spare wake-up a minute.
constexpr std::chrono::milliseconds kLongestWait{60'000};

// Stale timer entries tolerated beyond twice the live ones before the heap is
// rebuilt without them: the rebuild is linear, so it runs at most once per
// that many settings, and a few idle watchers never trigger it.
constexpr size_t kStaleSlack = 64;

}  // namespace

EventLoop::EventLoop() {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ep_ < 0 || wake_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // the wake-up is the one event without a watcher
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev) < 0) {
    ::close(wake_);
    wake_ = -1;
  }
}

EventLoop::~EventLoop() {
  if (ep_ >= 0) ::close(ep_);
  if (wake_ >= 0) ::close(wake_);
}

namespace {

// A watcher's other descriptor is told apart by the lowest bit of the
// pointer, which a watcher's alignment leaves free.
constexpr uint64_t kOtherBit = 1;
// The first room for graves: 128 KiB, which the allocator maps from the
// system on its own, so that its pages cost memory only once graves have
// been written there: an idle connection costs no memory for its grave.
constexpr size_t kFirstGraves = size_t(128 << 10) / sizeof(void*);

}  // namespace

bool EventLoop::Watch(int fd, Watcher* w, uint32_t events) {
  try {
    if (graveyard_.capacity() <= graves_)
      graveyard_.reserve(std::max(2 * graves_, kFirstGraves));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = reinterpret_cast<uintptr_t>(w);
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  ++graves_;
  return true;
}

// No grave: the watcher is its own descriptor's, retired with it.
bool EventLoop::WatchOther(int fd, Watcher* w, uint32_t events) {
  static_assert(alignof(Watcher) > kOtherBit);
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = reinterpret_cast<uintptr_t>(w) | kOtherBit;
  return ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void EventLoop::Post(std::function<void()> fn) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_empty = posted_.empty() && tasks_ == nullptr;
    posted_.push_back(std::move(fn));
  }
  if (was_empty) Wake();
}

void EventLoop::Post(Task* task) noexcept {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_empty = posted_.empty() && tasks_ == nullptr;
    task->next_ = tasks_;
    tasks_ = task;
  }
  if (was_empty) Wake();
}

// One wake-up serves every post made before the loop takes them.
void EventLoop::Wake() noexcept {
  uint64_t one = 1;
  ssize_t n = ::write(wake_, &one, sizeof one);
  (void)n;
}

void EventLoop::SetTimer(Watcher* w, Clock::time_point when) {
  // What may fail is done before anything changes: room for this timer
  // among the due ones, so that firing never allocates, and its entry. A
  // failed last step leaves only a stale entry behind.
  if (due_.capacity() <= live_.size()) due_.reserve(2 * live_.size() + 16);
  uint64_t number = ++timers_set_;
  timers_.push_back({when, number, w});
  std::push_heap(timers_.begin(), timers_.end(), FiresLater{});
  live_[w] = number;
  // A watcher that keeps moving its timer leaves an entry behind each time.
  if (timers_.size() > kStaleSlack + 2 * live_.size()) DropStaleTimers();
}

void EventLoop::CancelTimer(Watcher* w) { live_.erase(w); }

void EventLoop::Retire(Watcher* w) noexcept {
  if (Retired(w)) return;
  CancelTimer(w);
  graveyard_.push_back(w);  // within the room that Watch() reserved
}

bool EventLoop::Retired(const Watcher* w) const {
  return std::find(graveyard_.begin(), graveyard_.end(), w) != graveyard_.end();
}

bool EventLoop::Live(const TimerEntry& t) const {
  auto it = live_.find(t.watcher);
  return it != live_.end() && it->second == t.number;
}

void EventLoop::PopTimer() {
  std::pop_heap(timers_.begin(), timers_.end(), FiresLater{});
  timers_.pop_back();
}

void EventLoop::DropStaleTimers() {
  std::erase_if(timers_, [this](const TimerEntry& t) { return !Live(t); });
  std::make_heap(timers_.begin(), timers_.end(), FiresLater{});
}

int EventLoop::NextTimeout() {
  while (!timers_.empty() && !Live(timers_.front())) PopTimer();
  if (timers_.empty()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timers_.front().when - Clock::now());
  return int(std::clamp<long long>(ms.count(), 0, kLongestWait.count()));
}

void EventLoop::RunPosted() {
  uint64_t count;
  ssize_t r = ::read(wake_, &count, sizeof count);
  (void)r;
  Task* tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.swap(posted_);
    tasks = tasks_;
    tasks_ = nullptr;
  }
  // In the order posted.
  Task* in_order = nullptr;
  while (tasks != nullptr) {
    Task* next = tasks->next_;
    tasks->next_ = in_order;
    in_order = tasks;
    tasks = next;
  }
  while (in_order != nullptr) {
    Task* next = in_order->next_;
    in_order->Run();
    in_order = next;
  }
  for (auto& fn : running_) fn();
  running_.clear();
}

void EventLoop::FireTimers() {
  Clock::time_point now = Clock::now();
  // Take the due ones first: a timer that a handler sets, even for now, waits
  // for the next round, so that a watcher giving way lets the others run.
  while (!timers_.empty() && timers_.front().when <= now) {
    if (Live(timers_.front())) due_.push_back(timers_.front());
    PopTimer();
  }
  for (const TimerEntry& t : due_) {
    // An earlier handler of this round may have moved or cancelled it.
    if (!Live(t)) continue;
    live_.erase(t.watcher);
    // Set after Retire(): the watcher is as good as gone.
    if (Retired(t.watcher)) continue;
    t.watcher->OnTimer(*this);
  }
  due_.clear();
}

void EventLoop::Run() {
  constexpr int kMaxEvents = 256;
  epoll_event events[kMaxEvents];
  while (!stopped_) {
    int n = ::epoll_wait(ep_, events, kMaxEvents, NextTimeout());
    for (int i = 0; i < n; ++i) {
      uint64_t data = events[i].data.u64;
      auto* w = reinterpret_cast<Watcher*>(uintptr_t(data & ~kOtherBit));
      if (w == nullptr) {
        RunPosted();
      } else if (Retired(w)) {
        continue;
      } else if (data & kOtherBit) {
        w->OnOtherEvents(*this, events[i].events);
      } else {
        w->OnEvents(*this, events[i].events);
      }
    }
    FireTimers();
    for (Watcher* w : graveyard_) {
      // A timer set after Retire() dies with its watcher.
      CancelTimer(w);
      delete w;
    }
    graves_ -= graveyard_.size();
    graveyard_.clear();
  }
  stopped_ = false;
}

}  // namespace net
