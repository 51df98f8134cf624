// One connection over many requests, through the real server: pipelines
// whose requests end exactly at the read buffer's edge, heads that fill it,
// a body that spans it, sent whole or in pieces; and refusals that must reach
// a client that is still sending, followed by a close in stages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "skip.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kIconRequest = "GET /favicon.ico HTTP/1.1\r\n\r\n";
constexpr size_t kBufferSize = 4096;
constexpr size_t kMaxBody = 4194304;

// A GET of the icon padded with a header to exactly `size` bytes.
std::string PaddedIconRequest(size_t size) {
  std::string start = "GET /favicon.ico HTTP/1.1\r\nX-Pad: ";
  return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

std::string Refusal(const std::string& status, const std::string& text) {
  return "HTTP/1.1 " + status + "\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}
const std::string k431 =
    Refusal("431 Request Header Fields Too Large", "Request Header Fields Too Large");
const std::string k413 = Refusal("413 Request Entity Too Large", "Request Entity Too Large");

// The number of complete answers at the start of `in` (each carries its
// length; none here answers a HEAD).
size_t CompleteAnswers(const std::string& in) {
  size_t count = 0, at = 0;
  for (;;) {
    size_t end = in.find("\r\n\r\n", at);
    if (end == std::string::npos) return count;
    size_t cl = in.find("\r\nContent-Length: ", at);
    size_t len = cl != std::string::npos && cl < end ? std::stoul(in.substr(cl + 18, 20)) : 0;
    if (in.size() < end + 4 + len) return count;
    at = end + 4 + len;
    ++count;
  }
}

struct Conversation {
  std::string got;
  bool closed = false;  // by the server (a reset counts)
  bool reset = false;
};

// Stands for a pause among the pieces to send: long enough for the server
// to take everything sent before it.
const std::string_view kPause;

// Writes `pieces` one after another from a thread while this one reads, so
// that neither side can stall on a full socket buffer, until `answers`
// complete answers are in, the server closes or the time is up; then a
// little longer, to catch anything sent beyond them.
Conversation Converse(int fd, const std::vector<std::string_view>& pieces, size_t answers) {
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (std::string_view p : pieces) {
      if (p.empty())
        std::this_thread::sleep_for(200ms);
      else if (!e2e::SendAll(fd, p))
        break;
    }
    written = true;
  });
  Conversation c;
  auto read_some = [&](int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.got.append(buf, size_t(n));
      return true;
    }
    c.closed = true;
    c.reset = n < 0;
    return false;
  };
  auto deadline = Clock::now() + 10s;
  while (CompleteAnswers(c.got) < answers && !c.closed && Clock::now() < deadline) read_some(100);
  while (!c.closed && read_some(100)) {
  }
  // A writer stuck on a server that stopped reading is let go.
  if (!written) ::shutdown(fd, SHUT_WR);
  writer.join();
  return c;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Cuts `bytes` into consecutive pieces of the given sizes, the last size
// repeating until all is cut.
std::vector<std::string_view> Cut(std::string_view bytes, const std::vector<size_t>& sizes) {
  std::vector<std::string_view> out;
  for (size_t i = 0; !bytes.empty(); ++i) {
    size_t n = std::min(bytes.size(), sizes[std::min(i, sizes.size() - 1)]);
    out.push_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out;
}

// Runs a client program (its standard output and error collected together)
// and waits up to `timeout` for it to end. The test process has entered its
// private network, and so does the child.
struct ClientRun {
  bool ended = false;
  int status = -1;  // exit status
  std::string out;
};
ClientRun RunClient(std::vector<std::string> argv, std::chrono::seconds timeout) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ClientRun run;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, size_t(n));
  }
  ::close(out[0]);
  int st = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid, &st, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (r == pid) {
    run.ended = true;
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  } else {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
  return run;
}

std::string ClientScript(const char* name) {
  return std::string(LP_SOURCE_DIR) + "/tests/e2e/clients/" + name;
}

class Connection : public testing::Test {
 protected:
  void SetUp() override {
    server_ = e2e::Server::WithLinks("- text: x\n  url: https://example.org/x\n");
    ASSERT_TRUE(server_->Running()) << server_->Stderr();
    // The icon's bytes are its own handler's business: here only its header
    // lines and that what a lone request gets is what every answer repeats.
    std::string got = e2e::MaskDate(e2e::Exchange(kIconRequest));
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    icon_ = got;
    ASSERT_EQ(got.substr(0, end + 4),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: image/svg+xml; charset=us-ascii\r\n"
              "Content-Length: " +
                  std::to_string(got.size() - end - 4) + "\r\n\r\n");
    // The line of that request is out before any test counts lines.
    std::string out;
    for (int i = 0; i < 300 && out.find("/favicon.ico") == std::string::npos; ++i)
      out = server_->WaitStdoutLines(1, 10);
    ASSERT_NE(out.find("/favicon.ico"), std::string::npos) << out;
    log_ = out;
    idle_ = e2e::SettledDescriptors(server_->pid());
  }

