#include "base/ticker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

struct Refresh {
  std::chrono::milliseconds period;
  void (*run)();
  Clock::time_point due;
};

// Never freed: the thread runs until the process ends, past the destructors
// of statics.
struct Ticker {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<Refresh> refreshes;
  bool running = false;
};

Ticker& TheTicker() {
  static Ticker* ticker = new Ticker;
  return *ticker;
}

// Takes the due refreshes and books their next turn; a turn missed (the
// machine suspended, a slow refresh) is skipped, not caught up in a burst.
void TakeDue(Ticker& t, Clock::time_point now, std::vector<void (*)()>& due) {
  for (Refresh& r : t.refreshes) {
    if (r.due > now) continue;
    due.push_back(r.run);
    r.due += r.period;
    if (r.due <= now) r.due = now + r.period;
  }
}

Clock::time_point NextDue(const Ticker& t) {
  Clock::time_point next = t.refreshes.front().due;
  for (const Refresh& r : t.refreshes) next = std::min(next, r.due);
  return next;
}

void Tick(Ticker& t) {
  std::vector<void (*)()> due;
  std::unique_lock<std::mutex> lock(t.mutex);
  for (;;) {
    TakeDue(t, Clock::now(), due);
    if (!due.empty()) {
      // Outside the lock, so that a cache that registers is never held up.
      lock.unlock();
      for (auto run : due) run();
      due.clear();
      lock.lock();
      continue;
    }
    // Woken early when a refresh is added, since it may be due sooner.
    if (t.refreshes.empty()) {
      t.added.wait(lock);
    } else {
      t.added.wait_until(lock, NextDue(t));
    }
  }
}

}  // namespace

bool RefreshEvery(std::chrono::milliseconds period, void (*refresh)()) {
  Ticker& t = TheTicker();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.running) {
    try {
      std::thread([&t] { Tick(t); }).detach();
    } catch (...) {  // no thread, for any reason (std::system_error, std::bad_alloc)
      return false;
    }
    t.running = true;
  }
  try {
    t.refreshes.push_back({period, refresh, Clock::now() + period});
  } catch (const std::bad_alloc&) {
    return false;
  }
  t.added.notify_one();
  return true;
}

}  // namespace base
