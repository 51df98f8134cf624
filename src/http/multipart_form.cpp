// Checking a multipart/form-data body: delimiter lines, part headers and the
// closing delimiter. A preamble before the first delimiter and an epilogue
// after the last are allowed and ignored, as RFC 2046 has it.
#include "http/multipart_form.h"

#include "http/header_lines.h"
#include "text/ascii.h"

namespace http {

namespace {

constexpr std::string_view kFormType = "multipart/form-data";

constexpr std::string_view kNoFirstBoundary = "cannot find the first boundary";
constexpr std::string_view kBadBoundaryLine = "malformed boundary line";
constexpr std::string_view kNoPartHeadersEnd = "unexpected end of part headers";
constexpr std::string_view kBadPartHeader = "malformed part header";
constexpr std::string_view kNoFormName = "part without a form-data name";
constexpr std::string_view kNoClosingBoundary = "cannot find the closing boundary";

// Finds parameter `key` in "k=v; k2="v 2"" (the text after a media type's
// first ";"). Quoted values are taken between their quotes as they stand.
bool FindParam(std::string_view params, std::string_view key, std::string_view& value) {
  size_t p = 0;
  while (p < params.size()) {
    size_t stop = params.find_first_of(";=", p);
    if (stop == std::string_view::npos) stop = params.size();
    std::string_view name = text::TrimBlanks(params.substr(p, stop - p));
    p = stop;
    std::string_view v;
    if (p < params.size() && params[p] == '=') {
      ++p;
      while (p < params.size() && text::IsBlank(params[p])) ++p;
      if (p < params.size() && params[p] == '"') {
        size_t start = ++p;
        while (p < params.size() && params[p] != '"') p += params[p] == '\\' ? 2 : 1;
        if (p > params.size()) p = params.size();
        v = params.substr(start, p - start);
        p = params.find(';', p);
        if (p == std::string_view::npos) p = params.size();
      } else {
        size_t end = params.find(';', p);
        if (end == std::string_view::npos) end = params.size();
        v = text::TrimBlanks(params.substr(p, end - p));
        p = end;
      }
    }
    if (p < params.size()) ++p;  // the ";"
    if (text::EqualFoldAscii(name, key)) {
      value = v;
      return true;
    }
  }
  return false;
}

// Whether the part headers in `headers` (lines joined by CRLF) hold a
// Content-Disposition of type form-data that names its field. Sets
// `malformed` for a line that is no header.
bool NamesFormField(std::string_view headers, bool& malformed) {
  bool named = false;
  while (!headers.empty()) {
    size_t eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    headers.remove_prefix(eol == std::string_view::npos ? headers.size() : eol + 2);
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
      malformed = true;
      return false;
    }
    if (named || !text::EqualFoldAscii(line.substr(0, colon), "Content-Disposition")) continue;
    std::string_view value = line.substr(colon + 1);
    size_t semi = value.find(';');
    std::string_view name;
    named = text::EqualFoldAscii(text::TrimBlanks(value.substr(0, semi)), "form-data") &&
            semi != std::string_view::npos && FindParam(value.substr(semi + 1), "name", name);
  }
  return named;
}

}  // namespace

std::string_view FormBoundary(std::string_view content_type) {
  if (content_type.substr(0, kFormType.size()) != kFormType) return {};
  size_t semi = content_type.find(';');
  std::string_view boundary;
  if (semi == std::string_view::npos ||
      !FindParam(content_type.substr(semi + 1), "boundary", boundary))
    return {};
  return boundary;
}

std::string FormProblem(std::string_view body, std::string_view boundary) {
  std::string delimiter = "\r\n--";
  delimiter.append(boundary);
  std::string_view dash_boundary = std::string_view(delimiter).substr(2);

  size_t p;
  if (body.substr(0, dash_boundary.size()) == dash_boundary) {
    p = 0;
  } else {
    p = body.find(delimiter);
    if (p == std::string_view::npos) return std::string(kNoFirstBoundary);
    p += 2;
  }
  for (;;) {
    // At a delimiter line: "--" closes the form, else padding and CRLF.
    p += dash_boundary.size();
    if (body.substr(p, 2) == "--") return {};
    while (p < body.size() && text::IsBlank(body[p])) ++p;
    if (body.substr(p, 2) != "\r\n") return std::string(kBadBoundaryLine);
    p += 2;

    if (body.substr(p, 2) == "\r\n") return std::string(kNoFormName);  // no part headers
    size_t headers_end = body.find("\r\n\r\n", p);
    if (headers_end == std::string_view::npos) return std::string(kNoPartHeadersEnd);
    bool malformed = false;
    bool named = NamesFormField(body.substr(p, headers_end - p), malformed);
    if (malformed) return std::string(kBadPartHeader);
    if (!named) return std::string(kNoFormName);
    p = headers_end + 4;

    size_t next = body.find(delimiter, p);
    if (next == std::string_view::npos) return std::string(kNoClosingBoundary);
    p = next + 2;
  }
}

}  // namespace http
