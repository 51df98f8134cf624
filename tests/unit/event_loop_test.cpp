// The event loop's timers: the order they fire in, replacing, cancelling and
// retiring, timers set from inside a handler, and many timers at once. Each
// round is one real Run() of the loop, ended by a posted Stop().
#include "net/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = net::EventLoop::Clock;
using std::chrono::milliseconds;

struct Probe : net::EventLoop::Watcher {
  Probe(std::string name, std::vector<std::string>* fired, bool* gone = nullptr)
      : name(std::move(name)), fired(fired), gone(gone) {}
  ~Probe() override {
    if (gone) *gone = true;
  }
  void OnEvents(net::EventLoop&, uint32_t) override {}
  void OnTimer(net::EventLoop& loop) override {
    fired->push_back(name);
    if (then) then(loop);
  }
  std::string name;
  std::vector<std::string>* fired;
  bool* gone;
  std::function<void(net::EventLoop&)> then;
};

class TimerTest : public ::testing::Test {
 protected:
  void Round() {
    loop.Post([this] { loop.Stop(); });
    loop.Run();
  }
  Probe& Make(const std::string& name) {
    probes.push_back(std::make_unique<Probe>(name, &fired));
    return *probes.back();
  }
  Clock::time_point Ago(int ms) { return now - milliseconds(ms); }
  Clock::time_point Later() { return now + std::chrono::hours(1); }

  net::EventLoop loop;
  Clock::time_point now = Clock::now();
  std::vector<std::string> fired;
  std::vector<std::unique_ptr<Probe>> probes;
};

TEST_F(TimerTest, DueTimersFireInTheOrderOfTheirTimesAndOthersWait) {
  ASSERT_TRUE(loop.ok());
  Probe &a = Make("a"), &b = Make("b"), &c = Make("c"), &d = Make("d"), &e = Make("e");
  loop.SetTimer(&a, Ago(1));
  loop.SetTimer(&d, Later());
  loop.SetTimer(&b, Ago(3));
  loop.SetTimer(&c, Ago(2));
  loop.SetTimer(&e, Ago(2));  // same time as c, set after it
  Round();
  EXPECT_EQ(fired, (std::vector<std::string>{"b", "c", "e", "a"}));
  Round();  // a timer fires once
  EXPECT_EQ(fired.size(), 4u);
}

TEST_F(TimerTest, SettingAgainReplacesTheEarlierTimer) {
  Probe &moved_later = Make("later"), &moved_sooner = Make("sooner"), &twice = Make("twice");
  loop.SetTimer(&moved_later, Ago(5));
  loop.SetTimer(&moved_later, Later());
  loop.SetTimer(&moved_sooner, Later());
  loop.SetTimer(&moved_sooner, Ago(1));
  loop.SetTimer(&twice, Ago(9));
  loop.SetTimer(&twice, Ago(2));
  Round();
  Round();
  EXPECT_EQ(fired, (std::vector<std::string>{"twice", "sooner"}));
}

TEST_F(TimerTest, CancelAndRetireKeepATimerFromFiring) {
  Probe &cancelled = Make("cancelled"), &kept = Make("kept");
  bool gone = false;
  auto* retired = new Probe("retired", &fired, &gone);
  auto* set_after_retire = new Probe("set after retire", &fired);
  loop.SetTimer(&cancelled, Ago(1));
  loop.SetTimer(&kept, Ago(1));
  loop.SetTimer(retired, Ago(1));
  loop.CancelTimer(&cancelled);
  loop.CancelTimer(&cancelled);  // twice is harmless
  loop.Retire(retired);
  loop.Retire(set_after_retire);
  loop.SetTimer(set_after_retire, Ago(1));
  Round();
  EXPECT_TRUE(gone);
  Round();  // nothing of the freed watchers is left to fire
  EXPECT_EQ(fired, (std::vector<std::string>{"kept"}));
}

TEST_F(TimerTest, AHandlerCanMoveCancelOrRetireAnotherDueTimer) {
  Probe &first = Make("first"), &moved = Make("moved"), &cancelled = Make("cancelled");
  bool gone = false;
  auto* retired = new Probe("retired", &fired, &gone);
  first.then = [&](net::EventLoop& l) {
    l.SetTimer(&moved, Later());
    l.CancelTimer(&cancelled);
    l.Retire(retired);
  };
  loop.SetTimer(&first, Ago(4));
  loop.SetTimer(&moved, Ago(3));
  loop.SetTimer(&cancelled, Ago(2));
  loop.SetTimer(retired, Ago(1));
  Round();
  Round();
  EXPECT_EQ(fired, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(gone);
}

TEST_F(TimerTest, ATimerSetInsideOnTimerFiresInTheNextRound) {
  Probe &again = Make("again"), &other = Make("other");
  int rounds_left = 3;
  again.then = [&](net::EventLoop& l) {
    // Due at once, as a watcher giving way sets it.
    if (--rounds_left > 0) l.SetTimer(&again, Clock::now());
    l.SetTimer(&other, Clock::now() - milliseconds(1));
  };
  loop.SetTimer(&again, Ago(1));
  Round();
  EXPECT_EQ(fired, (std::vector<std::string>{"again"}));
  Round();
  Round();
  Round();
  EXPECT_EQ(fired, (std::vector<std::string>{"again", "other", "again", "other", "again",
                                             "other"}));
}

TEST_F(TimerTest, RunWaitsForTheNextTimer) {
  Probe& stopper = Make("stopper");
  stopper.then = [](net::EventLoop& l) { l.Stop(); };
  Clock::time_point when = Clock::now() + milliseconds(30);
  loop.SetTimer(&stopper, Later());
  loop.SetTimer(&stopper, when);  // the replaced hour-long timer must not set the wait
  loop.Run();
  EXPECT_GE(Clock::now(), when);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TimerTest, ManyTimersMovedManyTimesEachFireOnceInOrder) {
  constexpr int kTimers = 10'000;
  std::mt19937 random(19);
  std::vector<int> final_ms(kTimers);
  for (int i = 0; i < kTimers; ++i) Make(std::to_string(i));
  // Every watcher moves its timer a few times, into the past or the future,
  // before its last setting; every third is cancelled at the end.
  for (int pass = 0; pass < 4; ++pass) {
    for (int i = 0; i < kTimers; ++i) {
      if (pass < 3 && random() % 2) {
        loop.SetTimer(probes[i].get(), Later());
      } else {
        final_ms[i] = int(random() % 5000) + 1;
        loop.SetTimer(probes[i].get(), Ago(final_ms[i]));
      }
    }
  }
  std::vector<std::string> expected;
  std::vector<int> order;
  for (int i = 0; i < kTimers; ++i) {
    if (i % 3 == 0) {
      loop.CancelTimer(probes[i].get());
    } else {
      order.push_back(i);
    }
  }
  // Later settings of equal times fire after earlier ones; the last pass set
  // them in index order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return final_ms[a] > final_ms[b]; });
  for (int i : order) expected.push_back(std::to_string(i));
  Round();
  Round();
  EXPECT_EQ(fired, expected);
}

}  // namespace
