// A body that is a file named by its path (Context::SendFileAt): opened
// without ever waiting in open(), then either sent from its descriptor as
// the socket takes it (a regular file past kSendFromMemoryUpTo), so a
// download costs the same memory whatever the file's size, or read whole,
// up to kMaxWholeRead: what the file gives at once on the thread that opened
// it, the rest (a FIFO whose writer is slow) each time its descriptor
// becomes readable, a slice at a time. Knows no socket and no thread: the
// connection machine says where each step runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "base/whole_read.h"
#include "http/response.h"

namespace http {

// Regular files up to this size are read whole and sent from memory, with
// their head in one write: over loopback that answers about 10% more
// requests per second than sendfile up to 8 KiB, the same at 16 KiB, and
// from 32 KiB on sendfile is ahead (40% at 32 KiB, twice at 48 KiB). It also
// covers pseudo files (sysfs) whose size is a page and not their content.
constexpr uint64_t kSendFromMemoryUpTo = 16 * 1024;
// What is read of a file that is read whole, at most; past it the answer is
// "read PATH: file too large".
constexpr size_t kMaxWholeRead = size_t(64) << 20;
// The most of a file that one turn of its connection sends or reads: then
// the loop serves its other connections before this one goes on, so one
// fast download or one busy FIFO writer cannot hold its loop.
constexpr size_t kFileSlice = size_t(1) << 20;

class FileBody {
 public:
  enum class Status {
    Done,      // the answer is made: the file's bytes, or the failure
    Readable,  // wait until fd() is readable (or its writer has gone), then Read()
  };

  // Opens the path of `r`'s body and reads what comes at once. May wait for
  // the disk: runs on a thread that may block. No memory for any of it is a
  // failure of the read ("cannot allocate memory"), as in every step below.
  Status Open(Response& r) noexcept;
  // Reads on, at most kFileSlice; never waits.
  Status Read(Response& r) noexcept;
  // The wait cannot go on (`err`: ECANCELED when nobody is left to answer,
  // or why the descriptor cannot be watched): the answer is the read
  // failure, and what was read is dropped.
  void Fail(Response& r, int err) noexcept;

  // The descriptor waited on; -1 when no wait is open.
  int fd() const { return fd_.get(); }
  // Drops the descriptor and what was read.
  void Reset();

 private:
  Status OpenFile(Response& r);
  Status ReadOn(Response& r, size_t budget);
  void Attach(Response& r);

  std::string path_;
  std::string disposition_;
  base::UniqueFd fd_;
  std::optional<base::WholeRead> read_;
};

}  // namespace http
