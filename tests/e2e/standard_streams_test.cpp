// A server started with a standard stream closed (`linkpage >&-`, or a
// supervisor that hands it no descriptors): it serves as usual, and what it
// writes to that stream never lands in one of its own sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness.h"

namespace {

const char kLinks[] = "- text: a\n  url: https://example.org/\n";
const char kIcon[] = "GET /favicon.ico HTTP/1.1\r\n\r\n";
const char kPage[] = "GET / HTTP/1.1\r\n\r\n";

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// What descriptor `fd` of process `pid` names, and its access mode.
struct Descriptor {
  std::string target;
  int access = -1;
};

Descriptor DescriptorOf(pid_t pid, int fd) {
  std::string base = "/proc/" + std::to_string(pid);
  Descriptor d;
  char buf[256];
  ssize_t n = ::readlink((base + "/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  if (n > 0) d.target.assign(buf, size_t(n));
  std::ifstream info(base + "/fdinfo/" + std::to_string(fd));
  for (std::string key; info >> key;) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      d.access = int(std::stol(octal, nullptr, 8) & O_ACCMODE);
    }
  }
  return d;
}

// Several requests on fresh connections, and several on one kept open; each
// one writes a request-log line.
void ExpectServes(int times) {
  const std::string ok = "HTTP/1.1 200 OK";
  for (int i = 0; i < times; ++i) {
    ASSERT_EQ(StatusLine(e2e::Exchange(kIcon)), ok) << "request " << i;
    ASSERT_EQ(StatusLine(e2e::Exchange(kPage)), ok) << "request " << i;
  }
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  for (int i = 0; i < times; ++i) {
    e2e::SendAll(fd, kIcon);
    std::string got = StatusLine(e2e::ReadAnswer(fd));
    if (got != ok) {
      ADD_FAILURE() << "kept-open request " << i << ": \"" << got << "\"";
      break;
    }
  }
  ::close(fd);
}

TEST(ClosedStandardStream, ServesRepeatedlyAndStaysUp) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("started with descriptor " + std::to_string(closed) + " closed");
    e2e::Options o;
    o.closed = {closed};
    auto s = e2e::Server::WithLinks(kLinks, o);
    ExpectServes(5);
    EXPECT_TRUE(s->Running());
    // The number is taken by /dev/null, read-only for input and write-only
    // for output, so no socket or file of the server can take it.
    Descriptor d = DescriptorOf(s->pid(), closed);
    EXPECT_EQ(d.target, "/dev/null");
    EXPECT_EQ(d.access, closed == 0 ? O_RDONLY : O_WRONLY);
  }
}

// With colour on, a request-log line that cannot be written is reported on
// stdout and then on stderr; with stderr closed that last report must go
// nowhere rather than into one of the server's sockets.
TEST(ClosedStandardStream, FailingLogWritesWithStderrClosedEndNothing) {
  e2e::Options o;
  o.closed = {2};
  o.stdout_pty = true;
  o.env = {"TERM=xterm"};
  auto s = e2e::Server::WithLinks(kLinks, o);
  ASSERT_EQ(StatusLine(e2e::Exchange(kIcon)), "HTTP/1.1 200 OK");
  ASSERT_NE(s->Stdout().find("\x1b[92m200\x1b[0m"), std::string::npos) << "colour is not on";
  s->HangUpTerminal();
  ExpectServes(5);
  EXPECT_TRUE(s->Running());
}

}  // namespace
