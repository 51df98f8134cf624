/*
 * Maps an operating-system error number to a fixed lower-case text. Describe looks the number up
 * in a switch over the errno constants and returns a static string, or null when the number is not
 * listed. ErrnoText turns that result into a std::string, and falls back to "errno N" when there
 * is no text. The texts come only from the switch, so the C library's locale or wording never
 * changes them, and the file keeps no state and needs no setup.
 */
#include "base/errno_text.h"

#include <cerrno>

namespace base {

namespace {

// One table for every message that shows an OS error (fatal lines, answers).
const char* Describe(int err) {
  // Each case returns a string literal with static storage, so the pointer stays valid after
  // Describe returns. A number with no case, including 0 and any negative number, falls through to
  // default.
  switch (err) {
    case EPERM: return "operation not permitted";
    case ENOENT: return "no such file or directory";
    case ESRCH: return "no such process";
    case EINTR: return "interrupted system call";
    case EIO: return "input/output error";
    case ENXIO: return "no such device or address";
    case E2BIG: return "argument list too long";
    case ENOEXEC: return "exec format error";
    case EBADF: return "bad file descriptor";
    case ECHILD: return "no child processes";
    // Case labels must all have distinct values, so a constant that is an alias of one listed here
    // cannot get a case of its own. EWOULDBLOCK on Linux is one, since it equals EAGAIN there.
    case EAGAIN: return "resource temporarily unavailable";
    case ENOMEM: return "cannot allocate memory";
    case EACCES: return "permission denied";
    case EFAULT: return "bad address";
    case ENOTBLK: return "block device required";
    case EBUSY: return "device or resource busy";
    case EEXIST: return "file exists";
    case EXDEV: return "invalid cross-device link";
    case ENODEV: return "no such device";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid argument";
    case ENFILE: return "too many open files in system";
    case EMFILE: return "too many open files";
    case ENOTTY: return "inappropriate ioctl for device";
    case ETXTBSY: return "text file busy";
    case EFBIG: return "file too large";
    case ENOSPC: return "no space left on device";
    case ESPIPE: return "illegal seek";
    case EROFS: return "read-only file system";
    case EMLINK: return "too many links";
    case EPIPE: return "broken pipe";
    case EDOM: return "numerical argument out of domain";
    case ERANGE: return "numerical result out of range";
    case EDEADLK: return "resource deadlock avoided";
    case ENAMETOOLONG: return "file name too long";
    case ENOLCK: return "no locks available";
    case ENOSYS: return "function not implemented";
    case ENOTEMPTY: return "directory not empty";
    case ELOOP: return "too many levels of symbolic links";
    case ENOTSOCK: return "socket operation on non-socket";
    case EDESTADDRREQ: return "destination address required";
    case EMSGSIZE: return "message too long";
    case EPROTOTYPE: return "protocol wrong type for socket";
    case ENOPROTOOPT: return "protocol not available";
    case EPROTONOSUPPORT: return "protocol not supported";
    case ESOCKTNOSUPPORT: return "socket type not supported";
    case EOPNOTSUPP: return "operation not supported";
    case EPFNOSUPPORT: return "protocol family not supported";
    case EAFNOSUPPORT: return "address family not supported by protocol";
    case EADDRINUSE: return "address already in use";
    case EADDRNOTAVAIL: return "cannot assign requested address";
    case ENETDOWN: return "network is down";
    case ENETUNREACH: return "network is unreachable";
    case ENETRESET: return "network dropped connection on reset";
    case ECONNABORTED: return "software caused connection abort";
    case ECONNRESET: return "connection reset by peer";
    case ENOBUFS: return "no buffer space available";
    case EISCONN: return "transport endpoint is already connected";
    case ENOTCONN: return "transport endpoint is not connected";
    case ESHUTDOWN: return "cannot send after transport endpoint shutdown";
    case ETIMEDOUT: return "connection timed out";
    case ECONNREFUSED: return "connection refused";
    case EHOSTDOWN: return "host is down";
    case EHOSTUNREACH: return "no route to host";
    case EALREADY: return "operation already in progress";
    case EINPROGRESS: return "operation now in progress";
    case ESTALE: return "stale file handle";
    case EDQUOT: return "disk quota exceeded";
    case ECANCELED: return "operation canceled";
    case EOVERFLOW: return "value too large for defined data type";
    case EILSEQ: return "invalid or incomplete multibyte or wide character";
    case EPROTO: return "protocol error";
    // Null tells ErrnoText that there is no description, so it builds the numeric text instead.
    default: return nullptr;
  }
}

}  // namespace

// For example, ErrnoText(ENOENT) gives "no such file or directory". ErrnoText(-1) gives "errno
// -1", because errno constants are positive and none of the cases can match it.
std::string ErrnoText(int err) {
  // The static text is copied into the returned std::string, so the caller owns the result.
  if (const char* text = Describe(err)) return text;
  return "errno " + std::to_string(err);
}

}  // namespace base
