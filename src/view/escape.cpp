// The escaping tables, byte by byte.
#include "view/escape.h"

#include "text/ascii.h"

namespace view {

namespace {

// Letters, digits and the listed delimiters keep a URL's structure through normalising; "%" is
// handled by the caller.
bool KeptInUrl(unsigned char c) {
  if (text::IsAsciiAlnum(char(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']': return true;
    default: return false;
  }
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  // Only the unescaped size is reserved; each entity grows the string further.
  out.reserve(out.size() + s.size());
  for (char c : s) {
    switch (c) {
      // These three bytes are the UTF-8 encoding of U+FFFD.
      case '\0': out.append("\xEF\xBF\xBD"); break;
      case '"': out.append("&#34;"); break;
      case '&': out.append("&amp;"); break;
      case '\'': out.append("&#39;"); break;
      case '+': out.append("&#43;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      default: out.push_back(c);
    }
  }
}

void AppendUrlNormalized(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (KeptInUrl(c)) {
      out.push_back(char(c));
    } else if (c == '%' && i + 2 < s.size() && text::IsHexDigit(s[i + 1]) &&
               text::IsHexDigit(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
    } else {
      out.push_back('%');
      // The high and low four bits index the lower-case digits; a space, 0x20, gives "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

void AppendInserted(std::string& out, Escaping how, Value::Kind kind, std::string_view text) {
  switch (how) {
    case Escaping::Html:
      // Only a value of kind Html in element content is written unescaped.
      if (kind == Value::Kind::Html) {
        out.append(text);
      } else {
        AppendHtmlEscaped(out, text);
      }
      return;
    // In an attribute every kind, Html included, is escaped.
    case Escaping::Attr: AppendHtmlEscaped(out, text); return;
    case Escaping::Url: {
      // The URL is normalised first and then HTML-escaped, so an "&" that normalising keeps is
      // written as "&amp;". The value's kind plays no part here.
      std::string normalized;
      AppendUrlNormalized(normalized, text);
      AppendHtmlEscaped(out, normalized);
      return;
    }
  }
}

}  // namespace view
