// The duration text, built from the nanosecond count with integer arithmetic
// only, so no value is ever rounded.
#include "request_log/duration.h"

namespace request_log {

namespace {

constexpr uint64_t kMicro = 1000;
constexpr uint64_t kMilli = 1000 * kMicro;
constexpr uint64_t kSecond = 1000 * kMilli;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

constexpr char kMicroSign[] = "\xc2\xb5";  // U+00B5, two bytes, one character

// The longest text: "-2562047h47m16.854775808s", 25 bytes.
constexpr size_t kMaxText = 32;

struct Text {
  char bytes[kMaxText];
  size_t size = 0;
  size_t chars = 0;  // the size in characters
  void Put(char c) { bytes[size++] = c; }
  void Put(const char* s) {
    while (*s) Put(*s++);
  }
};

void PutUnsigned(Text& t, uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) t.Put(digits[--n]);
}

// `whole` then, when `frac` (below 10^places) is not zero, "." and its
// digits padded to `places` with trailing zeros dropped.
void PutDecimal(Text& t, uint64_t whole, uint64_t frac, int places) {
  PutUnsigned(t, whole);
  if (frac == 0) return;
  while (frac % 10 == 0) {
    frac /= 10;
    --places;
  }
  t.Put('.');
  char digits[20];
  for (int i = places - 1; i >= 0; --i) {
    digits[i] = char('0' + frac % 10);
    frac /= 10;
  }
  for (int i = 0; i < places; ++i) t.Put(digits[i]);
}

Text Format(int64_t ns) {
  Text t;
  if (ns == 0) {
    t.Put("0s");
    t.chars = t.size;
    return t;
  }
  // Unsigned, so the most negative count has a magnitude too.
  uint64_t u = uint64_t(ns);
  if (ns < 0) {
    t.Put('-');
    u = ~u + 1;
  }
  bool micro = false;
  if (u < kMicro) {
    PutUnsigned(t, u);
    t.Put("ns");
  } else if (u < kMilli) {
    PutDecimal(t, u / kMicro, u % kMicro, 3);
    t.Put(kMicroSign);
    t.Put('s');
    micro = true;
  } else if (u < kSecond) {
    PutDecimal(t, u / kMilli, u % kMilli, 6);
    t.Put("ms");
  } else {
    if (u >= kHour) {
      PutUnsigned(t, u / kHour);
      t.Put('h');
    }
    if (u >= kMinute) {
      PutUnsigned(t, u % kHour / kMinute);
      t.Put('m');
    }
    PutDecimal(t, u % kMinute / kSecond, u % kSecond, 9);
    t.Put('s');
  }
  t.chars = micro ? t.size - 1 : t.size;
  return t;
}

}  // namespace

void AppendDuration(std::string& out, int64_t ns) {
  Text t = Format(ns);
  out.append(t.bytes, t.size);
}

std::string DurationText(int64_t ns) {
  std::string out;
  AppendDuration(out, ns);
  return out;
}

void AppendDurationField(std::string& out, int64_t ns, size_t width) {
  Text t = Format(ns);
  if (t.chars < width) out.append(width - t.chars, ' ');
  out.append(t.bytes, t.size);
}

}  // namespace request_log
