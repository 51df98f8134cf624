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

// Follows one stretch of template text from a context that allows
// insertions. Each mode has its own step; a step that reaches a place where
// nothing may be inserted records what the place is and returns false.
class Scanner {
 public:
  Scanner(HtmlContext c, std::string_view s) : c_(c), s_(s) {}
  HtmlContext Run();

 private:
  // The modes inside a tag that never outlast one stretch of text.
  enum class M { Text, Tag, TagName, AttrName, AfterName, BeforeValue, Double, Single, Unquoted };

  bool Step();
  bool InText();
  bool AfterLessThanSlash();
  bool InTagName(char ch);
  void InTag(char ch);
  void InAttrName(char ch);
  void AfterAttrName(char ch);
  void BeforeValue(char ch);
  void InQuotedValue(char quote);
  bool CloseTag();
  bool SkipToGreaterThan();
  void StartName(bool end_tag);
  HtmlContext Result() const;
  bool Fail(const char* where) {
    opaque_ = where;
    return false;
  }

  HtmlContext c_;
  std::string_view s_;
  size_t i_ = 0;
  M m_ = M::Text;
  std::string name_;  // the tag or attribute name being read, lower case
  bool end_tag_ = false;
  const char* opaque_ = nullptr;
};

HtmlContext Scanner::Run() {
  using Mode = HtmlContext::Mode;
  switch (c_.mode) {
    case Mode::Text: m_ = M::Text; break;
    case Mode::Tag: m_ = M::Tag; break;
    case Mode::Quoted: m_ = M::Double; break;
    default: return c_;
  }
  while (i_ < s_.size())
    if (!Step()) return Opaque(opaque_);
  return Result();
}

bool Scanner::Step() {
  char ch = s_[i_];
  switch (m_) {
    case M::Text: return InText();
    case M::TagName: return InTagName(ch);
    case M::Double: InQuotedValue('"'); return true;
    case M::Single: InQuotedValue('\''); return true;
    default: break;
  }
  // Between and in attributes, '>' ends the tag.
  if (ch == '>') return CloseTag();
  switch (m_) {
    case M::Tag: InTag(ch); break;
    case M::AttrName: InAttrName(ch); break;
    case M::AfterName: AfterAttrName(ch); break;
    case M::BeforeValue: BeforeValue(ch); break;
    case M::Unquoted:
      if (text::IsAsciiWhitespace(ch)) m_ = M::Tag;
      break;
    default: break;
  }
  ++i_;
  return true;
}

// Element content up to the next '<', and what that '<' opens.
bool Scanner::InText() {
  size_t lt = s_.find('<', i_);
  if (lt == npos) {
    i_ = s_.size();
    return true;
  }
  i_ = lt + 1;
  if (i_ == s_.size()) return Fail("right after \"<\"");
  char n = s_[i_];
  if (text::IsAsciiLetter(n)) {
    StartName(false);
  } else if (n == '/') {
    return AfterLessThanSlash();
  } else if (s_.substr(i_, 3) == "!--") {
    size_t end = CommentEnd(s_, i_ + 3);
    if (end == npos) return Fail("inside a comment");
    i_ = end;
  } else if (n == '!' || n == '?') {
    if (!SkipToGreaterThan()) return Fail("inside a markup declaration");
  }
  // Any other '<' is text.
  return true;
}

// At the '/' of "</": an end tag, or markup up to the next '>'.
bool Scanner::AfterLessThanSlash() {
  if (i_ + 1 == s_.size()) return Fail("right after \"</\"");
  if (text::IsAsciiLetter(s_[i_ + 1])) {
    StartName(true);
    ++i_;
    return true;
  }
  return SkipToGreaterThan() || Fail("inside a markup declaration");
}

void Scanner::StartName(bool end_tag) {
  m_ = M::TagName;
  end_tag_ = end_tag;
  name_.clear();
}

bool Scanner::InTagName(char ch) {
  if (text::IsAsciiWhitespace(ch) || ch == '/' || ch == '>') {
    c_.raw = end_tag_ ? RawElement::None : RawOf(name_);
    m_ = M::Tag;
    if (ch == '>') return CloseTag();
  } else {
    name_.push_back(text::LowerAscii(ch));
  }
  ++i_;
  return true;
}

void Scanner::InTag(char ch) {
  if (!text::IsAsciiWhitespace(ch) && ch != '/') {
    m_ = M::AttrName;
    name_.assign(1, text::LowerAscii(ch));
  }
}

void Scanner::InAttrName(char ch) {
  if (text::IsAsciiWhitespace(ch)) {
    m_ = M::AfterName;
  } else if (ch == '/') {
    m_ = M::Tag;
  } else if (ch == '=') {
    m_ = M::BeforeValue;
  } else {
    name_.push_back(text::LowerAscii(ch));
  }
}

void Scanner::AfterAttrName(char ch) {
  if (ch == '=') {
    m_ = M::BeforeValue;
  } else if (ch == '/') {
    m_ = M::Tag;
  } else if (!text::IsAsciiWhitespace(ch)) {
    m_ = M::AttrName;
    name_.assign(1, text::LowerAscii(ch));
  }
}

void Scanner::BeforeValue(char ch) {
  if (ch == '"') {
    m_ = M::Double;
    c_.attr = KindOf(name_);
    // Only a URL's start is a place of its own (the scheme).
    c_.value_start = c_.attr == AttrKind::Url;
  } else if (ch == '\'') {
    m_ = M::Single;
  } else if (!text::IsAsciiWhitespace(ch)) {
    m_ = M::Unquoted;
  }
}

// Up to the closing quote, or to the end of the text.
void Scanner::InQuotedValue(char quote) {
  size_t q = s_.find(quote, i_);
  if (quote == '"') c_.value_start = c_.value_start && q == i_;
  if (q == npos) {
    i_ = s_.size();
  } else {
    m_ = M::Tag;
    i_ = q + 1;
  }
}

// '>' at i_ ends the tag; a start tag of a raw element is followed by its
// content up to its end tag.
bool Scanner::CloseTag() {
  ++i_;
  m_ = M::Text;
  if (c_.raw == RawElement::None) return true;
  const RawInfo& raw = InfoOf(c_.raw);
  size_t end = RawEnd(s_, i_, raw.name);
  if (end == npos) return Fail(raw.where);
  c_.raw = RawElement::None;
  m_ = M::Tag;
  i_ = end;
  return true;
}

// Markup that ends at the next '>': declarations such as the doctype,
// processing instructions, "</" without a name.
bool Scanner::SkipToGreaterThan() {
  size_t gt = s_.find('>', i_);
  if (gt == npos) return false;
  i_ = gt + 1;
  return true;
}

HtmlContext Scanner::Result() const {
  HtmlContext c = c_;
  switch (m_) {
    case M::Text: return HtmlContext{};
    case M::Tag:
      c.mode = HtmlContext::Mode::Tag;
      c.attr = AttrKind::Plain;
      c.value_start = false;
      return c;
    case M::Double: c.mode = HtmlContext::Mode::Quoted; return c;
    case M::TagName: return Opaque("inside a tag name");
    case M::AttrName: return Opaque("inside an attribute name");
    case M::AfterName: return Opaque("after an attribute name");
    case M::BeforeValue: return Opaque("before an attribute value");
    case M::Single: return Opaque("inside a single-quoted attribute value");
    case M::Unquoted: return Opaque("inside an unquoted attribute value");
  }
  return c;
}

}  // namespace

HtmlContext Advance(HtmlContext from, std::string_view text) { return Scanner(from, text).Run(); }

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
