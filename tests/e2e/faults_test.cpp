// Faults: clients that send garbage, stop half-way, overrun the limits, reset
// or leave in the middle of an answer; and a standard stream whose reader has
// gone. Each may end its own connection (or, for the stream, the process),
// never anyone else's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kIcon[] = "GET /favicon.ico HTTP/1.1\r\nHost: faults\r\n\r\n";
constexpr char kPage[] = "GET / HTTP/1.1\r\nHost: faults\r\n\r\n";
constexpr char kOk[] = "HTTP/1.1 200 OK\r\n";

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: faults\r\n\r\n";
}

// A well-behaved client on one keep-alive connection, asking for the icon.
class Bystander {
 public:
  Bystander() : fd_(e2e::Connect()) {}
  ~Bystander() {
    if (fd_ >= 0) ::close(fd_);
  }
  // One request on the kept connection and one on a fresh one, both served.
  void Check(const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(e2e::SendAll(fd_, kIcon));
    EXPECT_EQ(e2e::ReadAnswer(fd_, false, 3000).substr(0, 17), kOk);
    EXPECT_EQ(e2e::Exchange(kIcon).substr(0, 17), kOk);
  }

 private:
  int fd_;
};

// Sends what fits within `within`; the rest is dropped.
void SendSome(int fd, std::string_view bytes, std::chrono::milliseconds within) {
  auto deadline = Clock::now() + within;
  while (!bytes.empty() && Clock::now() < deadline) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else {
      return;  // the server has closed it
    }
  }
}

// Reads until `want` bytes are in, the peer closes or the time is up.
std::string ReadSome(int fd, size_t want, Clock::time_point deadline) {
  std::string got;
  char buf[16384];
  while (got.size() < want && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), MSG_DONTWAIT);
    if (n > 0)
      got.append(buf, size_t(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return got;
}

void Reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// What came back on each connection until the server closed it, all read
// side by side until `deadline`. A reset counts as a close.
struct Outcome {
  std::string got;
  bool closed = false;
};
std::vector<Outcome> ReadUntilClosed(const std::vector<int>& fds, Clock::time_point deadline) {
  std::vector<Outcome> out(fds.size());
  size_t open = fds.size();
  while (open > 0 && Clock::now() < deadline) {
    std::vector<pollfd> p;
    std::vector<size_t> which;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!out[i].closed) {
        p.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
    if (::poll(p.data(), p.size(), 50) <= 0) continue;
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k].revents == 0) continue;
      Outcome& o = out[which[k]];
      char buf[65536];
      ssize_t n = ::recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        o.got.append(buf, size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        o.closed = true;
        --open;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

enum class End {
  Wait,       // send, then wait: the server must act on what it has
  HalfClose,  // send, shut the sending side, then wait
  Leave,      // send and close without reading
  Reset,      // send and reset the connection
};

struct Fault {
  const char* name;
  std::string (*bytes)(std::mt19937& rng);
  End end;
  // Any answer must begin with this status line and hold `text` in its body
  // (and "Connection: close" when it is a refusal); with `must_answer`, an
  // answer has to come.
  const char* status = nullptr;
  const char* text = nullptr;
  bool must_answer = false;
};

size_t Uniform(std::mt19937& rng, size_t lo, size_t hi) {
  return std::uniform_int_distribution<size_t>(lo, hi)(rng);
}

std::string RandomBytes(std::mt19937& rng) {
  std::string s(Uniform(rng, 1, 6000), '\0');
  for (char& c : s) c = char(Uniform(rng, 0, 255));
  return s;
}

std::string TruncatedHead(std::mt19937& rng) {
  std::string full =
      "GET /favicon.ico HTTP/1.1\r\nHost: faults\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
  return full.substr(0, Uniform(rng, 1, full.size() - 1));
}

std::string OversizedHead(std::mt19937& rng) {
  std::string head = "GET / HTTP/1.1\r\nHost: faults\r\nX-Fill: ";
  size_t total = Uniform(rng, 4097, 12000);
  head.append(total - head.size() - 4, 'a');
  return head + "\r\n\r\n";
}

std::string OversizedLength(std::mt19937& rng) {
  return "POST / HTTP/1.1\r\nHost: faults\r\nContent-Length: " +
         std::to_string(4194305 + Uniform(rng, 0, 1) * Uniform(rng, 0, 1000000000)) + "\r\n\r\n";
}

std::string OversizedChunk(std::mt19937& rng) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx",
                size_t(4194305) + Uniform(rng, 0, 1) * Uniform(rng, 0, 65536));
  return std::string("POST / HTTP/1.1\r\nHost: faults\r\nTransfer-Encoding: chunked\r\n\r\n") +
         size + "\r\n";
}

