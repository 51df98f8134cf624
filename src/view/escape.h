// The two escapings that make an inserted value safe where it stands: the
// escaping of HTML text and double-quoted attribute values, and the
// normalising of URLs inside a URL attribute. Pure functions over bytes.
#pragma once

#include <string>
#include <string_view>

#include "view/value.h"

namespace view {

// How an insertion is escaped, decided by where it stands.
enum class Escaping : unsigned char {
  Html,  // element content: trusted HTML as it is, anything else escaped
  Attr,  // a double-quoted attribute value: every kind escaped
  Url,   // a URL attribute after its first byte: normalised, then escaped
};

// Appends a text value of kind `kind` (Text, Html or Url) escaped as `how`.
void AppendInserted(std::string& out, Escaping how, Value::Kind kind, std::string_view text);

// NUL becomes U+FFFD; '"', '&', '\'', '+', '<' and '>' become entities; every
// other byte, valid UTF-8 or not, is written as it is.
void AppendHtmlEscaped(std::string& out, std::string_view s);

// ASCII letters, digits and -._~!#$&*+,/:;=?@[] stay, and so does a "%"
// followed by two hex digits; every other byte becomes "%xx" in lower-case
// hex. A query-escaped text passes unchanged.
void AppendUrlNormalized(std::string& out, std::string_view s);

}  // namespace view
