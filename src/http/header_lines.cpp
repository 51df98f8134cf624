// Header lines: finding, checking and settling them.
#include "http/header_lines.h"

#include <cstring>

#include "text/ascii.h"
#include "text/quote.h"

namespace http {

namespace {

// Names that a trailer may not carry; an empty name is refused as well.
constexpr std::string_view kForbiddenTrailers[] = {
    "Authorization",
    "Connection",
    "Content-Encoding",
    "Content-Length",
    "Content-Range",
    "Expect",
    "Host",
    "keep-alive",
    "Max-Forwards",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Range",
    "TE",
    "Trailer",
    "Transfer-Encoding",
    "WWW-Authenticate",
};

// Whether a name holds a space or a control byte. Other readers take a bare
// CR inside a name for a line end, so "X\rContent-Length: 5" must not pass
// for a harmless field here.
bool HasNameBreak(std::string_view name) {
  for (char c : name)
    if (c == ' ' || text::IsAsciiControl(c)) return true;
  return false;
}

std::string QuotedProblem(std::string_view what, std::string_view name) {
  std::string out(what);
  text::AppendQuoted(out, name);
  return out;
}

// Writes the joined form of a continued value to `out` (which may be where
// the value starts: the result is never longer) and returns its length.
size_t Join(std::string_view value, char* out) {
  size_t w = 0;
  bool first = true;
  while (true) {
    size_t lf = value.find('\n');
    std::string_view seg = value.substr(0, lf);
    if (lf != std::string_view::npos && !seg.empty() && seg.back() == '\r') seg.remove_suffix(1);
    if (!first && !seg.empty() && seg.front() == '\t') {
      out[w++] = ' ';
      seg.remove_prefix(1);
    }
    std::memmove(out + w, seg.data(), seg.size());
    w += seg.size();
    if (lf == std::string_view::npos) break;
    value.remove_prefix(lf + 1);
    first = false;
  }
  while (w > 0 && out[w - 1] == ' ') --w;
  return w;
}

}  // namespace

bool IsForbiddenTrailer(std::string_view name) {
  if (name.empty()) return true;
  for (std::string_view f : kForbiddenTrailers)
    if (text::EqualFoldAscii(name, f)) return true;
  return false;
}

size_t FindBlockEnd(std::string_view bytes, size_t from) {
  size_t p = from;
  while (p < bytes.size()) {
    size_t lf = bytes.find('\n', p);
    if (lf == std::string_view::npos) return std::string_view::npos;
    if (lf == p || (lf == p + 1 && bytes[p] == '\r')) return lf + 1;
    p = lf + 1;
  }
  return std::string_view::npos;
}

std::string ScanFields(std::string_view block, FieldBlock kind, std::vector<HeaderField>* fields) {
  HeaderField last;
  bool have_last = false;
  size_t p = 0;
  while (p < block.size()) {
    size_t lf = block.find('\n', p);
    if (lf == std::string_view::npos) lf = block.size();
    std::string_view line = block.substr(p, lf - p);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    p = lf + 1;
    if (line.empty()) break;  // the block's end

    size_t colon = line.find(':');
    if ((line[0] == ' ' || line[0] == '\t') && colon == std::string_view::npos) {
      if (!have_last) return "invalid header name";
      // The value now runs on to the end of this line, line breaks and all.
      const char* start = last.value.data();
      last.value = std::string_view(start, size_t(line.data() + line.size() - start));
      if (fields != nullptr) fields->back().value = last.value;
      continue;
    }
    if (colon == std::string_view::npos) return "invalid header name";
    std::string_view name = line.substr(0, colon);
    if (HasNameBreak(name))
      return QuotedProblem(
          kind == FieldBlock::Head ? "invalid header key " : "invalid trailer key ", name);
    if (kind == FieldBlock::Trailer && IsForbiddenTrailer(name))
      return QuotedProblem("forbidden trailer key ", name);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    last = {name, value};
    have_last = true;
    if (fields != nullptr) fields->push_back(last);
  }
  return {};
}

void SettleFields(char* buf, std::vector<HeaderField>& fields) {
  for (HeaderField& f : fields) {
    char* name = buf + (f.name.data() - buf);
    CanonicalizeName(name, f.name.size());
    if (f.value.find('\n') == std::string_view::npos) continue;
    char* value = buf + (f.value.data() - buf);
    f.value = std::string_view(value, Join(f.value, value));
  }
}

void JoinValue(std::string_view value, std::string& out) {
  out.resize(value.size());
  out.resize(Join(value, out.data()));
}

void CanonicalizeName(char* p, size_t n) {
  bool upper = true;
  for (size_t i = 0; i < n; ++i) {
    p[i] = upper ? text::UpperAscii(p[i]) : text::LowerAscii(p[i]);
    upper = p[i] == '-';
  }
}

void CanonicalizeName(std::string& name) { CanonicalizeName(name.data(), name.size()); }

}  // namespace http
