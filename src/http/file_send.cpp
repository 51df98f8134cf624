#include "http/file_send.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace http {

namespace {

// Replaced only by tests, before any connection is served.
SendfileStep sendfile_step = &::sendfile;

// What sendfile says of a file it cannot send at all, as opposed to a
// socket or a file that failed.
bool Refused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

ssize_t ReadAndSend(int sock, int file, uint64_t offset, size_t len) {
  // One piece per loop thread, taken at the first such file: the rest of a
  // piece the socket does not take is read again next time rather than
  // kept per connection. A plain pointer, never freed (loop threads live as
  // long as the process): a thread-local with a destructor would have to be
  // registered, and glibc aborts when that finds no memory.
  thread_local char* piece = nullptr;
  if (piece == nullptr) piece = new (std::nothrow) char[kFileReadPiece];
  if (piece == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  ssize_t got = ::pread(file, piece, len < kFileReadPiece ? len : kFileReadPiece, off_t(offset));
  if (got <= 0) return got;
  return ::send(sock, piece, size_t(got), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

ssize_t SendFilePiece(int sock, int file, uint64_t offset, size_t len, FileRoute& route) {
  if (route == FileRoute::Read) return ReadAndSend(sock, file, offset, len);
  off_t off = off_t(offset);
  ssize_t n = sendfile_step(sock, file, &off, len);
  if (n >= 0) {
    route = FileRoute::Sendfile;
    return n;
  }
  if (route == FileRoute::Untried && Refused(errno)) {
    route = FileRoute::Read;
    return ReadAndSend(sock, file, offset, len);
  }
  return -1;
}

void SetSendfileStepForTest(SendfileStep step) {
  sendfile_step = step != nullptr ? step : &::sendfile;
}

}  // namespace http
