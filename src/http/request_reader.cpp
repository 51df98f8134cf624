// Reading a request: the head (request line and header lines) from the
// connection's buffer, then the body by its declared length or in chunks.
#include "http/request_reader.h"

#include <cerrno>
#include <cstdint>

#include "http/header_lines.h"
#include "http/multipart_form.h"
#include "http/read_failure.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace http {

namespace {

constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kFormFailure = "cannot read multipart/form-data body: ";
// A request line with a single space names no protocol.
constexpr std::string_view kDefaultProtocol = "HTTP/1.0";

// Reads a Content-Length value; returns the problem, or empty.
std::string_view ParseContentLength(std::string_view v, uint64_t& n) {
  if (v.empty()) return "empty integer";
  if (!text::IsAsciiDigit(v[0])) return "unexpected first char found. Expecting 0-9";
  // The limit is INT64_MAX. Checking n against (kMax - d) / 10 before multiplying keeps n * 10 + d
  // within it, so a run of 20 or more significant digits gives "too long int" rather than
  // wrapping.
  constexpr uint64_t kMax = uint64_t(INT64_MAX);
  n = 0;
  for (char c : v) {
    if (!text::IsAsciiDigit(c)) return "non-numeric chars found";
    uint64_t d = uint64_t(c - '0');
    if (n > (kMax - d) / 10) return "too long int";
    n = n * 10 + d;
  }
  return {};
}

// Whether a Trailer value names a field that no trailer may carry.
bool NamesForbiddenTrailer(std::string_view v) {
  return AnyListItem(v, [](std::string_view name) { return IsForbiddenTrailer(name); });
}

// The offset of the request line: past any empty lines.
size_t SkipEmptyLines(std::string_view s) {
  // Both a bare LF and a CRLF count as an empty line; a lone CR ends the skip and becomes part of
  // the request line.
  size_t p = 0;
  for (;;) {
    if (p < s.size() && s[p] == '\n')
      ++p;
    else if (p + 1 < s.size() && s[p] == '\r' && s[p + 1] == '\n')
      p += 2;
    else
      return p;
  }
}

// What is wrong with the header values that shape the body; empty if none.
std::string BodyHeaderProblem(const std::vector<HeaderField>& fields) {
  // Shared scratch buffer for joined continuation values. Each joined value is checked before the
  // next join overwrites it.
  std::string joined;
  // Two lengths that disagree would let a proxy in front and this server
  // cut the stream into different requests.
  bool have_length = false;
  uint64_t first_length = 0;
  for (const HeaderField& f : fields) {
    bool length = text::EqualFoldAscii(f.name, kContentLength);
    if (!length && !text::EqualFoldAscii(f.name, "Trailer")) continue;
    std::string_view value = f.value;
    if (value.find('\n') != std::string_view::npos) {
      JoinValue(value, joined);
      value = joined;
    }
    if (length) {
      uint64_t n;
      std::string_view problem = ParseContentLength(value, n);
      if (!problem.empty()) return "cannot parse Content-Length: " + std::string(problem);
      // Every later length is compared with the first one, so repeats of the same value pass.
      if (have_length && n != first_length) return "conflicting Content-Length values";
      have_length = true;
      first_length = n;
    } else if (NamesForbiddenTrailer(value)) {
      return "contain forbidden trailer";
    }
  }
  return {};
}

base::Error Malformed(std::string text) { return Refusal(ReadFault::Malformed, std::move(text)); }

}  // namespace

