// The HTML context machine: a small tokenizer that follows only as much of
// HTML as decides where an insertion stands.
#include "view/html_context.h"

#include <string>

#include "text/ascii.h"

namespace view {

namespace {

constexpr size_t npos = std::string_view::npos;

HtmlContext Opaque(const char* where) {
  HtmlContext c;
  c.mode = HtmlContext::Mode::Opaque;
  c.where = where;
  return c;
}

struct RawInfo {
  RawElement element;
  std::string_view name;
  const char* where;
};
constexpr RawInfo kRaw[] = {
    {RawElement::Script, "script", "inside a script element"},
    {RawElement::Style, "style", "inside a style element"},
    {RawElement::Textarea, "textarea", "inside a textarea element"},
    {RawElement::Title, "title", "inside a title element"},
};

RawElement RawOf(std::string_view lower_name) {
  for (const RawInfo& r : kRaw)
    if (r.name == lower_name) return r.element;
  return RawElement::None;
}

const RawInfo& InfoOf(RawElement e) {
  for (const RawInfo& r : kRaw)
    if (r.element == e) return r;
  return kRaw[0];
}

constexpr std::string_view kUrlAttrs[] = {
    "action", "archive", "background", "cite",     "classid", "codebase", "data", "formaction",
    "href",   "icon",    "longdesc",   "manifest", "poster",  "profile",  "src",  "usemap",
};

AttrKind KindOf(std::string_view lower_name) {
  std::string_view local = lower_name;
  if (size_t colon = local.rfind(':'); colon != npos) {
    if (local.substr(0, colon) == "xmlns") return AttrKind::Url;
    local.remove_prefix(colon + 1);
  }
  if (local.substr(0, 2) == "on" || local == "style" || local == "srcset") return AttrKind::Code;
  for (std::string_view u : kUrlAttrs)
    if (local == u) return AttrKind::Url;
  return AttrKind::Plain;
}

// The index after the comment whose text begins at `from` (just behind
// "<!--"), or npos. "<!-->", "<!--->" and "--!>" close a comment too.
size_t CommentEnd(std::string_view s, size_t from) {
  if (s.substr(from, 1) == ">") return from + 1;
  if (s.substr(from, 2) == "->") return from + 2;
  for (size_t p = s.find("--", from); p != npos; p = s.find("--", p + 1)) {
    if (s.substr(p + 2, 1) == ">") return p + 3;
    if (s.substr(p + 2, 2) == "!>") return p + 4;
  }
  return npos;
}

// The index just behind the name of the end tag "</name" that ends raw text
// beginning at `from`, or npos when this text holds none.
size_t RawEnd(std::string_view s, size_t from, std::string_view name) {
  for (size_t p = s.find("</", from); p != npos; p = s.find("</", p + 1)) {
    size_t after = p + 2 + name.size();
    if (after >= s.size()) return npos;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k)
      same = text::LowerAscii(s[p + 2 + k]) == name[k];
    if (same && (text::IsAsciiWhitespace(s[after]) || s[after] == '/' || s[after] == '>'))
      return after;
  }
  return npos;
}

}  // namespace