std::string OversizedBodySent(std::mt19937& rng) {
  return "POST / HTTP/1.1\r\nHost: faults\r\nContent-Length: 4194305\r\n\r\n" +
         std::string(Uniform(rng, 1, 65536), 'b');
}

std::string WholeRequest(std::mt19937&) { return kIcon; }

std::string HeadThenPartOfBody(std::mt19937& rng) {
  return "POST / HTTP/1.1\r\nHost: faults\r\nContent-Length: 1000\r\n\r\n" +
         std::string(Uniform(rng, 0, 999), 'b');
}

const Fault kFaults[] = {
    {"random bytes, then half-close", RandomBytes, End::HalfClose},
    {"random bytes, then gone", RandomBytes, End::Leave},
    {"truncated head, then half-close", TruncatedHead, End::HalfClose,
     "HTTP/1.1 400 Bad Request\r\n", "error when reading request headers: ", true},
    {"truncated head, then gone", TruncatedHead, End::Leave},
    {"head over 4096 bytes", OversizedHead, End::Wait,
     "HTTP/1.1 431 Request Header Fields Too Large\r\n", "Request Header Fields Too Large"},
    {"declared length over 4 MiB", OversizedLength, End::Wait,
     "HTTP/1.1 413 Request Entity Too Large\r\n", "Request Entity Too Large", true},
    {"chunk over 4 MiB", OversizedChunk, End::Wait, "HTTP/1.1 413 Request Entity Too Large\r\n",
     "Request Entity Too Large", true},
    {"body over 4 MiB on its way", OversizedBodySent, End::Wait,
     "HTTP/1.1 413 Request Entity Too Large\r\n", "Request Entity Too Large"},
    {"body cut short, then half-close", HeadThenPartOfBody, End::HalfClose,
     "HTTP/1.1 400 Bad Request\r\n", "unexpected EOF", true},
    // Not a fault: the answer still goes out, then the connection closes.
    {"whole request, then half-close", WholeRequest, End::HalfClose, kOk, "</svg>", true},
    {"reset inside the head", TruncatedHead, End::Reset},
    {"reset inside the body", HeadThenPartOfBody, End::Reset},
};

void CheckOutcome(const Fault& f, const Outcome& o) {
  EXPECT_TRUE(o.closed) << "the server kept the connection open; it sent: " << o.got;
  if (o.got.empty()) {
    EXPECT_FALSE(f.must_answer) << "no answer";
    return;
  }
  EXPECT_TRUE(o.got.starts_with("HTTP/1.1 ")) << o.got;
  if (f.status == nullptr) return;
  EXPECT_TRUE(o.got.starts_with(f.status)) << o.got;
  size_t body = o.got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << o.got;
  if (f.status[9] == '4') {
    EXPECT_NE(o.got.substr(0, body).find("\r\nConnection: close"), std::string::npos) << o.got;
  }
  EXPECT_NE(o.got.find(f.text, body), std::string::npos) << o.got;
}

