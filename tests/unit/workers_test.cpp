// The blocking workers: a job never waits behind another while the pool may
// still grow.
#include "net/workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Workers' threads run for the life of the process: so does the pool.
net::Workers& Pool() {
  static auto* pool = new net::Workers(4);
  return *pool;
}

TEST(Workers, AJobSubmittedBehindABlockedOneRunsAtOnce) {
  net::Workers& pool = Pool();
  // One worker, then idle again: it waits for the next job.
  std::promise<void> warmed;
  ASSERT_TRUE(pool.Submit([&] { warmed.set_value(); }));
  warmed.get_future().wait();
  std::this_thread::sleep_for(20ms);

  std::promise<void> release, second_ran;
  std::shared_future<void> released = release.get_future().share();
  // Both are submitted before the idle worker can have taken the first:
  // the first blocks until the end, so the second needs a worker of its own.
  ASSERT_TRUE(pool.Submit([released] { released.wait(); }));
  ASSERT_TRUE(pool.Submit([&] { second_ran.set_value(); }));
  std::future<void> second = second_ran.get_future();
  bool ran = second.wait_for(10s) == std::future_status::ready;
  release.set_value();
  second.wait();  // it still refers to this scope
  EXPECT_TRUE(ran) << "the second job waited behind the blocked one";
}

}  // namespace
