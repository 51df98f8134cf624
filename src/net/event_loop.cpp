#include "net/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace net {

EventLoop::EventLoop() {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ep_ < 0 || wake_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the wake-up is the one event without a watcher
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
  ev.data.ptr = w;
  if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  ++graves_;
  return true;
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
  for (auto& t : timers_) {
    if (t.first == w) {
      t.second = when;
      return;
    }
  }
  timers_.emplace_back(w, when);
}

void EventLoop::CancelTimer(Watcher* w) {
  std::erase_if(timers_, [w](const auto& t) { return t.first == w; });
}

void EventLoop::Retire(Watcher* w) noexcept {
  if (Retired(w)) return;
  CancelTimer(w);
  graveyard_.push_back(w);  // within the room that Watch() reserved
}

bool EventLoop::Retired(const Watcher* w) const {
  return std::find(graveyard_.begin(), graveyard_.end(), w) != graveyard_.end();
}

int EventLoop::NextTimeout() const {
  if (timers_.empty()) return -1;
  Clock::time_point first = timers_.front().second;
  for (const auto& t : timers_) first = std::min(first, t.second);
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  return ms < 0 ? 0 : int(std::min<long long>(ms, 60000));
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
  if (timers_.empty()) return;
  Clock::time_point now = Clock::now();
  // A timer's handler may set or cancel timers: take the due ones first.
  std::vector<Watcher*> due;
  for (const auto& t : timers_)
    if (t.second <= now) due.push_back(t.first);
  for (Watcher* w : due) {
    if (Retired(w)) continue;
    CancelTimer(w);
    w->OnTimer(*this);
  }
}

void EventLoop::Run() {
  constexpr int kMaxEvents = 256;
  epoll_event events[kMaxEvents];
  while (!stopped_) {
    int n = ::epoll_wait(ep_, events, kMaxEvents, NextTimeout());
    for (int i = 0; i < n; ++i) {
      auto* w = static_cast<Watcher*>(events[i].data.ptr);
      if (w == nullptr) {
        RunPosted();
      } else if (!Retired(w)) {
        w->OnEvents(*this, events[i].events);
      }
    }
    FireTimers();
    for (Watcher* w : graveyard_) delete w;
    graves_ -= graveyard_.size();
    graveyard_.clear();
  }
}

}  // namespace net
