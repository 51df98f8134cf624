// Sending the next piece of a file body to a socket: by sendfile, or, for a
// file that sendfile refuses (a pseudo file, a file system without splice
// support), by reading one bounded piece and sending it. Either way the
// socket paces it and one call holds at most one piece in memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace http {

// How a file body goes out, kept with it in the output queue.
enum class FileRoute : uint8_t {
  Untried,   // nothing of it has gone out yet
  Sendfile,  // sendfile took its first piece
  Read,      // sendfile refused its first piece: read and send
};

// The most that one read of a refused file takes.
constexpr size_t kFileReadPiece = 64 * 1024;

// Sends up to `len` bytes of `file` from `offset` to the non-blocking socket
// `sock`: the bytes sent (0 when the file ends first), or -1 with errno set.
// Updates `route` as the first piece finds it out.
ssize_t SendFilePiece(int sock, int file, uint64_t offset, size_t len, FileRoute& route);

// The sendfile step, for tests that make it fail; null puts the system's back.
using SendfileStep = ssize_t (*)(int sock, int file, off_t* offset, size_t len);
void SetSendfileStepForTest(SendfileStep step);

}  // namespace http
