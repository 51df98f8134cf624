// The request log line's fields, widths and colours.
#include "request_log/request_line.h"

#include "request_log/duration.h"
#include "term/colour.h"

namespace request_log {

namespace {

constexpr std::string_view kBar = " | ";
constexpr size_t kStatusWidth = 3;
constexpr size_t kLatencyWidth = 13;
constexpr std::string_view kNoError = "-";

// 1xx, 5xx, negative and other out-of-range codes all fall through to red.
std::string_view StatusColour(int code) {
  if (code >= 200 && code <= 299) return term::Green;
  if (code >= 300 && code <= 399) return term::Blue;
  if (code >= 400 && code <= 499) return term::Yellow;
  return term::Red;
}

// CONNECT and TRACE, and any name not listed, get Reset in a colour's place.
std::string_view MethodColour(std::string_view method) {
  if (method == "GET") return term::Cyan;
  if (method == "POST") return term::Green;
  if (method == "PUT") return term::Yellow;
  if (method == "DELETE") return term::Red;
  if (method == "PATCH") return term::White;
  if (method == "HEAD") return term::Magenta;
  if (method == "OPTIONS") return term::Blue;
  return term::Reset;
}

// Writes the code right-aligned in three characters: digits are gathered lowest first, then copied
// out in reverse, so 99 gives " 99" and -5 gives " -5", while 1234 is written whole.
void AppendStatus(std::string& out, int code) {
  char digits[12];
  size_t n = 0;
  // The negation is done in unsigned, so INT_MIN has a magnitude too; its ten digits and sign fit
  // the twelve-byte buffer.
  unsigned v = code < 0 ? 0u - unsigned(code) : unsigned(code);
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (code < 0) digits[n++] = '-';
  if (n < kStatusWidth) out.append(kStatusWidth - n, ' ');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void AppendRequestLine(std::string& out, const RequestLine& l) {
  out.append(l.time).append(kBar);
  out.append(StatusColour(l.status));
  AppendStatus(out, l.status);
  out.append(term::Reset).append(kBar);
  // A latency text longer than kLatencyWidth, up to 25 bytes, widens the column instead of being
  // cut.
  AppendDurationField(out, l.latency_ns, kLatencyWidth);
  out.append(kBar).append(l.ip).append(kBar);
  out.append(MethodColour(l.method)).append(l.method).append(term::Reset).append(kBar);
  out.append(l.path).append(kBar);
  // A null error prints kNoError, so the line always has its seventh field.
  if (l.error != nullptr) {
    out.append(term::Red).append(*l.error).append(term::Reset);
  } else {
    out.append(kNoError);
  }
  out.push_back('\n');
}

}  // namespace request_log
