// The URL rules, applied in a fixed order: fragment, control bytes, scheme,
// query, opaque part or relative path, authority, path. The first rule that
// fails ends the parse.
#include "url/parse.h"

#include "text/ascii.h"
#include "text/quote.h"
#include "url/host.h"

namespace url {

namespace {

// The failure texts, one place for all of them.
constexpr std::string_view kControlByte = "control character in URL";
constexpr std::string_view kMissingScheme = "missing scheme before \":\"";
constexpr std::string_view kColonInRelative = "\":\" before the first \"/\" of a relative URL";
constexpr std::string_view kBadEscape = "invalid escape ";
constexpr std::string_view kInPath = " in path";
constexpr std::string_view kInFragment = " in fragment";
constexpr std::string_view kInUserInfo = " in user information";
constexpr std::string_view kBadUserInfo = "invalid character in user information ";
constexpr std::string_view kBadHost = "invalid host ";
constexpr std::string_view kBadPort = "invalid port ";

base::Error Fail(std::string_view what, std::string_view piece = {}, std::string_view where = {}) {
  std::string text(what);
  if (!piece.empty()) text::AppendQuoted(text, piece);
  text.append(where);
  return base::Error::New(std::move(text));
}

// The escape that starts at s[i] ("%" and up to two more bytes), for messages.
std::string_view EscapeAt(std::string_view s, size_t i) { return s.substr(i, 3); }

bool GoodEscapeAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && text::IsHexDigit(s[i + 1]) && text::IsHexDigit(s[i + 2]);
}

// Decodes "%XX" into `out` ("+" stays "+"); npos when all is well, else the
// offset of the bad "%".
size_t Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (!GoodEscapeAt(s, i)) return i;
    out.push_back(char(text::HexDigitValue(s[i + 1]) * 16 + text::HexDigitValue(s[i + 2])));
    i += 2;
  }
  return std::string_view::npos;
}

// The offset of the first malformed escape, or npos.
size_t BadEscape(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1))
    if (!GoodEscapeAt(s, i)) return i;
  return std::string_view::npos;
}

bool UserInfoChar(char c) {
  if (text::IsAsciiAlnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@': return true;
    default: return false;
  }
}

base::Error CheckUserInfo(std::string_view info) {
  for (size_t i = 0; i < info.size(); ++i) {
    if (!UserInfoChar(info[i])) return Fail(kBadUserInfo, info);
    if (info[i] == '%' && !GoodEscapeAt(info, i))
      return Fail(kBadEscape, EscapeAt(info, i), kInUserInfo);
  }
  return {};
}

// "user@host:port": user information up to the last "@", then the host.
base::Error CheckAuthority(std::string_view authority) {
  std::string_view host = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (base::Error err = CheckUserInfo(authority.substr(0, at))) return err;
    host = authority.substr(at + 1);
  }
  if (ValidHost(host)) return {};
  // The host check only decides; the port part, as it sees it, names the
  // fault. A "[" without "]" is a host fault.
  std::string_view port;
  if (FindPortPart(host, port) && !ValidPort(port)) return Fail(kBadPort, port);
  return Fail(kBadHost, host);
}

base::Error DecodePath(std::string_view rest, std::string& path) {
  if (size_t bad = Unescape(rest, path); bad != std::string_view::npos)
    return Fail(kBadEscape, EscapeAt(rest, bad), kInPath);
  return {};
}

}  // namespace

base::Error Parse(std::string_view text, Parts& out) {
  out.scheme.clear();
  out.path.clear();

  // Fragment: checked for escapes, then dropped.
  std::string_view rest = text;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = text.substr(hash + 1);
    if (size_t bad = BadEscape(fragment); bad != std::string_view::npos)
      return Fail(kBadEscape, EscapeAt(fragment, bad), kInFragment);
    rest = text.substr(0, hash);
  }

  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Fail(kControlByte);

  // Scheme: a letter, then letters, digits, "+", "-", "." up to a ":".
  if (!rest.empty() && rest[0] == ':') return Fail(kMissingScheme);
  if (!rest.empty() && text::IsAsciiLetter(rest[0])) {
    size_t i = 1;
    while (i < rest.size() &&
           (text::IsAsciiAlnum(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
      ++i;
    if (i < rest.size() && rest[i] == ':') {
      out.scheme.assign(rest.substr(0, i));
      for (char& c : out.scheme) c = text::LowerAscii(c);
      rest.remove_prefix(i + 1);
    }
  }
  const bool has_scheme = !out.scheme.empty();

  // Query: everything from the first "?" on (a lone trailing "?" included).
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  if (rest.empty() || rest[0] != '/') {
    if (has_scheme) return {};  // opaque: no rules, no path
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) return Fail(kColonInRelative);
    return DecodePath(rest, out.path);
  }

  bool authority = rest.starts_with("//") && (has_scheme || !rest.starts_with("///"));
  if (authority) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (base::Error err = CheckAuthority(rest.substr(0, slash))) return err;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return DecodePath(rest, out.path);
}

}  // namespace url
