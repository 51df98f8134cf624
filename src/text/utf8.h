// UTF-8: encoding a code point, and decoding the sequence at the front of a
// text with the reason when it is not valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Appends `c` in UTF-8 (one to four bytes). `c` must be at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t c);

// Why the bytes at the front of a text are no valid UTF-8 sequence, in the
// order in which they are checked.
enum class Utf8Fault {
  None,
  BadLeadingByte,   // a continuation byte, or 0xF8 and above
  Truncated,        // the text ends before the sequence that the first byte begins
  BadTrailingByte,  // a byte inside the sequence is no continuation byte
  Overlong,         // a longer sequence than the code point needs
  NotScalarValue,   // a surrogate, or above U+10FFFF
};

struct Utf8Sequence {
  Utf8Fault fault = Utf8Fault::None;
  size_t size = 0;          // bytes of the sequence when valid
  char32_t code_point = 0;  // when valid
};

// Decodes the sequence at the front of `s`, which must not be empty. An
// ASCII byte is a sequence of one.
Utf8Sequence DecodeUtf8(std::string_view s);

}  // namespace text
