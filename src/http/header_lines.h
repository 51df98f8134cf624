// The header lines of a request head and of a chunked body's trailer: where
// the block ends, whether its lines are sound, and their names and values.
// Pure functions over a caller's bytes; views point into those bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "text/ascii.h"

namespace http {

enum class FieldBlock { Head, Trailer };

// The offset just past the empty line that ends the lines starting at
// `from`, or npos while it has not arrived. A line ends with LF; a CR right
// before the LF belongs to the line break.
size_t FindBlockEnd(std::string_view bytes, size_t from);

// Cuts `block` (header lines up to and including the empty line) into
// fields without changing a byte: names as sent, values after the spaces
// that follow the colon. A single-line value has its trailing spaces
// dropped; a continued one spans its raw lines (it holds an LF) until
// SettleFields or JoinValue joins it. `fields` may be null to check only.
// Returns the problem, or empty when every line is sound.
std::string ScanFields(std::string_view block, FieldBlock kind, std::vector<HeaderField>* fields);

// Puts names into canonical case and joins continued values, in place in
// `buf`, which the fields' views point into.
void SettleFields(char* buf, std::vector<HeaderField>& fields);

// A value as ScanFields left it, joined and trimmed into `out`.
void JoinValue(std::string_view value, std::string& out);

// Whether `name` may not be sent as a trailer (ASCII case ignored).
bool IsForbiddenTrailer(std::string_view name);

// Header names in canonical case: the first character and each character after
// a hyphen upper case, every other letter lower case (ASCII only).
void CanonicalizeName(std::string& name);
void CanonicalizeName(char* p, size_t n);

// Whether `test` holds for an item of a comma-separated value, each item
// without the spaces and tabs around it. A value without a comma is one item,
// and empty items (an empty value, or between two commas) are tested too.
template <class Test>
bool AnyListItem(std::string_view value, const Test& test) {
  for (;;) {
    size_t comma = value.find(',');
    if (test(text::TrimBlanks(value.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace http
