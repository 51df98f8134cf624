// The quoted form of texts and characters used in messages: printable
// characters as they are, escapes for the rest.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `s` between double quotes. A double quote and a backslash get a
// backslash; \a \b \f \n \r \t \v for those controls; other bytes below 0x80
// that are not printable, and every byte that is not valid UTF-8, as \xHH;
// other non-printable characters as \uHHHH or \UHHHHHHHH (lower-case hex).
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

// The same form for one character between single quotes (the single quote
// gets the backslash instead of the double quote).
void AppendQuotedChar(std::string& out, char32_t c);

// Unicode categories L, M, N, P, S, and the ASCII space.
bool IsPrintable(char32_t c);

}  // namespace text
