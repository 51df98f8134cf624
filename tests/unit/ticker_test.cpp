// The one thread that refreshes cached clock values: each refresh on its own
// period, the first one period after it was added, all on that thread, and a
// refresh added while the thread waits for a far one is not held up by it.
#include "base/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Call {
  Clock::time_point when;
  std::thread::id thread;
};

// What each refresh saw; refreshes are plain functions, so the log is global,
// and never freed, as the ticker goes on calling past the end of main().
template <int N>
struct Log {
  struct Store {
    std::mutex mutex;
    std::vector<Call> calls;
  };
  static inline Store* log = new Store;
  static void Refresh() {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->calls.push_back({Clock::now(), std::this_thread::get_id()});
  }
  static std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->calls;
  }
};

// Waits (up to a bound far above any period here) until `done` holds.
template <typename F>
bool Eventually(F done) {
  for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (done()) return true;
  return false;
}

TEST(Ticker, RunsEachRefreshOnItsPeriodOnOneThread) {
  using Fast = Log<0>;
  using Slow = Log<1>;
  Clock::time_point added = Clock::now();
  ASSERT_TRUE(base::RefreshEvery(30ms, Fast::Refresh));
  ASSERT_TRUE(base::RefreshEvery(70ms, Slow::Refresh));
  ASSERT_TRUE(Eventually([] { return Fast::Calls().size() >= 4 && Slow::Calls().size() >= 2; }));
  std::vector<Call> fast = Fast::Calls(), slow = Slow::Calls();
  EXPECT_GE(fast[0].when, added + 30ms);
  EXPECT_GE(slow[0].when, added + 70ms);
  // Turns are booked a period apart, never run early.
  for (size_t i = 1; i < fast.size(); ++i) EXPECT_GE(fast[i].when, added + (i + 1) * 30ms);
  for (const Call& c : fast) EXPECT_EQ(c.thread, fast[0].thread);
  for (const Call& c : slow) EXPECT_EQ(c.thread, fast[0].thread);
  EXPECT_NE(fast[0].thread, std::this_thread::get_id());
}

TEST(Ticker, ARefreshAddedWhileTheThreadWaitsForAFarOneRunsOnTime) {
  using Far = Log<2>;
  using Near = Log<3>;
  ASSERT_TRUE(base::RefreshEvery(std::chrono::hours(1), Far::Refresh));
  std::this_thread::sleep_for(20ms);  // the thread is now waiting for the hour
  ASSERT_TRUE(base::RefreshEvery(10ms, Near::Refresh));
  EXPECT_TRUE(Eventually([] { return Near::Calls().size() >= 3; }));
  EXPECT_TRUE(Far::Calls().empty());
}

}  // namespace
