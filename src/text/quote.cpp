// The quoted form of texts and characters, as messages show untrusted bytes:
// printable characters stand as they are, everything else becomes an escape,
// so the result is always valid UTF-8 without control characters.
#include "text/quote.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace text {

namespace {

struct Range {
  char32_t first, last;
};

// Generated from the Unicode Character Database by tools/gen_printable.py.
constexpr Range kPrintable[] = {
#include "text/printable_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, char prefix, uint32_t v, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(v >> shift) & 0xF]);
}

// The escape of a character that is not printable: a letter for the seven
// common controls, else \x below 0x80, \u up to U+FFFF, \U above.
void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
  }
  if (c < 0x80)
    AppendHex(out, 'x', c, 2);
  else if (c <= 0xFFFF)
    AppendHex(out, 'u', c, 4);
  else
    AppendHex(out, 'U', c, 8);
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const Range* end = std::end(kPrintable);
  const Range* r = std::lower_bound(std::begin(kPrintable), end, c,
                                    [](const Range& r, char32_t v) { return r.last < v; });
  return r != end && r->first <= c;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    Utf8Sequence seq = DecodeUtf8(s);
    if (seq.fault != Utf8Fault::None) {
      AppendHex(out, 'x', static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    char32_t c = seq.code_point;
    size_t n = seq.size;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (IsPrintable(c)) {
      out.append(s.data(), n);
    } else {
      AppendEscaped(out, c);
    }
    s.remove_prefix(n);
  }
  out.push_back('"');
}

std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

// A value that is no code point at all (a surrogate, above U+10FFFF) is not
// printable either and so shows as its escape.
void AppendQuotedChar(std::string& out, char32_t c) {
  out.push_back('\'');
  if (c == '\'' || c == '\\') {
    out.push_back('\\');
    out.push_back(char(c));
  } else if (IsPrintable(c)) {
    text::AppendUtf8(out, c);
  } else {
    AppendEscaped(out, c);
  }
  out.push_back('\'');
}

}  // namespace text
