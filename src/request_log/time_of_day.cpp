// The cached time of day. Its eight bytes fit one 64-bit atomic word, so the
// refresh replaces it with one store and readers take it with one load: never
// torn, never locked, and with nothing else published beside it no ordering
// is needed.
#include "request_log/time_of_day.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/ticker.h"

namespace request_log {

namespace {

// A log line's time then lags the moment of writing by at most about half a
// second.
constexpr auto kRefreshInterval = std::chrono::milliseconds(500);

std::atomic<uint64_t> packed_text{0};
// Set when the ticker thread could not be started: readers format the time.
std::atomic<bool> no_task{false};

uint64_t FormatNow() {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char text[kTimeOfDaySize] = {
      char('0' + local.tm_hour / 10), char('0' + local.tm_hour % 10), ':',
      char('0' + local.tm_min / 10),  char('0' + local.tm_min % 10),  ':',
      char('0' + local.tm_sec / 10),  char('0' + local.tm_sec % 10),
  };
  uint64_t word;
  std::memcpy(&word, text, sizeof word);
  return word;
}

void Refresh() { packed_text.store(FormatNow(), std::memory_order_relaxed); }

}  // namespace

void StartTimeOfDay() {
  static std::once_flag started;
  std::call_once(started, [] {
    ::tzset();
    Refresh();
    if (!base::RefreshEvery(kRefreshInterval, Refresh))
      no_task.store(true, std::memory_order_relaxed);
  });
}

std::string_view ReadTimeOfDay(char (&out)[kTimeOfDaySize]) {
  uint64_t word = no_task.load(std::memory_order_relaxed)
                      ? FormatNow()
                      : packed_text.load(std::memory_order_relaxed);
  std::memcpy(out, &word, sizeof word);
  return std::string_view(out, kTimeOfDaySize);
}

}  // namespace request_log
