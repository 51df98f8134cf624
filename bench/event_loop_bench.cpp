// One round of the event loop with many timers set, as with thousands of
// lingering connections or downloads giving way after each slice: a round
// where none is due, one where a few are due and set themselves again (the
// common case), and one where all are due at once. Each round is one real
// Run() of the loop, ended by a posted Stop(). Run by hand: build with
// -DLP_BENCH=ON, then
//   build/DIR/bench/event_loop_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "net/event_loop.h"

namespace {

using Clock = net::EventLoop::Clock;

// Far enough ahead that no round of a run reaches it.
constexpr auto kLater = std::chrono::hours(1);

struct Sleeper : net::EventLoop::Watcher {
  bool rearm = false;
  void OnEvents(net::EventLoop&, uint32_t) override {}
  void OnTimer(net::EventLoop& loop) override {
    if (rearm) loop.SetTimer(this, Clock::now() + kLater);
  }
};

void OneRound(net::EventLoop& loop) {
  loop.Post([&loop] { loop.Stop(); });
  loop.Run();
}

std::vector<std::unique_ptr<Sleeper>> Sleepers(net::EventLoop& loop, int n) {
  std::vector<std::unique_ptr<Sleeper>> all;
  Clock::time_point later = Clock::now() + kLater;
  for (int i = 0; i < n; ++i) {
    all.push_back(std::make_unique<Sleeper>());
    // Spread over a second, so that the timers are not all equal.
    loop.SetTimer(all.back().get(), later + std::chrono::microseconds(i * 97 % 1'000'000));
  }
  return all;
}

// A round in which none of the timers is due.
void BM_RoundNoneDue(benchmark::State& state) {
  net::EventLoop loop;
  auto all = Sleepers(loop, int(state.range(0)));
  for (auto _ : state) OneRound(loop);
}
BENCHMARK(BM_RoundNoneDue)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A round in which 100 timers have come due and each sets itself again; the
// 100 SetTimer calls that made them due count, as the server makes them too.
void BM_RoundHundredDue(benchmark::State& state) {
  net::EventLoop loop;
  auto all = Sleepers(loop, int(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    Clock::time_point past = Clock::now() - std::chrono::seconds(1);
    for (int i = 0; i < 100; ++i) {
      Sleeper* s = all[next++ % all.size()].get();
      s->rearm = true;
      loop.SetTimer(s, past);
    }
    OneRound(loop);
  }
}
BENCHMARK(BM_RoundHundredDue)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A round in which every timer is due; setting them is left out of the time.
void BM_RoundAllDue(benchmark::State& state) {
  net::EventLoop loop;
  auto all = Sleepers(loop, int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Clock::time_point past = Clock::now() - std::chrono::seconds(1);
    for (auto& s : all) loop.SetTimer(s.get(), past);
    state.ResumeTiming();
    OneRound(loop);
  }
}
// Few iterations: before the heap, setting 10,000 timers took a second.
BENCHMARK(BM_RoundAllDue)->Arg(10'000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
