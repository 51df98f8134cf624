// The request logger: times the rest of the route chain and, once the answer
// is made, writes the request's line in one write under the output lock.
#include "request_log/request_logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/write_all.h"
#include "http/context.h"
#include "request_log/output_lock.h"
#include "request_log/request_line.h"
#include "request_log/time_of_day.h"

namespace request_log {

namespace {

constexpr std::string_view kWriteFailed = "Failed to write to log, ";

// Decided once, when the logger is made; shared by every request.
struct Shared {
  term::Output out;
  OutputLock output_lock;
};

}  // namespace

void WriteLine(const term::Output& out, int err_fd, std::string_view line) {
  base::Error err = term::Write(out, line);
  if (!err) return;
  base::Error again = term::Write(out, err.text());
  if (!again) return;
  std::string msg;
  msg.append(kWriteFailed).append(again.text()).push_back('\n');
  base::WriteAll(err_fd, msg);
}

http::Handler NewRequestLogger() {
  StartTimeOfDay();
  auto shared = std::make_shared<Shared>();
  shared->out = term::StdoutOutput();
  return [shared](http::Context& ctx) -> base::Error {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    // The line is written once the answer is made, which for a request
    // that had to block is on the worker that finished it.
    ctx.OnFinish([start, s = shared.get()](http::Context& ctx, const base::Error& err) {
      Clock::time_point stop = Clock::now();
      // Kept with the context: a warm request allocates nothing for it.
      std::string& line = ctx.Scratch();
      line.clear();
      char time_text[kTimeOfDaySize];
      RequestLine fields;
      fields.time = ReadTimeOfDay(time_text);
      fields.status = ctx.ResponseStatus();
      fields.latency_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
      fields.ip = ctx.ClientIP();
      fields.method = ctx.Method();
      fields.path = ctx.RawPath();
      fields.error = err ? &err.text() : nullptr;
      AppendRequestLine(line, fields);

      std::lock_guard<OutputLock> hold(s->output_lock);
      WriteLine(s->out, STDERR_FILENO, line);
    });
    return ctx.Next();
  };
}

}  // namespace request_log