HtmlContext Advance(HtmlContext c, std::string_view s) {
  using Mode = HtmlContext::Mode;
  // The modes inside a tag that never outlast one stretch of text.
  enum class M { Text, Tag, TagName, AttrName, AfterName, BeforeValue, Double, Single, Unquoted };
  M m;
  switch (c.mode) {
    case Mode::Text: m = M::Text; break;
    case Mode::Tag: m = M::Tag; break;
    case Mode::Quoted: m = M::Double; break;
    default: return c;
  }
  std::string name;  // the tag or attribute name being read, lower case
  bool end_tag = false;
  size_t i = 0;

  // '>' at index i ends the tag; a start tag of a raw element is followed by
  // its content up to its end tag.
  auto close_tag = [&]() -> bool {
    ++i;
    m = M::Text;
    if (c.raw == RawElement::None) return true;
    const RawInfo& raw = InfoOf(c.raw);
    size_t end = RawEnd(s, i, raw.name);
    if (end == npos) return false;
    c.raw = RawElement::None;
    m = M::Tag;
    i = end;
    return true;
  };
  // Markup that ends at the next '>': declarations such as the doctype,
  // processing instructions, "</" without a name.
  auto skip_to_gt = [&]() -> bool {
    size_t gt = s.find('>', i);
    if (gt == npos) return false;
    i = gt + 1;
    return true;
  };

  while (i < s.size()) {
    char ch = s[i];
    switch (m) {
      case M::Text: {
        size_t lt = s.find('<', i);
        if (lt == npos) {
          i = s.size();
          break;
        }
        i = lt + 1;
        if (i == s.size()) return Opaque("right after \"<\"");
        char n = s[i];
        if (text::IsAsciiLetter(n)) {
          m = M::TagName;
          end_tag = false;
          name.clear();
        } else if (n == '/') {
          if (i + 1 == s.size()) return Opaque("right after \"</\"");
          if (text::IsAsciiLetter(s[i + 1])) {
            m = M::TagName;
            end_tag = true;
            name.clear();
            ++i;
          } else if (!skip_to_gt()) {
            return Opaque("inside a markup declaration");
          }
        } else if (s.substr(i, 3) == "!--") {
          size_t end = CommentEnd(s, i + 3);
          if (end == npos) return Opaque("inside a comment");
          i = end;
        } else if (n == '!' || n == '?') {
          if (!skip_to_gt()) return Opaque("inside a markup declaration");
        }
        // Any other '<' is text.
        break;
      }
      case M::TagName:
        if (text::IsAsciiWhitespace(ch) || ch == '/' || ch == '>') {
          c.raw = end_tag ? RawElement::None : RawOf(name);
          m = M::Tag;
          if (ch == '>') {
            if (!close_tag()) return Opaque(InfoOf(c.raw).where);
          } else {
            ++i;
          }
        } else {
          name.push_back(text::LowerAscii(ch));
          ++i;
        }
        break;
      case M::Tag:
        if (ch == '>') {
          if (!close_tag()) return Opaque(InfoOf(c.raw).where);
          break;
        }
        if (!text::IsAsciiWhitespace(ch) && ch != '/') {
          m = M::AttrName;
          name.assign(1, text::LowerAscii(ch));
        }
        ++i;
        break;
      case M::AttrName:
        if (ch == '>') {
          if (!close_tag()) return Opaque(InfoOf(c.raw).where);
          break;
        }
        if (text::IsAsciiWhitespace(ch)) {
          m = M::AfterName;
        } else if (ch == '/') {
          m = M::Tag;
        } else if (ch == '=') {
          m = M::BeforeValue;
        } else {
          name.push_back(text::LowerAscii(ch));
        }
        ++i;
        break;
      case M::AfterName:
        if (ch == '>') {
          if (!close_tag()) return Opaque(InfoOf(c.raw).where);
          break;
        }
        if (ch == '=') {
          m = M::BeforeValue;
        } else if (ch == '/') {
          m = M::Tag;
        } else if (!text::IsAsciiWhitespace(ch)) {
          m = M::AttrName;
          name.assign(1, text::LowerAscii(ch));
        }
        ++i;
        break;
      case M::BeforeValue:
        if (ch == '>') {
          if (!close_tag()) return Opaque(InfoOf(c.raw).where);
          break;
        }
        if (ch == '"') {
          m = M::Double;
          c.attr = KindOf(name);
          // Only a URL's start is a place of its own (the scheme).
          c.value_start = c.attr == AttrKind::Url;
        } else if (ch == '\'') {
          m = M::Single;
        } else if (!text::IsAsciiWhitespace(ch)) {
          m = M::Unquoted;
        }
        ++i;
        break;
      case M::Double: {
        size_t q = s.find('"', i);
        c.value_start = c.value_start && q == i;
        if (q == npos) {
          i = s.size();
        } else {
          m = M::Tag;
          i = q + 1;
        }
        break;
      }
      case M::Single: {
        size_t q = s.find('\'', i);
        if (q == npos) {
          i = s.size();
        } else {
          m = M::Tag;
          i = q + 1;
        }
        break;
      }
      case M::Unquoted:
        if (ch == '>') {
          if (!close_tag()) return Opaque(InfoOf(c.raw).where);
          break;
        }
        if (text::IsAsciiWhitespace(ch)) m = M::Tag;
        ++i;
        break;
    }
  }

  switch (m) {
    case M::Text: return HtmlContext{};
    case M::Tag:
      c.mode = Mode::Tag;
      c.attr = AttrKind::Plain;
      c.value_start = false;
      return c;
    case M::Double: c.mode = Mode::Quoted; return c;
    case M::TagName: return Opaque("inside a tag name");
    case M::AttrName: return Opaque("inside an attribute name");
    case M::AfterName: return Opaque("after an attribute name");
    case M::BeforeValue: return Opaque("before an attribute value");
    case M::Single: return Opaque("inside a single-quoted attribute value");
    case M::Unquoted: return Opaque("inside an unquoted attribute value");
  }
  return c;
}

bool EscapingAt(const HtmlContext& at, Escaping& how, const char*& why) {
  switch (at.mode) {
    case HtmlContext::Mode::Text: how = Escaping::Html; return true;
    case HtmlContext::Mode::Quoted:
      switch (at.attr) {
        case AttrKind::Plain: how = Escaping::Attr; return true;
        case AttrKind::Url:
          // At its start a value could choose the URL's scheme.
          if (at.value_start) {
            why = "at the start of a URL attribute value";
            return false;
          }
          how = Escaping::Url;
          return true;
        case AttrKind::Code: why = "inside a script, style or srcset attribute value"; return false;
      }
      break;
    default: break;
  }
  why = Where(at);
  return false;
}

HtmlContext AfterInsertion(HtmlContext at) {
  at.value_start = false;
  return at;
}

const char* Where(const HtmlContext& at) {
  switch (at.mode) {
    case HtmlContext::Mode::Text: return "in element content";
    case HtmlContext::Mode::Tag: return "inside a tag";
    case HtmlContext::Mode::Quoted:
      return at.value_start ? "at the start of an attribute value" : "inside an attribute value";
    case HtmlContext::Mode::Opaque: return at.where;
  }
  return "";
}

}  // namespace view
