#include "net/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace net {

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

}  // namespace

bool EventLoop::Watch(int fd, Watcher* w, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = reinterpret_cast<uintptr_t>(w);
  return ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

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
    was_empty = posted_.empty();
    posted_.push_back(std::move(fn));
  }
  // One wake-up serves every post made before the loop takes them.
  if (was_empty) {
    uint64_t one = 1;
    ssize_t n = ::write(wake_, &one, sizeof one);
    (void)n;
  }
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

void EventLoop::Retire(Watcher* w) {
  if (Retired(w)) return;
  CancelTimer(w);
  graveyard_.push_back(w);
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.swap(posted_);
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
    for (Watcher* w : graveyard_) delete w;
    graveyard_.clear();
  }
}

}  // namespace net