Progress ReadHead(char* buf, size_t len, bool eof, Request& req, size_t& consumed,
                  base::Error& error) {
  std::string_view all(buf, len);
  req.headers.clear();

  size_t line_start = SkipEmptyLines(all);
  size_t line_end = all.find('\n', line_start);
  // The header block is searched from the line after the request line. With no newline yet, `end`
  // stays npos and more input is awaited.
  size_t end = line_end == std::string_view::npos ? line_end : FindBlockEnd(all, line_end + 1);
  if (end == std::string_view::npos) {
    // A full buffer that still holds no complete head can never complete, so it is refused as 431
    // rather than waiting.
    if (len >= kReadBufferSize) {
      error = Refusal(ReadFault::HeadTooLarge);
      return Progress::Failed;
    }
    if (eof) {
      error = Malformed(HeadFailureText(kEndOfInput, all));
      return Progress::Failed;
    }
    return Progress::NeedMore;
  }

  // Headers scanned before the failure are dropped, so no view into the unsettled buffer is left
  // behind.
  auto fail = [&](std::string problem) {
    req.headers.clear();
    error = Malformed(HeadFailureText(problem, all));
    return Progress::Failed;
  };
  auto quoting_all = [&](std::string_view what) {
    std::string problem(what);
    text::AppendQuoted(problem, all);
    return problem;
  };

  std::string_view line = all.substr(line_start, line_end - line_start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0)
    return fail(quoting_all("cannot find http request method in "));
  size_t last = line.rfind(' ');
  std::string_view target, protocol;
  // One space means no protocol: in "GET /" the target is "/". In "GET / HTTP/1.1", first is 3 and
  // last is 5, which gives the target "/".
  if (last == first) {
    target = line.substr(first + 1);
    protocol = kDefaultProtocol;
  } else {
    target = line.substr(first + 1, last - first - 1);
    protocol = line.substr(last + 1);
  }
  if (target.empty()) return fail(quoting_all("requestURI cannot be empty in "));

  // Field problems are reported before the body-shaping checks run.
  std::string problem =
      ScanFields(all.substr(line_end + 1, end - line_end - 1), FieldBlock::Head, &req.headers);
  if (problem.empty()) problem = BodyHeaderProblem(req.headers);
  if (!problem.empty()) return fail(std::move(problem));

  // The buffer is rewritten only here, after every check has passed; a failed head leaves `buf`
  // untouched, so it can be read again.
  SettleFields(buf, req.headers);
  req.method = line.substr(0, first);
  req.target = target;
  req.protocol = protocol;
  consumed = end;
  return Progress::Done;
}

namespace {

// Every Transfer-Encoding counts: a proxy in front may act on any of them,
// so one coding besides "identity" makes the body chunked.
bool IsChunked(const Request& req) {
  for (const HeaderField& h : req.headers)
    if (h.name == kTransferEncoding && h.value != "identity") return true;
  return false;
}

}  // namespace

bool HasAmbiguousFraming(const Request& req) {
  return IsChunked(req) && req.HasHeader(kContentLength);
}

base::Error BodyReader::Begin(const Request& req) {
  // All state is reset, so one reader serves each request of a connection in turn.
  mode_ = Mode::None;
  remaining_ = 0;
  check_form_ = false;
  chunked_ = ChunkedBody();
  // Chunked framing wins over any Content-Length; HasAmbiguousFraming reports that pairing
  // separately.
  if (IsChunked(req)) {
    mode_ = Mode::Chunked;
    return {};
  }
  if (!req.HasHeader(kContentLength)) return {};
  uint64_t n = 0;
  std::string_view problem = ParseContentLength(req.Header(kContentLength), n);
  if (!problem.empty()) return Malformed("cannot parse Content-Length: " + std::string(problem));
  // The limit is enforced before any body byte is read.
  if (n > kMaxBodySize) return Refusal(ReadFault::BodyTooLarge);
  mode_ = Mode::Length;
  remaining_ = n;
  // Only a non-empty body with a parsable form boundary and no Content-Encoding is checked as a
  // form.
  check_form_ = n > 0 && !FormBoundary(req.Header("Content-Type")).empty() &&
                !req.HasHeader("Content-Encoding");
  return {};
}

Progress BodyReader::Feed(const char* data, size_t len, bool eof, size_t& consumed, Request& req,
                          base::Error& error) {
  consumed = 0;
  switch (mode_) {
    case Mode::None: return Progress::Done;
    case Mode::Chunked: return chunked_.Feed(data, len, eof, consumed, req.body, error);
    case Mode::Length: break;
  }
  // Only the declared length is taken. Any bytes past it belong to the next request and stay
  // unconsumed.
  size_t take = len < remaining_ ? len : size_t(remaining_);
  req.body.append(data, take);
  consumed = take;
  remaining_ -= take;
  if (remaining_ > 0) {
    // A peer that ends the stream before the declared length is reached gets "unexpected EOF".
    if (!eof) return Progress::NeedMore;
    error = Malformed(std::string(kUnexpectedEnd));
    return Progress::Failed;
  }
  if (check_form_) {
    // The boundary is derived again from the head, whose views into the read buffer are still
    // valid here.
    std::string problem = FormProblem(req.body, FormBoundary(req.Header("Content-Type")));
    if (!problem.empty()) {
      error = Malformed(std::string(kFormFailure) + problem);
      return Progress::Failed;
    }
  }
  return Progress::Done;
}

base::Error NetworkRefusal(int err) {
  // Only ETIMEDOUT counts as a timeout (408); every other errno gives 502.
  return Refusal(err == ETIMEDOUT ? ReadFault::NetworkTimeout : ReadFault::Network);
}

}  // namespace http
