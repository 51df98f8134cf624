// The request log line's own cost, per line: building it, and writing it to
// /dev/null straight, stripped in one write, and stripped with one write per
// surviving piece, alone and with threads contending for the output lock as
// the server's event loops do; under a plain mutex and under the logger's
// own lock. Run by hand: build with -DLP_BENCH=ON, then
//   build/DIR/bench/request_log_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "request_log/output_lock.h"
#include "request_log/request_line.h"
#include "term/output.h"
#include "term/strip_writer.h"

namespace {

const std::string kNoError;

request_log::RequestLine Fields() {
  request_log::RequestLine l;
  l.time = "14:03:07";
  l.status = 200;
  l.latency_ns = 48'125;
  l.ip = "127.0.0.1";
  l.method = "GET";
  l.path = "/favicon.ico";
  return l;
}

std::string Line() {
  std::string s;
  request_log::AppendRequestLine(s, Fields());
  return s;
}

int DevNull() {
  static int fd = ::open("/dev/null", O_WRONLY);
  return fd;
}

std::mutex output_lock;

void BM_BuildLine(benchmark::State& state) {
  std::string out;
  request_log::RequestLine l = Fields();
  for (auto _ : state) {
    out.clear();
    request_log::AppendRequestLine(out, l);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BuildLine);

void BM_WriteStraight(benchmark::State& state) {
  std::string line = Line();
  term::Output out{DevNull(), "/dev/null", false};
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(output_lock);
    benchmark::DoNotOptimize(term::Write(out, line));
  }
}
BENCHMARK(BM_WriteStraight)->Threads(1)->Threads(4);

void BM_WriteStripped(benchmark::State& state) {
  std::string line = Line();
  term::Output out{DevNull(), "/dev/null", true};
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(output_lock);
    benchmark::DoNotOptimize(term::Write(out, line));
  }
}
BENCHMARK(BM_WriteStripped)->Threads(1)->Threads(4);

// The same under the logger's own lock, which spins before it sleeps.
void BM_WriteStrippedOutputLock(benchmark::State& state) {
  static request_log::OutputLock lock;
  std::string line = Line();
  term::Output out{DevNull(), "/dev/null", true};
  for (auto _ : state) {
    std::lock_guard<request_log::OutputLock> hold(lock);
    benchmark::DoNotOptimize(term::Write(out, line));
  }
}
BENCHMARK(BM_WriteStrippedOutputLock)->Threads(1)->Threads(4);

// The stripped line written as its five surviving pieces, one write each.
void BM_WriteStrippedPieces(benchmark::State& state) {
  std::string line = Line();
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(output_lock);
    term::StripColour(line, [](std::string_view piece) {
      return ::write(DevNull(), piece.data(), piece.size()) == ssize_t(piece.size());
    });
  }
}
BENCHMARK(BM_WriteStrippedPieces)->Threads(1)->Threads(4);

}  // namespace
