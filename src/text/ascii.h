// ASCII character classes, letter case, hex digits and blanks, for protocol
// texts and formats where no character outside ASCII may count or change.
// Every class is named for exactly what it accepts.
#pragma once

#include <string_view>

namespace text {

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// Letters, digits, "-" and "_".
constexpr bool IsAlnumDashOrUnderscore(char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; }

// The value of a hex digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

// A space or a tab.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A space, a tab, CR or LF.
constexpr bool IsBlankOrLineBreak(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }
// A space, a tab, CR, LF or FF.
constexpr bool IsAsciiWhitespace(char c) { return IsBlankOrLineBreak(c) || c == '\f'; }
// A byte below the space, or DEL.
constexpr bool IsAsciiControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}

// `s` without the spaces and tabs at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Equal when the texts differ at most in the case of ASCII letters.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace text