  // On a fresh connection: sends `pieces`, expects exactly `answers` icons
  // back and the connection still serving a further request.
  void ExpectIcons(const std::vector<std::string_view>& pieces, size_t answers) {
    int fd = e2e::Connect();
    ASSERT_GE(fd, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Conversation c = Converse(fd, pieces, answers);
    std::string got = e2e::MaskDate(c.got);
    std::string want = Repeat(icon_, answers);
    size_t same =
        size_t(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    EXPECT_TRUE(got == want) << CompleteAnswers(got) << " of " << answers << " answers, "
                             << got.size() << " of " << want.size() << " bytes, the first " << same
                             << " as they should be; then: " << got.substr(same, 200);
    EXPECT_FALSE(c.closed) << (c.reset ? "the connection was reset" : "the connection was closed");
    if (!c.closed) {
      EXPECT_TRUE(e2e::SendAll(fd, kIconRequest));
      EXPECT_EQ(e2e::MaskDate(e2e::ReadAnswer(fd)), icon_) << "no answer to a further request";
    }
    ::close(fd);
  }

  // A request served now leaves exactly one log line since SetUp: none came
  // for anything the test sent before it.
  void ExpectNoLogLinesSinceSetUp() {
    EXPECT_EQ(e2e::MaskDate(e2e::Exchange(kIconRequest)), icon_);
    server_->WaitStdoutLines(1);
    std::this_thread::sleep_for(100ms);
    std::string out = server_->Stdout();
    ASSERT_GT(out.size(), log_.size());
    std::string added = out.substr(log_.size());
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  }

  std::unique_ptr<e2e::Server> server_;
  std::string icon_;  // the whole answer, Date masked
  std::string log_;   // the server's output once SetUp's request was logged
  size_t idle_ = 0;   // the server's descriptors with no connection open
};

// Requests whose sizes divide the buffer end, again and again, exactly where
// a read filled it.
TEST_F(Connection, PipelinesOfRequestsThatDivideTheBufferAreAllAnswered) {
  constexpr size_t kDepth = 256;
  for (size_t size : {64, 128, 512, 1024}) {
    SCOPED_TRACE(std::to_string(size) + "-byte requests");
    std::string batch = Repeat(PaddedIconRequest(size), kDepth);
    ExpectIcons({batch}, kDepth);
  }
}

TEST_F(Connection, HeadsThatFillTheBufferAreFollowedByMoreRequests) {
  const std::string full = PaddedIconRequest(kBufferSize);
  struct Case {
    const char* name;
    std::string bytes;
    size_t answers;
  };
  const Case cases[] = {
      {"a full head first", full + Repeat(kIconRequest, 3), 4},
      {"a full head behind a short request", kIconRequest + full + kIconRequest, 3},
      {"full heads in a row", Repeat(full, 3) + kIconRequest, 4},
      {"full heads between requests of 64 bytes",
       Repeat(PaddedIconRequest(64) + full, 8) + PaddedIconRequest(64), 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectIcons({c.bytes}, c.answers);
  }
}

// A body of the largest size allowed, then a second request: however the
// bytes are cut, both are answered and the connection goes on. With a head
// of the buffer's size, reads that fill the buffer end the body at its edge.
// The body looks like requests, so a server that loses its place answers them.
TEST_F(Connection, ABodyOfTheLimitThenASecondRequestInAnySplit) {
  const std::string short_head = "POST /favicon.ico HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n";
  const std::string full_head = short_head.substr(0, short_head.size() - 2) +
                                "X-Pad: " + std::string(kBufferSize - short_head.size() - 9, 'p') +
                                "\r\n\r\n";
  ASSERT_EQ(full_head.size(), kBufferSize);
  const std::string body =
      Repeat(kIconRequest, kMaxBody / kIconRequest.size() + 1).substr(0, kMaxBody);

  for (const std::string& head : {short_head, full_head}) {
    SCOPED_TRACE(head.size() == kBufferSize ? "a head of the buffer's size" : "a short head");
    const std::string all = head + body + kIconRequest;
    const std::string_view stream = all;
    const size_t body_end = head.size() + body.size();

    std::mt19937 rng(20240611);
    const size_t odd[] = {1, 2, 7, 1000, 4095, 4096, 4097, 8191, 65536};
    std::vector<size_t> varying;
    for (size_t total = 0; total < all.size(); total += varying.back())
      varying.push_back(odd[std::uniform_int_distribution<size_t>(0, std::size(odd) - 1)(rng)]);
    std::vector<std::string_view> head_apart{stream.substr(0, head.size())};
    for (std::string_view p : Cut(stream.substr(head.size(), body.size()), {kBufferSize}))
      head_apart.push_back(p);
    head_apart.push_back(stream.substr(body_end));

    struct Case {
      const char* name;
      std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {"one write", {stream}},
        {"the head, the body in writes of the buffer's size, the request", head_apart},
        {"writes of the buffer's size", Cut(stream, {kBufferSize})},
        {"writes of one byte less", Cut(stream, {kBufferSize - 1})},
        {"writes of one byte more", Cut(stream, {kBufferSize + 1})},
        {"writes of 1000 bytes", Cut(stream, {1000})},
        {"writes of 64 KiB", Cut(stream, {65536})},
        {"the request's first byte with the body's end",
         {stream.substr(0, body_end + 1), stream.substr(body_end + 1)}},
        // The server has taken all but the body's last buffer-full, which
        // then comes with the request behind it: a read that fills the
        // buffer ends with the body.
        {"the body's last buffer-full and the request together, after a pause",
         {stream.substr(0, body_end - kBufferSize), kPause, stream.substr(body_end - kBufferSize)}},
        {"writes of varying sizes", Cut(stream, varying)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ExpectIcons(c.pieces, 2);
    }
  }
}

// The same with a real keep-alive client, which cuts the bytes its own way.
TEST_F(Connection, AKeepAliveClientPostsTheLimitThenGetsOnOneConnection) {
  LP_REQUIRE_TOOL("node");
  constexpr int kRounds = 10;
  ClientRun run =
      RunClient({"node", ClientScript("keep_alive_post.mjs"), std::to_string(kRounds)}, 60s);
  ASSERT_TRUE(run.ended) << run.out;
  std::string want;
  size_t icon = icon_.size() - icon_.find("\r\n\r\n") - 4;
  for (int i = 0; i < kRounds; ++i)
    want += "POST 200 " + std::to_string(icon) + "\nGET 200 " + std::to_string(icon) + "\n";
  want += "connections: 1\n";
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.status, 0);
}

// A client that writes its whole body before it reads: the refusal comes
// while it is still sending, and must not be lost to a reset.
TEST_F(Connection, ARefusalReachesAClientThatWritesItsWholeBodyFirst) {
  LP_REQUIRE_TOOL("python3");
  constexpr size_t kBody = 32 << 20;
  for (const char* mode : {"length", "chunked"}) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(std::string(mode) + ", try " + std::to_string(i + 1));
      ClientRun run =
          RunClient({"python3", ClientScript("post_big.py"), mode, std::to_string(kBody)}, 60s);
      ASSERT_TRUE(run.ended) << run.out;
      EXPECT_EQ(e2e::MaskDate(run.out), k413);
      EXPECT_EQ(run.status, 0);
    }
  }
  EXPECT_EQ(e2e::WaitForDescriptors(server_->pid(), idle_, 10s), idle_);
  ExpectNoLogLinesSinceSetUp();
  EXPECT_TRUE(server_->Running());
}

// A head over the limit whose client goes on sending header lines, and then
// a request: the 431 comes, the request is not answered, and once the client
// has gone silent the server closes the connection on its own.
TEST_F(Connection, AnOversizedHeadStillBeingSentGetsItsRefusal) {
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  std::string head = "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; head.size() < (1u << 20); ++i)
    head += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  head += "\r\n" + kIconRequest;
  bool sent_all = true;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Much at once, so that the server has unread bytes when it refuses;
    // then in pieces, as a client over a network sends them.
    for (std::string_view p : Cut(head, {65536, 1500}))
      if (!(sent_all = e2e::SendAll(fd, p))) break;
    done = true;
  });

  std::string got;
  bool reset = false;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, size_t(n));
      continue;
    }
    reset = n < 0;
    break;
  }
  for (auto deadline = Clock::now() + 10s; !done && Clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  // A writer stuck on a server that stopped reading is let go.
  if (!done) ::shutdown(fd, SHUT_RDWR);
  writer.join();
  EXPECT_EQ(e2e::MaskDate(got), k431);
  // Which of the two sides learns of a reset first is a race: the reader
  // may see only an end, the writer a failed send.
  EXPECT_FALSE(reset) << "the connection was reset";
  EXPECT_TRUE(sent_all) << "the server stopped taking the client's bytes";
  tcp_info info{};
  socklen_t len = sizeof info;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  EXPECT_EQ(info.tcpi_state, TCP_CLOSE_WAIT) << "the server's end came not as a plain end";

  // The client keeps its end open and sends nothing more.
  EXPECT_EQ(e2e::WaitForDescriptors(server_->pid(), idle_, 10s), idle_)
      << "the server kept the connection after the client went silent";
  ::close(fd);
  ExpectNoLogLinesSinceSetUp();
  EXPECT_TRUE(server_->Running());
}

}  // namespace
