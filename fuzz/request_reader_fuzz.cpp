// Fuzzes reading requests as a connection does: the bytes after the first
// arrive in slices whose sizes the first byte seeds, into a read buffer of
// exactly the head limit; heads are read again from their start after each
// slice, bodies take what follows, and pipelined requests follow each other.
// Checks what the connection relies on besides "no crash, no overread".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "http/request_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Inside(std::string_view v, const char* buf, size_t len) {
  return v.empty() || (v.data() >= buf && v.data() + v.size() <= buf + len);
}

void CheckRefusal(const base::Error& err) {
  Check(bool(err));
  int s = err.status();
  Check(s == 400 || s == 408 || s == 413 || s == 431);
  Check(!err.text().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t rng = data[0] * 2654435761u + 1;
  auto slice = [&]() -> size_t {
    rng = rng * 1103515245u + 12345u;
    uint32_t r = rng >> 16;
    return (r & 3) == 0 ? 1 + r % 4096 : 1 + r % 16;
  };
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t pos = 0;
  auto buf = std::make_unique<char[]>(http::kReadBufferSize);
  std::vector<char> before(http::kReadBufferSize);
  size_t len = 0;

  for (int requests = 0; requests < 64; ++requests) {
    http::Request req;
    size_t consumed = 0;
    base::Error err;
    for (;;) {  // the head
      size_t n = std::min({slice(), http::kReadBufferSize - len, input.size() - pos});
      std::memcpy(buf.get() + len, input.data() + pos, n);
      len += n;
      pos += n;
      bool eof = pos == input.size();
      if (len == 0) return 0;  // the peer left between requests
      std::memcpy(before.data(), buf.get(), len);
      http::Progress p = http::ReadHead(buf.get(), len, eof, req, consumed, err);
      if (p == http::Progress::Failed) {
        CheckRefusal(err);
        return 0;
      }
      if (p == http::Progress::NeedMore) {
        Check(len < http::kReadBufferSize && !eof);
        Check(std::memcmp(before.data(), buf.get(), len) == 0);
        continue;
      }
      Check(consumed > 0 && consumed <= len);
      Check(!req.method.empty() && !req.target.empty());
      Check(Inside(req.method, buf.get(), consumed) && Inside(req.target, buf.get(), consumed));
      Check(req.protocol == "HTTP/1.0" || Inside(req.protocol, buf.get(), consumed));
      for (const http::HeaderField& h : req.headers)
        Check(Inside(h.name, buf.get(), consumed) && Inside(h.value, buf.get(), consumed));
      break;
    }

    http::BodyReader body;
    if (base::Error e = body.Begin(req)) {
      CheckRefusal(e);
      return 0;
    }
    // What follows the head in the buffer, then slices that arrive on their
    // own, each in an allocation of its exact size.
    std::unique_ptr<char[]> chunk;
    const char* at = buf.get() + consumed;
    size_t avail = len - consumed;
    bool eof = false;
    for (;;) {
      size_t used = 0;
      http::Progress p = body.Feed(at, avail, eof, used, req, err);
      Check(used <= avail);
      Check(req.body.size() <= http::kMaxBodySize);
      if (p == http::Progress::Failed) {
        CheckRefusal(err);
        return 0;
      }
      if (p == http::Progress::Done) {
        // The next request begins with what is left.
        std::memmove(buf.get(), at + used, avail - used);
        len = avail - used;
        break;
      }
      Check(used == avail && !eof);
      size_t n = std::min({slice(), http::kReadBufferSize, input.size() - pos});
      eof = n == 0;
      chunk = std::make_unique<char[]>(n == 0 ? 1 : n);
      std::memcpy(chunk.get(), input.data() + pos, n);
      pos += n;
      at = chunk.get();
      avail = n;
    }
  }
  return 0;
}
