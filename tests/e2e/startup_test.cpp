// Start-up and process life: what the operator sees when the server starts,
// fails to start, and is stopped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "harness.h"
#include "skip.h"

namespace {

// The link file these tests start the server with: one entry is all it needs to start and listen.
const char kLinks[] = "- text: a\n  url: https://example.org/\n";

// "2024/05/06 10:11:12.000042 FILE:LINE: [Fatal] " then the message.
const std::regex kFatalHead(
    R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [a-z_]+\.cpp:\d+: \[Fatal\] )");

// Removes only the timestamp and source position at the very start of the text, so the rest can be
// compared whole; text without that head comes back unchanged.
std::string Message(const std::string& line) { return std::regex_replace(line, kFatalHead, ""); }

// Sanitizer builds link dynamically: only the release build has this test.
#if LP_STATIC_BUILD
std::string Shell(const std::string& cmd) {
  // Collects what the command writes to its standard output; empty when popen fails.
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(Build, ReleaseBinaryLoadsNoSharedLibrary) {
  LP_REQUIRE_TOOL("readelf");
  std::string bin = e2e::ServerBinary();
  // readelf lists an INTERP header only for a binary that asks for a dynamic loader, and NEEDED
  // entries only for the shared libraries it names; grep -c prints 0 when no line matches.
  EXPECT_EQ(Shell("readelf -l " + bin + " | grep -c INTERP"), "0\n");
  EXPECT_EQ(Shell("readelf -d " + bin + " | grep -c NEEDED"), "0\n");
}
#endif

TEST(Startup, PortTakenIsFatalWithNothingOnStdout) {
  // A listening socket bound to port 3333 on every address, so the server's own bind fails.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3333);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  e2e::Options o;
  // The port never opens, so waiting for it would only use up Start's ten-second deadline.
  o.wait_listening = false;
  auto s = e2e::Server::WithLinks(kLinks, o);
  e2e::Exit e = s->Wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(s->Stdout(), "");
  std::string err = s->Stderr();
  EXPECT_TRUE(std::regex_search(err, kFatalHead)) << err;
  EXPECT_EQ(Message(err), "failed to listen: listen tcp4 :3333: bind: address already in use\n");
  ::close(blocker);
}

// One way reading the link file can fail, and the exact message expected on stderr.
struct ReadFailure {
  const char* name;
  std::string path;  // "" = default path in an empty folder
  bool use_default;
  std::string message;  // with DIR for the folder the server runs in
};

TEST(Startup, UnreadableLinkFileIsFatalAndThePortStaysClosed) {
  std::string dir = e2e::TempDir();
  const ReadFailure cases[] = {
      {"missing default", "", true,
       "Sorry, i can not read ./mylinks.yml: open ./mylinks.yml: no such file or directory\n"},
      {"directory", dir, false,
       "Sorry, i can not read " + dir + ": read " + dir + ": is a directory\n"},
      {"empty path", "", false, "Sorry, i can not read : open : no such file or directory\n"},
      {"missing named", dir + "/nope.yml", false,
       "Sorry, i can not read " + dir + "/nope.yml: open " + dir +
           "/nope.yml: no such file or directory\n"},
  };
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Options o;
    o.wait_listening = false;
    // With use_default the server gets no -linkfile argument at all; the empty path case passes an
    // empty argument, which is not the same as leaving it out.
    if (!c.use_default) o.args = {"-linkfile", c.path};
    auto s = e2e::Server::Start(o);
    e2e::Exit e = s->Wait();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(s->Stdout(), "");
    EXPECT_EQ(Message(s->Stderr()), c.message);
    // -1 shows that nothing listens on the port after the failed start.
    EXPECT_EQ(e2e::Connect(), -1);
  }
}

TEST(Startup, ServesIPv4LoopbackButNotIPv6) {
  auto s = e2e::Server::WithLinks(kLinks);
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(e2e::Connect(/*ipv6=*/true), -1);
}

TEST(Startup, AnIdleConnectionStaysOpen) {
  auto s = e2e::Server::WithLinks(kLinks);
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  // Waits 1.5 s; any bytes that arrive are read and dropped, and only a close or a socket error
  // counts as closed.
  EXPECT_FALSE(e2e::PeerClosed(fd, 1500));
  // And it is still served afterwards.
  ASSERT_TRUE(e2e::SendAll(fd, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(e2e::ReadAnswer(fd).substr(0, 15), "HTTP/1.1 200 OK");
  ::close(fd);
}

TEST(Lifecycle, SignalsEndTheProcessAtOnceWithNothingWritten) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto s = e2e::Server::WithLinks(kLinks);
    // The banner (ten lines) is printed once the port is open.
    std::string before = s->Stdout();
    // WaitStdoutLines counts from the lines present when it is called, so only the rest is asked
    // for: with 4 lines seen it waits for 6 more.
    size_t lines = size_t(std::count(before.begin(), before.end(), '\n'));
    if (lines < 10) before = s->WaitStdoutLines(10 - lines);
    int fd = e2e::Connect();
    ASSERT_GE(fd, 0);
    s->Kill(sig);
    e2e::Exit e = s->Wait();
    // Not exited, with the signal as the cause: the default action ended the process, no handler
    // turned it into an exit.
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.signal, sig);
    // Stdout still equal to the banner means nothing more was written on the signal.
    EXPECT_EQ(s->Stdout(), before);
    EXPECT_EQ(s->Stderr(), "");
    ::close(fd);
  }
}

TEST(Lifecycle, TerminationEndsTheProcessEvenWhenStartedIgnored) {
  // A process started with SIGTERM ignored still ends on it; one started with
  // SIGINT ignored keeps ignoring it.
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  auto s = e2e::Server::WithLinks(kLinks);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  // The ignored dispositions were inherited through fork and exec; resetting them in the harness
  // right after Start leaves the test process itself unaffected.
  s->Kill(SIGINT);
  ::usleep(200000);
  EXPECT_TRUE(s->Running());
  s->Kill(SIGTERM);
  e2e::Exit e = s->Wait();
  EXPECT_EQ(e.signal, SIGTERM);
}

TEST(Lifecycle, RunningOutOfDescriptorsDoesNotEndServing) {
  e2e::Options o;
  // With 32 open files allowed, up to 60 connections drive the server past its limit while it
  // accepts.
  o.nofile = 32;
  auto s = e2e::Server::WithLinks(kLinks, o);
  ASSERT_TRUE(s->Running());
  std::vector<int> fds;
  for (int i = 0; i < 60; ++i) {
    int fd = e2e::Connect();
    if (fd >= 0) fds.push_back(fd);
  }
  ::usleep(300000);
  EXPECT_TRUE(s->Running());
  for (int fd : fds) ::close(fd);
  // Once descriptors are free again, new connections are served.
  std::string answer;
  for (int i = 0; i < 50 && answer.empty(); ++i) {
    answer = e2e::Exchange("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
    // Exchange gives "<connect failed>" when connecting fails and an empty string when no complete
    // answer came; both count as not yet served, retried up to 50 times 100 ms apart.
    if (answer.empty() || answer[0] == '<') {
      answer.clear();
      ::usleep(100000);
    }
  }
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(s->Running());
  // Running out of descriptors must not produce any error output.
  EXPECT_EQ(s->Stderr(), "");
}

}  // namespace
