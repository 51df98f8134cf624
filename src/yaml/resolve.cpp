// Resolution of plain scalars. The first fitting row counts: null, bool, the
// special floats, a float beginning with ".", a timestamp, an integer, a
// float, and text for anything else.
#include "yaml/resolve.h"

#include <array>
#include <cstdint>

#include "text/ascii.h"

namespace yaml {

namespace {

// Tags under this prefix are the standard ones that KindOfTag and ShortTag recognize.
constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";

struct Named {
  std::string_view name;
  ScalarKind kind;
};
// Names after the standard prefix that map to a kind; any other name, such as 'seq', gives kOther.
constexpr std::array<Named, 8> kStandardTags = {{
    {"null", ScalarKind::kNull},
    {"bool", ScalarKind::kBool},
    {"int", ScalarKind::kInt},
    {"float", ScalarKind::kFloat},
    {"timestamp", ScalarKind::kTimestamp},
    {"str", ScalarKind::kStr},
    {"binary", ScalarKind::kBinary},
    {"merge", ScalarKind::kMerge},
}};

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set)
    if (s == x) return true;
  return false;
}

// Digits from `i` on; returns how many.
size_t Digits(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && text::IsAsciiDigit(s[i])) ++i;
  return i - start;
}

// An optional exponent, then the end.
bool ExponentThenEnd(std::string_view s, size_t i) {
  // An 'e' must be followed by at least one digit, after an optional sign: '1e' and '1e+' fail,
  // '1e+5' passes.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (Digits(s, i) == 0) return false;
  }
  return i == s.size();
}

// "." digits, an optional exponent.
bool IsDotFloat(std::string_view s) {
  // Called only for strings that start with '.', so the scan begins after it: '.5' and '.5e3'
  // pass, '.e3' fails.
  size_t i = 1;
  if (Digits(s, i) == 0) return false;
  return ExponentThenEnd(s, i);
}

// An optional sign, digits with an optional fraction or a fraction alone, an
// optional exponent.
bool IsFloatForm(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t whole = Digits(s, i);
  size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = Digits(s, i);
  } else if (whole == 0) {
    return false;
  }
  if (whole == 0 && fraction == 0) return false;
  return ExponentThenEnd(s, i);
}

// Decimal, 0x / 0o / 0b in either case, or a leading 0 for octal, with an
// optional sign; it must fit in 64 bits (a negative one in signed 64 bits).
bool IsInt(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  // negative records a leading '-', which is used only for the range check at the end.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  unsigned base = 10;
  // A leading 0 with more after it sets the base, while '0' alone stays decimal. '0x1F' is hex,
  // '017' is octal with only the 0 skipped, and '0b' with no digits fails.
  if (s[i] == '0' && i + 1 < s.size()) {
    char p = char(s[i + 1] | 0x20);
    if (p == 'x') {
      base = 16;
      i += 2;
    } else if (p == 'o') {
      base = 8;
      i += 2;
    } else if (p == 'b') {
      base = 2;
      i += 2;
    } else {
      base = 8;
      i += 1;
    }
    if (i == s.size()) return false;
  }
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    // Each character's value must be below the base. In '09' the 9 fails as an octal digit, and
    // ImpliedKind then takes the string as a float.
    int d = text::HexDigitValue(s[i]);
    if (d < 0 || d >= static_cast<int>(base)) return false;
    // Rejects before value * base + d could pass UINT64_MAX. In base 10, 18446744073709551615 fits
    // and 18446744073709551616 does not.
    if (value > (UINT64_MAX - unsigned(d)) / base) return false;
    value = value * base + unsigned(d);
  }
  // A negative value may reach 2^63, the magnitude of INT64_MIN: '-9223372036854775808' is an int,
  // '-9223372036854775809' is not.
  return !negative || value <= uint64_t(INT64_MAX) + 1;
}

// 1 or 2 digits; false otherwise.
bool Number12(std::string_view s, size_t& i, int& v) {
  // Reads at most two digits into v, so '123' yields 12 and leaves '3' for the caller to reject.
  size_t start = i;
  v = 0;
  while (i < s.size() && text::IsAsciiDigit(s[i]) && i - start < 2) v = v * 10 + (s[i++] - '0');
  return i > start;
}

// 2000 and 2024 are leap years; 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, which IsTimestamp checks before calling.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// hours:minutes:seconds, each of one or two digits, with an optional fraction.
bool Time(std::string_view s, size_t& i) {
  int h, m, sec;
  // Hours go up to 23, minutes and seconds up to 59, each followed by ':' where shown, so
  // '24:00:00' fails.
  if (!Number12(s, i, h) || h > 23 || i >= s.size() || s[i++] != ':') return false;
  if (!Number12(s, i, m) || m > 59 || i >= s.size() || s[i++] != ':') return false;
  if (!Number12(s, i, sec) || sec > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (Digits(s, i) == 0) return false;
  }
  return true;
}

// "Z", or a sign and hours:minutes of two digits each.
bool Zone(std::string_view s, size_t& i) {
  if (i < s.size() && s[i] == 'Z') {
    ++i;
    return true;
  }
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  // The offset must be exactly two digits, ':', two digits, as in '+05:30'; '+5:30' fails.
  if (s.size() - i < 5 || !text::IsAsciiDigit(s[i]) || !text::IsAsciiDigit(s[i + 1]) ||
      s[i + 2] != ':' || !text::IsAsciiDigit(s[i + 3]) || !text::IsAsciiDigit(s[i + 4]))
    return false;
  int h = (s[i] - '0') * 10 + (s[i + 1] - '0');
  int m = (s[i + 3] - '0') * 10 + (s[i + 4] - '0');
  i += 5;
  return h <= 23 && m <= 59;
}

