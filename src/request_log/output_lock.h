// The request log's output lock. It is held for one write of a line, which
// is short, so a waiter spins a while before it sleeps: with the event loops
// of every core logging, a lock that sleeps at once spends two more system
// calls (sleep, wake-up) and a thread switch on most lines.
#pragma once

#include <atomic>

namespace request_log {

class OutputLock {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      int expected = kFree;
      if (state_.load(std::memory_order_relaxed) == kFree &&
          state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire))
        return;
      Pause();
    }
    // Held and maybe waited for: whoever unlocks wakes one sleeper.
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
      state_.wait(kContended, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  static constexpr int kFree = 0, kHeld = 1, kContended = 2;
  static constexpr int kSpins = 4000;
  std::atomic<int> state_{kFree};
};

}  // namespace request_log
