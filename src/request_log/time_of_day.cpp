// The cached time of day. Its eight bytes fit one 64-bit atomic word, so the
// refresh thread replaces it with one store and readers take it with one
// load: never torn, never locked.
#include "request_log/time_of_day.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace request_log {

namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(500);

std::atomic<uint64_t> packed_text{0};
// Set when no refresh thread could be started: readers format the time.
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

}  // namespace

void StartTimeOfDay() {
  static std::once_flag started;
  std::call_once(started, [] {
    ::tzset();
    packed_text.store(FormatNow(), std::memory_order_relaxed);
    // Lives as long as the process; nothing ever stops it.
    try {
      std::thread([] {
        for (;;) {
          std::this_thread::sleep_for(kRefreshInterval);
          packed_text.store(FormatNow(), std::memory_order_relaxed);
        }
      }).detach();
    } catch (...) {  // no thread, for any reason (std::system_error, std::bad_alloc)
      no_task.store(true, std::memory_order_relaxed);
    }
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
