// Query escaping and unescaping, and the last element of a path.
#pragma once

#include <string>
#include <string_view>

namespace url {

// ASCII letters, digits, "-", ".", "_" and "~" stay; a space becomes "+";
// every other byte becomes "%" and two upper-case hex digits.
std::string QueryEscape(std::string_view s);

// "+" becomes a space and "%XX" the byte it spells, decoded once. Returns
// false, leaving `out` unspecified, when a "%" is not followed by two hex
// digits.
bool QueryUnescape(std::string_view s, std::string& out);

// The last element of a "/"-separated path: "" gives "."; trailing "/" are
// removed; slashes alone give "/"; else the part after the last "/".
std::string_view Base(std::string_view path);

}  // namespace url
