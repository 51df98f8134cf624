#include "http/date_clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/ticker.h"

namespace http {

namespace {

// An answer's Date is then at most about a second old.
constexpr auto kRefreshInterval = std::chrono::seconds(1);

// A sequence lock over four words: the writer bumps the sequence to odd,
// stores the words and bumps it to even; a reader retries while it sees an odd
// or a changed sequence. Everything is atomic, so there is no torn read and no
// lock.
std::atomic<uint64_t> sequence{0};
std::atomic<uint64_t> words[4];
std::once_flag started;
// Without the ticker thread (none could be started), the readers keep the
// value fresh themselves; one at a time, as the sequence lock has one writer.
std::atomic<bool> no_task{false};
std::atomic<long long> published_second{0};
std::mutex inline_refresh;

void Publish(const DateText& d) {
  uint64_t w[4];
  std::memcpy(w, d.bytes, sizeof w);
  sequence.fetch_add(1, std::memory_order_relaxed);
  // Keeps the odd sequence ahead of the words: a reader that sees a new word
  // (and passes its acquire fence) then sees the sequence changed. A release
  // on the increment itself would only order what comes before it.
  std::atomic_thread_fence(std::memory_order_release);
  for (int i = 0; i < 4; ++i) words[i].store(w[i], std::memory_order_relaxed);
  sequence.fetch_add(1, std::memory_order_release);
}

void Refresh() { Publish(FormatDate(::time(nullptr))); }

void RefreshInline() {
  long long now = ::time(nullptr);
  if (now == published_second.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(inline_refresh, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another reader is at it
  Publish(FormatDate(now));
  published_second.store(now, std::memory_order_relaxed);
}

}  // namespace

DateText FormatDate(long long unix_seconds) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  DateText d{};
  char* out = d.bytes;
  time_t now = time_t(unix_seconds);
  struct tm t;
  ::gmtime_r(&now, &t);
  auto two = [](char* p, int v) {
    p[0] = char('0' + v / 10 % 10);
    p[1] = char('0' + v % 10);
  };
  int year = t.tm_year + 1900;
  std::memcpy(out, kDays + t.tm_wday * 3, 3);
  out[3] = ',';
  out[4] = ' ';
  two(out + 5, t.tm_mday);
  out[7] = ' ';
  std::memcpy(out + 8, kMonths + t.tm_mon * 3, 3);
  out[11] = ' ';
  two(out + 12, year / 100);
  two(out + 14, year % 100);
  out[16] = ' ';
  two(out + 17, t.tm_hour);
  out[19] = ':';
  two(out + 20, t.tm_min);
  out[22] = ':';
  two(out + 23, t.tm_sec);
  std::memcpy(out + 25, " GMT", 4);
  return d;
}

DateText CurrentDate() {
  std::call_once(started, [] {
    Refresh();
    if (!base::RefreshEvery(kRefreshInterval, Refresh))
      no_task.store(true, std::memory_order_relaxed);
  });
  if (no_task.load(std::memory_order_relaxed)) RefreshInline();
  DateText d;
  uint64_t w[4];
  for (;;) {
    uint64_t before = sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    for (int i = 0; i < 4; ++i) w[i] = words[i].load(std::memory_order_relaxed);
    // Pairs with the writer's fences: no word load moves below the second
    // read of the sequence.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before) break;
  }
  std::memcpy(d.bytes, w, sizeof w);
  return d;
}

}  // namespace http
