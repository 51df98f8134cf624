// The request log's output lock: one holder at a time, no lost wake-up.
#include "request_log/output_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(OutputLock, OneHolderAtATime) {
  request_log::OutputLock lock;
  long counter = 0;  // plain on purpose: only the lock guards it
  int inside = 0;
  bool overlap = false;
  constexpr int kThreads = 6, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<request_log::OutputLock> hold(lock);
        if (++inside != 1) overlap = true;
        ++counter;
        // Now and then hold it long enough that waiters go to sleep.
        if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, long(kThreads) * kEach);
}

}  // namespace