TEST(Faults, MisbehavingClientsEndOnlyTheirOwnConnections) {
  auto server = e2e::Server::WithLinks("- text: a\n  url: https://example.org/\n");
  Bystander bystander;
  bystander.Check("at the start");
  size_t idle = e2e::SettledDescriptors(server->pid());

  constexpr size_t kRounds = 4, kPerRound = 25;
  for (size_t round = 0; round < kRounds; ++round) {
    // A connection ends right behind its bytes, so that the server may see
    // both in one read, or later, once the server has taken the bytes.
    struct Client {
      int fd;
      const Fault* fault;
      unsigned seed;
      bool at_once;
      bool watched = false;
    };
    std::vector<Client> clients;
    auto end = [](Client& c) {
      switch (c.fault->end) {
        case End::Leave: ::close(c.fd); return;
        case End::Reset: Reset(c.fd); return;
        case End::HalfClose: ::shutdown(c.fd, SHUT_WR); break;
        case End::Wait: break;
      }
      c.watched = true;
    };
    for (size_t j = 0; j < kPerRound; ++j) {
      size_t n = round * kPerRound + j;
      Client c{-1, &kFaults[n % std::size(kFaults)], unsigned(20240506 + n),
               (n / std::size(kFaults)) % 2 == 0};
      std::mt19937 rng(c.seed);
      c.fd = e2e::Connect();
      ASSERT_GE(c.fd, 0);
      SendSome(c.fd, c.fault->bytes(rng), 2s);
      if (c.at_once) end(c);
      clients.push_back(c);
    }
    bystander.Check("while round " + std::to_string(round) + " is under way");
    for (Client& c : clients)
      if (!c.at_once) end(c);

    std::vector<int> watched;
    for (const Client& c : clients)
      if (c.watched) watched.push_back(c.fd);
    std::vector<Outcome> outcomes = ReadUntilClosed(watched, Clock::now() + 5s);
    size_t k = 0;
    for (const Client& c : clients) {
      if (!c.watched) continue;
      SCOPED_TRACE(std::string(c.fault->name) + (c.at_once ? " at once" : " later") + ", seed " +
                   std::to_string(c.seed));
      CheckOutcome(*c.fault, outcomes[k++]);
      ::close(c.fd);
    }
    bystander.Check("after round " + std::to_string(round));
  }

  EXPECT_EQ(e2e::WaitForDescriptors(server->pid(), idle, 5s), idle) << "descriptors left behind";
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(server->Stderr(), "");
}

// A client that goes away while its answer is still being written.
struct Departure {
  const char* name;
  std::string request;  // sent as far as the server takes it
  size_t read_first;    // bytes read before leaving
  const char* begins;   // what those bytes begin with, if anything
};

TEST(Faults, AClientLeavingMidAnswerEndsOnlyItsConnection) {
  std::string dir = e2e::TempDir();
  std::string big(8 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  e2e::WriteFile(dir + "/big.txt", big);
  std::string url = "file://" + dir + "/big.txt";
  auto server = e2e::Server::WithLinks(e2e::LinkFile({url}));
  Bystander bystander;
  bystander.Check("at the start");
  size_t idle = e2e::SettledDescriptors(server->pid());

  std::string icons, pages;
  for (int i = 0; i < 3000; ++i) icons += kIcon;
  for (int i = 0; i < 500; ++i) pages += kPage;
  const Departure cases[] = {
      {"a large file", Get(e2e::LinkPath(url)), 65536, kOk},
      {"pipelined icons left unread", icons, 0, nullptr},
      {"pipelined pages left unread", pages, 0, nullptr},
  };
  for (const Departure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
      int fd = e2e::Connect();
      ASSERT_GE(fd, 0);
      SendSome(fd, c.request, 250ms);
      fds.push_back(fd);
    }
    auto deadline = Clock::now() + 3s;
    for (int fd : fds) {
      std::string got = ReadSome(fd, c.read_first, deadline);
      if (c.begins != nullptr) {
        EXPECT_EQ(got.substr(0, std::strlen(c.begins)), c.begins);
      }
      ::close(fd);  // unread bytes make this a reset
    }
    bystander.Check("after the clients left");
  }
  EXPECT_EQ(e2e::WaitForDescriptors(server->pid(), idle, 5s), idle) << "descriptors left behind";
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(server->Stderr(), "");
}

// ---------------------------------------------------------------------------

// How the process ended, started with one standard stream a pipe that nobody
// reads; the other stream is collected.
struct BrokenStreamRun {
  int status = 0;
  std::string other;  // what the other stream carried
  bool ended = false;
};

