// Encoding a code point as UTF-8.
#pragma once

#include <string>

namespace text {

// Appends `c` in UTF-8 (one to four bytes). `c` must be at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace text
