// Reading a file whole into memory when its size says nothing (a FIFO, a
// device, a file under /proc) or it is small: piece by piece as far as the
// descriptor gives bytes without waiting, and never more than a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

class WholeRead {
 public:
  enum class Status {
    End,     // the file has ended: Take() its bytes
    Again,   // nothing more for now, or this call's budget is spent
    Failed,  // error() tells why; nothing read is kept
  };

  // At most `limit` bytes are kept; one more fails the read with EFBIG.
  explicit WholeRead(size_t limit) : limit_(limit) {}

  // Room for `n` bytes before the first read (a regular file's size and one
  // byte for its end), so that a file of known size is read in one go.
  void Reserve(size_t n);

  // Reads from `fd` until its end, until it has nothing for now (EAGAIN, on
  // a non-blocking descriptor), or until `budget` bytes have come in this
  // call. Running out of memory fails with ENOMEM.
  Status Read(int fd, size_t budget = SIZE_MAX);

  int error() const { return error_; }
  size_t size() const { return used_; }
  // The bytes read, handed over.
  std::string Take();

 private:
  Status Fail(int err);

  const size_t limit_;
  std::string buf_;
  size_t used_ = 0;
  int error_ = 0;
};

}  // namespace base
