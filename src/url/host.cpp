/*
 * Checks a host with an optional port. FindPortPart splits off the port part and ValidPort checks
 * it. ValidHost then walks the whole text, decoding each escape and tracking whether it is inside
 * brackets and, there, inside a zone opened by an escaped "%".
 */
#include "url/host.h"

#include "text/ascii.h"

namespace url {

namespace {

bool AllowedAscii(unsigned char c) {
  if (text::IsAsciiAlnum(char(c))) return true;
  switch (c) {
    case '"':
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']': return true;
    default: return false;
  }
}

}  // namespace

bool FindPortPart(std::string_view host, std::string_view& port) {
  port = {};
  // A bracketed address holds colons, so its port part is what follows the last "]": "[::1]:80"
  // gives ":80".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  return true;
}

bool ValidPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (!text::IsAsciiDigit(c)) return false;
  return true;
}

bool ValidHost(std::string_view host) {
  std::string_view port;
  if (!FindPortPart(host, port) || !ValidPort(port)) return false;

  bool in_brackets = false;
  bool in_zone = false;
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '%') {
      if (i + 2 >= host.size()) return false;  // fewer than two characters follow
      int hi = text::HexDigitValue(host[i + 1]), lo = text::HexDigitValue(host[i + 2]);
      if (hi < 0 || lo < 0) return false;
      unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
      if (in_zone) {
        if (b != '%' && b != ' ' && !AllowedAscii(b)) return false;
      } else if (b < 0x80 && b != '%') {
        return false;
      } else if (b == '%' && in_brackets) {
        in_zone = true;
      }
      i += 2;
      continue;
    }
    // Raw bytes of 0x80 and above pass unchecked.
    if (c >= 0x80) continue;
    if (!AllowedAscii(c)) return false;
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = in_zone = false;
  }
  return true;
}

}  // namespace url
