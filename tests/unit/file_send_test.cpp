// File bodies that sendfile refuses: with the sendfile step made to fail,
// the body goes on by reading, a bounded piece at a time, paced by the
// socket; only a refusal of the first piece switches, and other failures
// stay failures. The last case runs the server itself with such a step.
#include "http/file_send.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "http/app.h"
#include "http/context.h"
#include "http/server.h"
#include "temp_dir.h"

namespace {

std::string Pattern(size_t size) {
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The sendfile step of a case: it refuses with `refusal`, after letting
// `real_calls` calls through to the system's.
int refusal = 0;
int real_calls = 0;
ssize_t FailingSendfile(int sock, int file, off_t* offset, size_t len) {
  if (real_calls > 0) {
    --real_calls;
    return ::sendfile(sock, file, offset, len);
  }
  errno = refusal;
  return -1;
}

// A non-blocking socket pair whose sending side holds little, so that the
// socket pushes back.
struct Pair {
  int out = -1, in = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    out = fds[0];
    in = fds[1];
    int small = 16 * 1024;
    ::setsockopt(out, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  ~Pair() {
    ::close(out);
    ::close(in);
  }
  void Drain(std::string& got) {
    char buf[8192];
    ssize_t n;
    while ((n = ::recv(in, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
  }
};

// What sending a whole file came to.
struct Sent {
  bool whole = false;
  int err = 0;  // the failure's errno; 0 when the file ended early
  http::FileRoute route = http::FileRoute::Untried;
  std::string got;     // what the reader received
  size_t largest = 0;  // the most that one call sent
};

// Sends the file at `path` as the server's flush does: piece after piece
// from the offset reached, the reader taking what arrived whenever the
// socket is full.
Sent SendWhole(const std::string& path, size_t size) {
  Sent r;
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Pair p;
  uint64_t offset = 0;
  while (offset < size) {
    ssize_t n = http::SendFilePiece(p.out, file, offset, size - size_t(offset), r.route);
    if (n < 0 && errno == EAGAIN) {
      p.Drain(r.got);
      continue;
    }
    if (n <= 0) {
      r.err = n == 0 ? 0 : errno;
      break;
    }
    r.largest = std::max(r.largest, size_t(n));
    offset += uint64_t(n);
  }
  p.Drain(r.got);
  r.whole = offset == size;
  ::close(file);
  return r;
}

TEST(FileSend, AFileThatSendfileRefusesAtOnceIsSentByReading) {
  TempDir dir;
  const std::string body = Pattern(5 * http::kFileReadPiece + 123);
  std::string path = dir.Write("f", body);
  http::SetSendfileStepForTest(&FailingSendfile);
  for (int err : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(err);
    refusal = err;
    real_calls = 0;
    Sent r = SendWhole(path, body.size());
    EXPECT_TRUE(r.whole) << r.err;
    EXPECT_EQ(r.route, http::FileRoute::Read);
    EXPECT_TRUE(r.got == body) << "got " << r.got.size() << " of " << body.size() << " bytes";
    EXPECT_LE(r.largest, http::kFileReadPiece) << "more than one piece at once";
  }
  http::SetSendfileStepForTest(nullptr);
}

TEST(FileSend, OtherFailuresStayFailures) {
  TempDir dir;
  const std::string body = Pattern(256 * 1024);
  std::string path = dir.Write("f", body);
  http::SetSendfileStepForTest(&FailingSendfile);
  const struct {
    const char* name;
    int err;
    int real_calls;  // pieces sendfile sends before it fails
    http::FileRoute route;
  } cases[] = {
      // Once sendfile has taken a piece, a refusal is the file's failure.
      {"a refusal after the first piece", EINVAL, 1, http::FileRoute::Sendfile},
      {"a failing file", EIO, 0, http::FileRoute::Untried},
      {"a peer that has gone", EPIPE, 0, http::FileRoute::Untried},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refusal = c.err;
    real_calls = c.real_calls;
    Sent r = SendWhole(path, body.size());
    EXPECT_FALSE(r.whole);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.route, c.route);
  }
  http::SetSendfileStepForTest(nullptr);
}

TEST(FileSend, AFileThatEndsEarlyWhileReadEndsTheBody) {
  TempDir dir;
  std::string path = dir.Write("f", Pattern(1000));
  http::SetSendfileStepForTest(&FailingSendfile);
  refusal = EINVAL;
  real_calls = 0;
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Pair p;
  http::FileRoute route = http::FileRoute::Untried;
  // The length on the wire says 2000: what is there goes, then nothing.
  EXPECT_EQ(http::SendFilePiece(p.out, file, 0, 2000, route), 1000);
  EXPECT_EQ(http::SendFilePiece(p.out, file, 1000, 1000, route), 0);
  ::close(file);
  http::SetSendfileStepForTest(nullptr);
}

// The server with a sendfile that refuses every file: a download of several
// pieces to a client with a small window comes whole, and the connection
// serves on after it.
TEST(FileSend, TheServerSendsARefusedFileWhole) {
  static TempDir dir;
  static const std::string body = Pattern(3 * 1024 * 1024 + 17);
  static const std::string path = dir.Write("f", body);
  refusal = EINVAL;
  real_calls = 0;
  http::SetSendfileStepForTest(&FailingSendfile);
  static http::App* app = [] {
    auto* a = new http::App(nullptr, "base_");
    a->All("/", [](http::Context& c) {
      c.SendFileAt(path, "attachment; filename=f");
      return base::Error();
    });
    return a;
  }();
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  http::ServerOptions options;
  options.loops = 1;
  std::thread([listener, options] { http::Serve(app->site(), listener, options); }).detach();

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int window = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::string got;
    size_t want = std::string::npos;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((want == std::string::npos || got.size() < want) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      size_t room = want == std::string::npos ? 1 : std::min(sizeof buf, want - got.size());
      ssize_t n = ::recv(fd, buf, room, 0);
      ASSERT_GT(n, 0) << "the connection ended after " << got.size() << " bytes";
      got.append(buf, size_t(n));
      if (want == std::string::npos) {
        size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) want = end + 4 + body.size();
      }
    }
    ASSERT_NE(want, std::string::npos) << got;
    EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(got.substr(want - body.size()) == body) << "got " << got.size() << " of " << want;
  }
  ::close(fd);
}

}  // namespace
