// Reading a request from the bytes a connection has buffered: pure functions
// over a caller-owned buffer; no socket, no allocation beyond the request's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/chunked_body.h"
#include "http/read_limits.h"
#include "http/request.h"

namespace http {

// Reads one request head from buf[0, len): leading empty lines, the request
// line, header lines, the empty line. The end of the head is looked for
// first, so `buf` is rewritten in place (names put into canonical case,
// continuation lines joined) only on Done; then `req`'s views point into it
// and `consumed` counts the head's bytes. `eof` tells that the peer will
// send nothing more. On Failed, `error` is the status error of the refusal:
// 431 when the head is not complete in kReadBufferSize bytes, else 400 (or
// 408) with "error when reading request headers: ...". Called again from
// the start of the head whenever more bytes have arrived.
Progress ReadHead(char* buf, size_t len, bool eof, Request& req, size_t& consumed,
                  base::Error& error);

// Reads the body that the head announces (Content-Length or chunked),
// appending it to req.body, within kMaxBodySize.
class BodyReader {
 public:
  // Decides the framing from the head. Fails at once with 413 when a declared
  // length passes the limit.
  base::Error Begin(const Request& req);
  // Consumes bytes from data[0, len): all of them on NeedMore. On Done the
  // body is complete (and a multipart form has been checked) and `consumed`
  // counts its bytes. On Failed, `error` is the refusal.
  Progress Feed(const char* data, size_t len, bool eof, size_t& consumed, Request& req,
                base::Error& error);

 private:
  enum class Mode { None, Length, Chunked };
  Mode mode_ = Mode::None;
  uint64_t remaining_ = 0;
  bool check_form_ = false;
  ChunkedBody chunked_;
};

// Whether the head gives both a Content-Length and a Transfer-Encoding that
// makes the body chunked (any one of them other than "identity"). The body is read chunked, but a proxy in front may have
// framed it by the length, so the connection is not trusted for another
// request.
bool HasAmbiguousFraming(const Request& req);

// The refusal for a read from the connection that failed at the network
// level: 408 for a time-out, else 502.
base::Error NetworkRefusal(int err);

}  // namespace http
