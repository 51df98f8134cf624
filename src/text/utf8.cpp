/*
 * Encodes a code point as one to four UTF-8 bytes, and decodes the sequence at the front of a
 * text. The leading byte gives the width, then the length, the continuation bytes, the overlong
 * form and the scalar range are checked in that order, and the first failure names the fault.
 */
#include "text/utf8.h"

namespace text {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | c >> 6));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | c >> 12));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | c >> 18));
    out.push_back(char(0x80 | (c >> 12 & 0x3F)));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

Utf8Sequence DecodeUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  Utf8Sequence seq;
  unsigned char b = p[0];
  if (b < 0x80) {
    seq.size = 1;
    seq.code_point = b;
    return seq;
  }
  // Leading bytes 110xxxxx, 1110xxxx and 11110xxx give two, three and four bytes; a continuation
  // byte or 0xF8 and above gives zero.
  size_t width = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (width == 0) {
    seq.fault = Utf8Fault::BadLeadingByte;
    return seq;
  }
  if (s.size() < width) {
    seq.fault = Utf8Fault::Truncated;
    return seq;
  }
  char32_t c = b & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < width; ++k) {
    if ((p[k] & 0xC0) != 0x80) {
      seq.fault = Utf8Fault::BadTrailingByte;
      return seq;
    }
    c = (c << 6) | (p[k] & 0x3F);
  }
  // For example C0 80 decodes to 0 in two bytes, which one byte holds, so it is overlong.
  if ((width == 2 && c < 0x80) || (width == 3 && c < 0x800) || (width == 4 && c < 0x10000)) {
    seq.fault = Utf8Fault::Overlong;
  } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    seq.fault = Utf8Fault::NotScalarValue;
  } else {
    seq.size = width;
    seq.code_point = c;
  }
  return seq;
}

}  // namespace text
