// Placeholder reader: enough to serve simple requests until the full reader
// lands.
#include "http/request_reader.h"

#include <cerrno>

#include "http/response.h"

namespace http {

Progress ReadHead(char* buf, size_t len, bool eof, Request& req, size_t& consumed,
                  lp::Error& error) {
  std::string_view all(buf, len);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (len >= kReadBufferSize) {
      error = lp::Error::Status(431, "Request Header Fields Too Large");
      return Progress::Failed;
    }
    if (eof) {
      error = lp::Error::Status(400, "EOF");
      return Progress::Failed;
    }
    return Progress::NeedMore;
  }
  consumed = end + 4;
  std::string_view head = all.substr(0, end);
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) {
    error = lp::Error::Status(400, "cannot find http request method");
    return Progress::Failed;
  }
  req.method = line.substr(0, sp1);
  if (sp2 == sp1) {
    req.protocol = "HTTP/1.0";
    req.target = line.substr(sp1 + 1);
  } else {
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.protocol = line.substr(sp2 + 1);
  }
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h = head.substr(start, eol == std::string_view::npos ? head.npos : eol - start);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    CanonicalizeName(buf + (h.data() - buf), colon);
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.push_back({h.substr(0, colon), value});
  }
  return Progress::Done;
}

lp::Error BodyReader::Begin(const Request& req) {
  std::string_view cl = req.Header("Content-Length");
  remaining_ = 0;
  for (char c : cl) remaining_ = remaining_ * 10 + unsigned(c - '0');
  if (remaining_ > kMaxBodySize) return lp::Error::Status(413, "Request Entity Too Large");
  mode_ = remaining_ ? Mode::Length : Mode::None;
  return {};
}

Progress BodyReader::Feed(const char* data, size_t len, bool eof, size_t& consumed, Request& req,
                          lp::Error& error) {
  consumed = 0;
  if (mode_ == Mode::None) return Progress::Done;
  size_t take = len < remaining_ ? len : size_t(remaining_);
  req.body.append(data, take);
  consumed = take;
  remaining_ -= take;
  if (remaining_ == 0) return Progress::Done;
  if (eof) {
    error = lp::Error::Status(400, "unexpected EOF");
    return Progress::Failed;
  }
  return Progress::NeedMore;
}

lp::Error NetworkRefusal(int err) {
  if (err == ETIMEDOUT) return lp::Error::Status(408, "Request Timeout");
  return lp::Error::Status(502, "Bad Gateway");
}

}  // namespace http
