// Opening a file for reading without ever waiting in open() (a FIFO that no
// writer has opened, a device), and what fstat tells of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

struct OpenedFile {
  UniqueFd fd;
  // A regular file: its descriptor blocks as usual, and `size` is the size
  // that fstat found at open. Anything else (a directory, a FIFO, a device,
  // a socket) stays non-blocking, and its size is 0.
  bool regular = false;
  uint64_t size = 0;
};

// Opens `path` read-only, non-blocking, without making a terminal the
// controlling one, and looks at what it is. Failures are "open PATH: reason"
// (a zero byte in the path gives "invalid argument" without reaching the
// operating system) or, when fstat fails, "read PATH: reason".
Error OpenForReading(std::string_view path, OpenedFile& out);

}  // namespace base
