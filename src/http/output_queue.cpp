#include "http/output_queue.h"

#include <unistd.h>

#include <utility>

#include "http/answer.h"
#include "http/read_limits.h"
#include "http/response.h"

namespace http {

namespace {

// Owned bodies up to this size are copied behind their header block, so a
// batch of small answers goes out from one buffer; larger ones are written
// from their own.
constexpr size_t kCopyBodyLimit = 4096;

// What a pooled queue keeps of what a batch grew, so that the next batches
// of the loop reuse it without allocating, while a deep pipeline's growth is
// given back. The buffer: the header blocks and small bodies of a few
// pipelined answers, a quarter of the flush threshold.
constexpr size_t kKeptBufferCapacity = 4 * kReadBufferSize;
// The segments: one per answer's header block and small body (neighbours
// merge) and one per larger body, for a batch of dozens of answers; 2 KiB.
constexpr size_t kKeptSegments = 64;
// The owned bodies: one per answer of a batch with a body past
// kCopyBodyLimit (a long page); only the vector's slots are kept, the bodies
// themselves are freed.
constexpr size_t kKeptOwnedBodies = 16;

}  // namespace

OutputQueue::OutputQueue() { buf_.reserve(kReadBufferSize); }

OutputQueue::~OutputQueue() { Clear(); }

void OutputQueue::Push(Segment s) {
  // Neighbouring pieces of the buffer merge, so a batch is one iovec.
  if (s.kind == Segment::Kind::Buf && segments_.size() > first_) {
    Segment& last = segments_.back();
    if (last.kind == Segment::Kind::Buf && last.off + last.len == s.off) {
      last.len += s.len;
      pending_ += s.len;
      return;
    }
  }
  segments_.push_back(s);
  pending_ += s.len;
}

void OutputQueue::AppendRaw(std::string_view bytes) {
  size_t start = buf_.size();
  buf_.append(bytes);
  Push({Segment::Kind::Buf, -1, nullptr, start, bytes.size()});
}

void OutputQueue::Append(Response& r, std::string_view date) {
  size_t start = buf_.size();
  AppendHead(r, date, buf_);
  if (r.skip_body) {
    Push({Segment::Kind::Buf, -1, nullptr, start, buf_.size() - start});
    return;
  }
  if (r.body_is_file()) {
    Push({Segment::Kind::Buf, -1, nullptr, start, buf_.size() - start});
    uint64_t size = r.body_size();
    int fd = r.TakeFile();
    if (size == 0) {
      ::close(fd);
      return;
    }
    Push({Segment::Kind::File, fd, nullptr, 0, size});
    return;
  }
  std::string_view body = r.body();
  if (!body.empty() && !r.body_by_ref() && body.size() <= kCopyBodyLimit) {
    buf_.append(body);
    body = {};
  }
  Push({Segment::Kind::Buf, -1, nullptr, start, buf_.size() - start});
  if (body.empty()) return;
  if (r.body_by_ref()) {
    Push({Segment::Kind::Ref, -1, body.data(), 0, body.size()});
  } else {
    owned_.push_back(r.TakeOwnedBody());
    Push({Segment::Kind::Owned, -1, nullptr, owned_.size() - 1, owned_.back().size()});
  }
}

size_t OutputQueue::Gather(iovec* iov, size_t max) const {
  size_t count = 0;
  for (size_t i = first_; i < segments_.size() && count < max; ++i) {
    const Segment& s = segments_[i];
    const char* base = nullptr;
    switch (s.kind) {
      case Segment::Kind::Buf: base = buf_.data() + s.off; break;
      case Segment::Kind::Ref: base = s.ref; break;
      case Segment::Kind::Owned: base = owned_[s.off].data(); break;
      case Segment::Kind::File: return count;
    }
    uint64_t skip = i == first_ ? first_done_ : 0;
    iov[count].iov_base = const_cast<char*>(base + skip);
    iov[count].iov_len = size_t(s.len - skip);
    ++count;
  }
  return count;
}

bool OutputQueue::FrontFile(int& fd, uint64_t& offset, uint64_t& len) const {
  if (first_ >= segments_.size() || segments_[first_].kind != Segment::Kind::File) return false;
  const Segment& s = segments_[first_];
  fd = s.fd;
  offset = s.off + first_done_;
  len = s.len - first_done_;
  return true;
}

void OutputQueue::Consume(uint64_t n) {
  pending_ -= n;
  while (n > 0) {
    Segment& s = segments_[first_];
    uint64_t rest = s.len - first_done_;
    if (n < rest) {
      first_done_ += n;
      return;
    }
    n -= rest;
    if (s.kind == Segment::Kind::File) {
      ::close(s.fd);
      s.fd = -1;
    }
    ++first_;
    first_done_ = 0;
  }
  if (pending_ == 0) Clear();
}

void OutputQueue::Clear() {
  for (size_t i = first_; i < segments_.size(); ++i)
    if (segments_[i].kind == Segment::Kind::File && segments_[i].fd >= 0) ::close(segments_[i].fd);
  buf_.clear();
  segments_.clear();
  owned_.clear();
  first_ = 0;
  first_done_ = 0;
  pending_ = 0;
}

void OutputQueue::Trim() {
  Clear();
  if (buf_.capacity() > kKeptBufferCapacity) {
    std::string().swap(buf_);
    buf_.reserve(kReadBufferSize);
  }
  if (segments_.capacity() > kKeptSegments) std::vector<Segment>().swap(segments_);
  if (owned_.capacity() > kKeptOwnedBodies) std::vector<std::string>().swap(owned_);
}

}  // namespace http
