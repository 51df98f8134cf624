/*
 * Opens a path read-only without blocking in open(), then fstats it so the caller learns whether
 * it is a regular file and how large. Only a regular file gets blocking reads back.
 */
#include "base/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/read_file.h"

namespace base {

Error OpenForReading(std::string_view path, OpenedFile& out) {
  // Cleared first, so any failure leaves a closed descriptor, `regular` false and `size` 0.
  out = OpenedFile{};
  if (path.find('\0') != std::string_view::npos) return FileError("open", path, EINVAL);
  std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileError("open", path, errno);
  out.fd = UniqueFd(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved before Reset, whose close() may overwrite errno.
    int err = errno;
    out.fd.Reset();
    return FileError("read", path, err);
  }
  if (S_ISREG(st.st_mode)) {
    out.regular = true;
    out.size = uint64_t(st.st_size);
    // Non-blocking was only for the open; a regular file is read as usual.
    int flags = ::fcntl(fd, F_GETFL);
    // A failed F_GETFL or F_SETFL is ignored and the descriptor stays non-blocking.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return {};
}

}  // namespace base
