#include "base/whole_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace base {

namespace {

// The first piece of a file without a size: most such files (/proc, a FIFO
// with a few lines) fit. From there the buffer doubles as it fills, so that
// a read takes address space for what has come, never for its whole bound.
constexpr size_t kFirstPiece = 4096;

}  // namespace

void WholeRead::Reserve(size_t n) {
  try {
    if (used_ == 0 && n > buf_.size()) buf_.resize(std::min(n, limit_ + 1));
  } catch (const std::bad_alloc&) {
    // The reads grow the buffer as they go, and fail there if they must.
  }
}

WholeRead::Status WholeRead::Read(int fd, size_t budget) {
  if (error_ != 0) return Status::Failed;
  size_t got = 0;
  while (got < budget) {
    if (used_ == buf_.size()) {
      // One byte past the limit is what tells that the file is too large.
      if (used_ > limit_) return Fail(EFBIG);
      size_t grown = std::max(kFirstPiece, buf_.size() * 2);
      try {
        buf_.resize(std::min(grown, limit_ + 1));
      } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
      }
    }
    size_t room = std::min(buf_.size() - used_, budget - got);
    ssize_t n = ::read(fd, buf_.data() + used_, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Again;
      return Fail(errno);
    }
    if (n == 0) return Status::End;
    used_ += size_t(n);
    got += size_t(n);
  }
  if (used_ > limit_) return Fail(EFBIG);
  return Status::Again;
}

WholeRead::Status WholeRead::Fail(int err) {
  error_ = err;
  std::string().swap(buf_);
  used_ = 0;
  return Status::Failed;
}

std::string WholeRead::Take() {
  buf_.resize(used_);
  used_ = 0;
  return std::move(buf_);
}

}  // namespace base