// year-month-day alone, with "T" or "t", a time and a zone, or with a space
// and a time without zone.
bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  // Exactly four digits then '-'. The year is read from s[0] to s[3], which Digits has just
  // confirmed are digits.
  if (Digits(s, i) != 4 || i >= s.size() || s[i++] != '-') return false;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int month, day;
  if (!Number12(s, i, month) || month < 1 || month > 12 || i >= s.size() || s[i++] != '-')
    return false;
  // The day is checked against the month's length: '2023-02-29' fails, '2024-02-29' passes.
  if (!Number12(s, i, day) || day < 1 || day > DaysIn(month, year)) return false;
  if (i == s.size()) return true;
  // After 'T' a zone is required; after a space none may follow the time. Anything else after the
  // date fails.
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
    return Time(s, i) && Zone(s, i) && i == s.size();
  }
  if (s[i] == ' ') {
    ++i;
    return Time(s, i) && i == s.size();
  }
  return false;
}

// A-Z give 0-25, a-z 26-51, digits 52-61, '+' 62 and '/' 63; any other character gives -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (text::IsAsciiDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

ScalarKind ImpliedKind(std::string_view s) {
  // The empty string is null, which also keeps the s[0] reads below in bounds.
  if (OneOf(s, {"", "~", "null", "Null", "NULL"})) return ScalarKind::kNull;
  if (OneOf(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) return ScalarKind::kBool;
  if (OneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF",
                ".nan", ".NaN", ".NAN"}))
    return ScalarKind::kFloat;
  // A float such as '.5' is caught here, because the number checks below need a digit or sign
  // first.
  if (s[0] == '.' && IsDotFloat(s)) return ScalarKind::kFloat;
  // Timestamps come before numbers, since a date also starts with a digit and would otherwise
  // reach them.
  if (IsTimestamp(s)) return ScalarKind::kTimestamp;
  if (text::IsAsciiDigit(s[0]) || s[0] == '+' || s[0] == '-') {
    std::string plain;
    plain.reserve(s.size());
    // Underscores are dropped only for the number checks, so '1_000' is an int.
    for (char c : s)
      if (c != '_') plain.push_back(c);
    if (IsInt(plain)) return ScalarKind::kInt;
    if (IsFloatForm(plain)) return ScalarKind::kFloat;
  }
  return ScalarKind::kStr;
}

ScalarKind KindOfTag(std::string_view tag) {
  if (tag.substr(0, kStandardPrefix.size()) != kStandardPrefix) return ScalarKind::kOther;
  tag.remove_prefix(kStandardPrefix.size());
  for (const Named& n : kStandardTags)
    if (n.name == tag) return n.kind;
  return ScalarKind::kOther;
}

std::string ShortTag(std::string_view tag) {
  // The standard prefix followed by 'str' becomes '!!str'; other tags come back unchanged.
  if (tag.substr(0, kStandardPrefix.size()) == kStandardPrefix) {
    std::string out = "!!";
    out.append(tag.substr(kStandardPrefix.size()));
    return out;
  }
  return std::string(tag);
}

// kOther has no short name and gives an empty view.
std::string_view KindName(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::kNull: return "!!null";
    case ScalarKind::kBool: return "!!bool";
    case ScalarKind::kInt: return "!!int";
    case ScalarKind::kFloat: return "!!float";
    case ScalarKind::kTimestamp: return "!!timestamp";
    case ScalarKind::kStr: return "!!str";
    case ScalarKind::kBinary: return "!!binary";
    case ScalarKind::kMerge: return "!!merge";
    case ScalarKind::kOther: break;
  }
  return "";
}

bool DecodeBase64(std::string_view content, std::string& out) {
  out.clear();
  // Every four characters give at most three bytes, so this covers the output.
  out.reserve(content.size() / 4 * 3);
  int quad[4];
  size_t filled = 0;
  bool ended = false;  // padding seen: nothing may follow
  for (char c : content) {
    // Line breaks may appear anywhere and are skipped.
    if (c == '\r' || c == '\n') continue;
    if (ended) return false;
    if (c == '=') {
      // '=' may fill only the third or fourth place of a group, and after a '=' only another '='
      // may follow within it.
      if (filled < 2) return false;
      quad[filled++] = -1;
    } else {
      int v = Base64Value(c);
      if (v < 0 || (filled > 0 && quad[filled - 1] < 0)) return false;
      quad[filled++] = v;
    }
    if (filled < 4) continue;
    // The group [19, 16, -1, -1] gives one byte, (19 << 2) | (16 >> 4) = 77; each '=' drops one
    // output byte.
    out.push_back(char((quad[0] << 2) | (quad[1] >> 4)));
    if (quad[2] >= 0) out.push_back(char(((quad[1] & 0xF) << 4) | (quad[2] >> 2)));
    if (quad[3] >= 0) out.push_back(char(((quad[2] & 0x3) << 6) | quad[3]));
    // A padded group must be the last, so any later character other than a line break fails.
    ended = quad[3] < 0;
    filled = 0;
  }
  // Input whose length, line breaks aside, is not a multiple of four fails; empty input succeeds
  // with no bytes.
  return filled == 0;
}

}  // namespace yaml
