// An event loop: one epoll set served by one thread, with a wake-up for work
// posted from other threads, one-shot timers, and a graveyard that frees
// watchers only after the round of events that may still name them. It knows
// descriptors and readiness, nothing of what flows through them. Ending
// things never allocates: a watcher's grave is taken when it is watched, and
// a task posted with Post(Task*) carries its own link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace net {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Something that waits on a descriptor of this loop.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // The epoll events that became ready.
    virtual void OnEvents(EventLoop& loop, uint32_t events) = 0;
    // The timer set with SetTimer() is due.
    virtual void OnTimer(EventLoop&) {}
    // The epoll events that became ready on the descriptor watched with
    // WatchOther().
    virtual void OnOtherEvents(EventLoop&, uint32_t) {}
  };

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // False when the epoll set or the wake-up could not be made.
  bool ok() const { return ep_ >= 0 && wake_ >= 0; }

  // Work handed to the loop's thread without allocating: the poster owns
  // the task until Run() is called, which may delete it.
  class Task {
   public:
    virtual ~Task() = default;
    virtual void Run() = 0;

   private:
    friend class EventLoop;
    Task* next_ = nullptr;
  };

  // Reports `events` (edge-triggered when EPOLLET is among them) on `fd` to
  // `w`. False when epoll refuses the descriptor, or there is no memory for
  // its grave (errno ENOMEM): `w` is then not watched, and is not retired.
  bool Watch(int fd, Watcher* w, uint32_t events);
  // The same for one more descriptor of `w` (a file that it reads besides
  // its socket), whose events come to OnOtherEvents(): no second watcher
  // object, and so nothing to free, as closing the descriptor ends its watch.
  bool WatchOther(int fd, Watcher* w, uint32_t events);

  // Runs `fn` on the loop's thread; callable from any thread. May throw
  // std::bad_alloc.
  void Post(std::function<void()> fn);
  // The same for a task; never fails.
  void Post(Task* task) noexcept;

  // Calls w->OnTimer() at `when`; replaces an earlier timer of `w`. Timers
  // fire in the order of their times; one set from inside OnTimer() fires in
  // a later round at the earliest, even when it is already due.
  void SetTimer(Watcher* w, Clock::time_point when);
  void CancelTimer(Watcher* w);

  // Deletes `w`, which Watch() took, once the current round of events is
  // handled; its timer is cancelled and no further event reaches it.
  void Retire(Watcher* w) noexcept;

  // Serves events on the calling thread until Stop().
  void Run();
  // Makes Run() return after the current round (on the loop's thread); a
  // later Run() serves again.
  void Stop() { stopped_ = true; }

 private:
  void Wake() noexcept;
  // One setting of a timer. It counts only while `live_` still holds its
  // number for its watcher: replacing or cancelling a timer leaves the old
  // entry in the heap, to be dropped when it comes to the top.
  struct TimerEntry {
    Clock::time_point when;
    uint64_t number;
    Watcher* watcher;
  };
  struct FiresLater {
    bool operator()(const TimerEntry& a, const TimerEntry& b) const {
      return a.when != b.when ? a.when > b.when : a.number > b.number;
    }
  };

  int NextTimeout();
  void RunPosted();
  void FireTimers();
  bool Live(const TimerEntry& t) const;
  void PopTimer();
  void DropStaleTimers();
  bool Retired(const Watcher* w) const;

  int ep_ = -1;
  int wake_ = -1;
  bool stopped_ = false;
  std::mutex mutex_;  // guards posted_
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> running_;
  Task* tasks_ = nullptr;  // guarded by mutex_; the last posted first
  // A min-heap by time (std heap functions with FiresLater), and for each
  // watcher with a timer the number of its one live entry.
  std::vector<TimerEntry> timers_;
  std::unordered_map<const Watcher*, uint64_t> live_;
  uint64_t timers_set_ = 0;
  std::vector<TimerEntry> due_;
  // Room for every watched watcher, reserved by Watch(), so that Retire()
  // never allocates.
  std::vector<Watcher*> graveyard_;
  size_t graves_ = 0;
};

}  // namespace net
