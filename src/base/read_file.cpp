/*
 * Reads whole files with blocking reads and builds the "OP PATH: reason" errors that this file and
 * open_file.cpp return. ReadFile sizes its buffer from fstat, then reads until read() returns 0.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.h"

namespace base {

Error FileError(std::string_view op, std::string_view path, int err) {
  std::string text;
  // 32 bytes of slack for the separators and a typical errno text, so the appends seldom
  // reallocate.
  text.reserve(op.size() + path.size() + 32);
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error::New(std::move(text));
}

Error ReadFile(std::string_view path, std::string& out) {
  out.clear();
  if (path.find('\0') != std::string_view::npos) return FileError("open", path, EINVAL);
  std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileError("open", path, errno);

  // Size the buffer once from fstat so a regular file is read without
  // regrowing; files that report no size (pipes, /proc) grow as they go.
  struct stat st;
  size_t want = 0;
  // A failed fstat, a non-regular file or a size of 0 leaves want at 0, and the file is read
  // through the 4096-byte start buffer.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) want = size_t(st.st_size);
  // One byte past the size lets the final read that returns 0 run without doubling: a 100-byte
  // file gets 101 bytes, the first read fills 100, and the next returns 0 with used still below
  // 101.
  out.resize(want > 0 ? want + 1 : 4096);
  size_t used = 0;
  for (;;) {
    // Doubling on a full buffer keeps growth amortized, and a file that grew since fstat is still
    // read whole.
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may change errno.
      int err = errno;
      ::close(fd);
      out.clear();
      out.shrink_to_fit();
      return FileError("read", path, err);
    }
    if (n == 0) break;
    used += size_t(n);
  }
  ::close(fd);
  // Trims the unused tail, including the spare byte.
  out.resize(used);
  return {};
}

}  // namespace base
