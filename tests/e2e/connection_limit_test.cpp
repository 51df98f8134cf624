// The connection limit: with the limit lowered, a connection beyond it gets
// the fixed 503 answer and is closed, while serving and accepting go on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/app.h"
#include "http/context.h"
#include "http/server.h"

namespace {

uint16_t StartServer(size_t max_connections) {
  // The server runs for the rest of the process, so its application does too.
  static http::App* app = [] {
    auto* a = new http::App(nullptr, "base_");
    a->All("/", [](http::Context& c) {
      c.SendString("ok");
      return base::Error();
    });
    return a;
  }();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  http::ServerOptions options;
  options.max_connections = max_connections;
  options.loops = 1;
  std::thread([fd, options] { http::Serve(app->site(), fd, options); }).detach();
  return ntohs(addr.sin_port);
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Reads until `want` bytes are in, the peer closes, or the time is up.
std::string Read(int fd, size_t want, bool* closed = nullptr, int ms = 2000) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      break;
    }
    got.append(buf, size_t(n));
  }
  return got;
}

std::string MaskDate(std::string s) {
  size_t at = s.find("Date: ");
  if (at != std::string::npos && s.size() >= at + 6 + 29) s.replace(at + 6, 29, "<date>");
  return s;
}

const std::string kRequest = "GET / HTTP/1.1\r\n\r\n";
const std::string kOk =
    "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 2\r\n\r\nok";
const std::string kOverLimit =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nDate: <date>\r\n"
    "Content-Type: text/plain\r\nContent-Length: 73\r\n\r\n"
    "The connection cannot be served because Server.Concurrency limit exceeded";

TEST(ConnectionLimit, ConnectionOverTheLimitGetsTheFixedAnswer) {
  uint16_t port = StartServer(2);
  // Two connections are served and stay open.
  int a = Connect(port), b = Connect(port);
  for (int fd : {a, b}) {
    ASSERT_EQ(::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL), ssize_t(kRequest.size()));
    EXPECT_EQ(MaskDate(Read(fd, kOk.size() - 6 + 29)), kOk);
  }

  // The third gets the fixed answer without sending anything, and is closed.
  int c = Connect(port);
  bool closed = false;
  std::string got = Read(c, 1 << 20, &closed);
  EXPECT_EQ(MaskDate(got), kOverLimit);
  EXPECT_TRUE(closed);
  ::close(c);

  // The two served connections go on being served.
  ASSERT_EQ(::send(b, kRequest.data(), kRequest.size(), MSG_NOSIGNAL), ssize_t(kRequest.size()));
  EXPECT_EQ(MaskDate(Read(b, kOk.size() - 6 + 29)), kOk);

  // Once one of them ends, a new connection is served again: accepting has
  // gone on all the while.
  ::close(a);
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    int d = Connect(port);
    // Still over the limit: the fixed answer comes unasked.
    bool refused = false;
    answer = MaskDate(Read(d, kOverLimit.size() - 6 + 29, &refused, 100));
    if (answer.empty() && !refused) {
      ::send(d, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
      answer = MaskDate(Read(d, kOk.size() - 6 + 29));
    } else {
      EXPECT_EQ(answer, kOverLimit);
    }
    ::close(d);
    if (answer == kOk) break;
  }
  EXPECT_EQ(answer, kOk);
  ::close(b);
}

}  // namespace
