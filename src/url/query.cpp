/*
 * Escapes and unescapes query text with "+" standing for a space, and gives the last element of a
 * slash-separated path.
 */
#include "url/query.h"

#include "text/ascii.h"

namespace url {

std::string QueryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (text::IsAsciiAlnum(char(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // Each half byte becomes one upper-case hex digit: "/" (0x2F) becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool QueryUnescape(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // An escape needs two bytes after the "%": "a%4" fails here, with `out` holding what was
      // decoded so far.
      if (i + 2 >= s.size()) return false;
      int hi = text::HexDigitValue(s[i + 1]), lo = text::HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string_view Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  return path;
}

}  // namespace url
