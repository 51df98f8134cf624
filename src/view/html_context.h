// Where in an HTML document a point of a template stands, worked out from the
// literal text before it. The parser follows the template's text through this
// machine once, so that each insertion knows at parse time how its value must
// be escaped, or that it stands where no escaping is known to be safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "view/escape.h"

namespace view {

// Elements whose content is not markup: their end is found by their end tag.
enum class RawElement : uint8_t { None, Script, Style, Textarea, Title };

// What a double-quoted attribute value holds, judged by the attribute's name.
enum class AttrKind : uint8_t {
  Plain,
  Url,   // href, src and the other attributes that hold a URL
  Code,  // event handlers, style and srcset: script, CSS or a URL list
};

struct HtmlContext {
  enum class Mode : uint8_t {
    Text,    // element content
    Tag,     // inside a tag, between attributes
    Quoted,  // inside a double-quoted attribute value
    // Anywhere else (a comment, a script, a tag or attribute name, an
    // unquoted value...): nothing may be inserted and no action may stand
    // there, so the machine never has to resume from it.
    Opaque,
  };
  Mode mode = Mode::Text;
  AttrKind attr = AttrKind::Plain;    // Quoted
  bool value_start = false;           // Quoted, Url: no byte of the value yet
  RawElement raw = RawElement::None;  // Tag, Quoted: the start tag opens it
  const char* where = nullptr;        // Opaque: what it is, for messages

  bool operator==(const HtmlContext&) const = default;
};

// The context after `text`, which follows a point in context `from`.
HtmlContext Advance(HtmlContext from, std::string_view text);

// How a value inserted at `at` is escaped. False when the engine does not
// understand the place; `why` then tells where it stands.
bool EscapingAt(const HtmlContext& at, Escaping& how, const char*& why);

// The context right after an insertion at `at`.
HtmlContext AfterInsertion(HtmlContext at);

// "in element content", "inside a comment"...: for messages.
const char* Where(const HtmlContext& at);

}  // namespace view