// Starts the server in `dir` with `out` and `err` as its standard output
// and error, and SIGPIPE ignored or not as a starter may leave it.
pid_t StartWithStreams(const std::string& dir, int out, int err, bool sigpipe_ignored,
                       const std::vector<std::string>& args) {
  std::string bin = e2e::ServerBinary();
  std::vector<std::string> argv_s{bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s{"PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env_s.push_back(std::string(name) + "=" + v);
  std::vector<char*> argv, envp;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::signal(SIGPIPE, sigpipe_ignored ? SIG_IGN : SIG_DFL);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::signal(SIGPIPE, SIG_IGN);  // as the test process runs otherwise
  return pid;
}

// Waits up to 10 s for the process to end; kills it after that.
bool WaitEnded(pid_t pid, int& status) {
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

BrokenStreamRun RunWithBrokenStream(int broken, bool sigpipe_ignored,
                                    const std::vector<std::string>& args) {
  int dead[2], other[2];
  if (::pipe2(dead, O_CLOEXEC) != 0 || ::pipe2(other, O_CLOEXEC) != 0) return {};
  ::close(dead[0]);  // no reader, ever
  pid_t pid = broken == 1 ? StartWithStreams(e2e::TempDir(), dead[1], other[1], sigpipe_ignored, args)
                          : StartWithStreams(e2e::TempDir(), other[1], dead[1], sigpipe_ignored, args);
  ::close(dead[1]);
  ::close(other[1]);
  BrokenStreamRun run;
  run.ended = WaitEnded(pid, run.status);
  ::fcntl(other[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(other[0], buf, sizeof buf)) > 0) run.other.append(buf, size_t(n));
  ::close(other[0]);
  return run;
}

TEST(BrokenPipe, AStreamWithoutReaderEndsTheProcessAtItsFirstWrite) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/links.yml", "- text: a\n  url: https://example.org/\n");
  struct Case {
    const char* name;
    int broken;  // the stream without reader
    std::vector<std::string> args;
  };
  const Case cases[] = {
      // The banner is the first write to stdout.
      {"stdout, at the banner", 1, {"-linkfile", dir + "/links.yml"}},
      // A link file that is missing makes the fatal line the first write.
      {"stderr, at the fatal line", 2, {"-linkfile", dir + "/missing.yml"}},
      // The usage, asked for or after a command-line error, would end the
      // process with 0 or 2.
      {"stderr, at the usage", 2, {"-h"}},
      {"stderr, at a command-line error", 2, {"-nosuch"}},
  };
  for (const Case& c : cases) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ignored ? ", started with SIGPIPE ignored" : ""));
      BrokenStreamRun run = RunWithBrokenStream(c.broken, ignored, c.args);
      ASSERT_TRUE(run.ended) << "still running after 10 s";
      EXPECT_TRUE(WIFSIGNALED(run.status)) << "exit status " << WEXITSTATUS(run.status);
      if (WIFSIGNALED(run.status)) {
        EXPECT_EQ(WTERMSIG(run.status), SIGPIPE);
      }
      EXPECT_EQ(run.other, "");
      EXPECT_EQ(e2e::Connect(), -1) << "the port is still open";
    }
  }
}

// Standard output whose reader leaves once serving has begun: the next
// request's log line, written on a serving thread of a process that ignores
// SIGPIPE for its sockets, ends it by that signal all the same.
TEST(BrokenPipe, ARequestLogLineToAPipeWithoutReaderEndsTheProcess) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/links.yml", "- text: a\n  url: https://example.org/\n");
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "started with SIGPIPE ignored" : "started with SIGPIPE default");
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t pid = StartWithStreams(dir, out[1], err[1], ignored, {"-linkfile", dir + "/links.yml"});
    ::close(out[1]);
    ::close(err[1]);
    int fd = -1;
    for (auto deadline = Clock::now() + 10s; fd < 0 && Clock::now() < deadline;) {
      fd = e2e::Connect();
      if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fd, 0) << "the port never opened";
    // Answered, so the banner and the first log line are written.
    ASSERT_TRUE(e2e::SendAll(fd, kIcon));
    EXPECT_EQ(e2e::ReadAnswer(fd).substr(0, std::strlen(kOk)), kOk);
    ::close(out[0]);
    ASSERT_TRUE(e2e::SendAll(fd, kIcon));
    EXPECT_EQ(e2e::ReadAnswer(fd, false, 2000), "") << "answered after its log line failed";
    ::close(fd);
    int status = 0;
    ASSERT_TRUE(WaitEnded(pid, status)) << "still running after 10 s";
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    }
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    EXPECT_LE(::read(err[0], buf, sizeof buf), 0) << "stderr carried something";
    ::close(err[0]);
  }
}

}  // namespace
