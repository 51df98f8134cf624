/*
 * Runs the server binary as a child process and speaks HTTP to it on loopback port 3333 for
 * end-to-end tests. main() first moves this whole test process into a private network namespace
 * with loopback raised, so every server started later and every Connect share that namespace.
 * Server::Start forks the binary with stdout on a pipe or pseudo-terminal and stderr on a pipe; a
 * reader thread drains both under mutex_ into out_text_ and err_text_, which Stdout, Stderr and
 * Wait also pull from, and Running reaps the child once and records its Exit. The free functions
 * connect, send, read one answer by its Content-Length, and count a process's descriptors through
 * /proc.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so callers can hand the result to poll and test it against zero.
long MsLeft(Clock::time_point deadline) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return d < 0 ? 0 : long(d);
}

// A function-local static, built on first use by TempDir.
std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveTempDirs() {
  for (const std::string& d : TempDirs()) {
    std::error_code ec;
    // The error_code form: a folder already gone or not removable is skipped instead of throwing
    // during exit.
    std::filesystem::remove_all(d, ec);
  }
}

// Reads what is available on `fd` into `out` until `timeout_ms` passes with
// nothing new, or the descriptor closes. Returns false once it is closed.
bool ReadAvailable(int fd, std::string& out, int timeout_ms) {
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  // A timeout and a poll failure alike count as still open.
  if (r <= 0) return true;
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, size_t(n));
    return true;
  }
  // EAGAIN and EINTR mean nothing to read just now; a zero read or any other error means the
  // descriptor is closed.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  return false;
}

// Any failure ends the whole test process, since no test can run without the namespace.
void WriteProcFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Root gets a network namespace of its own. Anyone else gets it inside a user
// namespace, which allows setting it up without root; there the user keeps
// its own ids, so that files keep their owners and the server, started
// under those ids, holds no privilege that the user lacks outside.
void EnterPrivateNetwork() {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  int flags = uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET;
  if (::unshare(flags) != 0) {
    std::perror(uid == 0 ? "unshare(CLONE_NEWNET)" : "unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    std::exit(1);
  }
  if (uid != 0) {
    WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    // The kernel refuses a gid_map from an unprivileged process until setgroups is denied, so this
    // write sits between the two maps.
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    std::perror("SIOCGIFFLAGS");
    std::exit(1);
  }
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
    std::perror("SIOCSIFFLAGS");
    std::exit(1);
  }
  ::close(s);
}

}  // namespace

std::string ServerBinary() {
  // LINKPAGE_BIN, when set, wins over the path compiled in.
  if (const char* bin = std::getenv("LINKPAGE_BIN")) return bin;
  return LP_SERVER_BIN;
}

std::string TempDir() {
  char tmpl[] = "/tmp/linkpage-e2e-XXXXXX";
  char* d = ::mkdtemp(tmpl);
  if (d == nullptr) throw std::runtime_error("mkdtemp failed");
  ::chmod(d, 0755);
  // The cleanup is registered once, with the first folder.
  if (TempDirs().empty()) std::atexit(RemoveTempDirs);
  TempDirs().push_back(d);
  return d;
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), std::streamsize(content.size()));
}

// Each URL goes between double quotes with a backslash before a quote or backslash, so a"b is
// written as "a\"b".
std::string LinkFile(const std::vector<std::string>& urls) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string yaml;
  for (size_t i = 0; i < urls.size(); ++i) {
    yaml += "- text: \"link " + std::to_string(i) + "\"\n  url: \"";
    for (unsigned char c : urls[i]) {
      if (c == '"' || c == '\\') {
        yaml += '\\';
        yaml += char(c);
      } else if (c < 0x20 || c == 0x7F) {
        yaml += "\\x";
        yaml += kHex[c >> 4];
        yaml += kHex[c & 15];
      } else {
        yaml += char(c);
      }
    }
    yaml += "\"\n";
  }
  return yaml;
}

std::unique_ptr<Server> Server::Start(const Options& o) {
  auto s = std::unique_ptr<Server>(new Server);
  s->dir_ = o.cwd.empty() ? TempDir() : o.cwd;
  int out[2], err[2];
  int master = -1;
  if (o.stdout_pty) {
    // Close-on-exec, so that the server holds only the terminal's own end.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    // Raw mode, so the bytes arrive exactly as written.
    termios t{};
    // The harness keeps the terminal's other end open until the server has
    // ended: a master whose terminal nobody holds reads as closed.
    s->pty_slave_ = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::tcgetattr(s->pty_slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(s->pty_slave_, TCSANOW, &t);
    // -1 marks that there is no pipe write end, so the parent skips closing one.
    out[0] = master;
    out[1] = -1;
  } else if (::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::string bin = ServerBinary();
  // argv0 only changes what the server sees as argument zero; execve always runs bin.
  std::vector<std::string> argv_s{o.argv0.empty() ? bin : o.argv0};
  for (const std::string& a : o.args) argv_s.push_back(a);
  // The environment is built from nothing: the server sees PATH, any sanitizer settings and o.env,
  // never the test's own variables.
  std::vector<std::string> env_s{"PATH=/usr/bin:/bin"};
  // Sanitizer builds of the server keep the settings the suite runs with.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env_s.push_back(std::string(name) + "=" + v);
  for (const std::string& e : o.env) env_s.push_back(e);
  // These pointers point into argv_s and env_s, which outlive the execve; building them before
  // fork keeps the child from allocating.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (master >= 0) {
      ::dup2(s->pty_slave_, 1);
    } else {
      ::dup2(out[1], 1);
    }
    ::dup2(err[1], 2);
    // stdin is always /dev/null opened read-only, unless 0 is in o.closed and is closed below.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // The server holds only what it opens itself: descriptors that the test
    // run inherited from its own parent would skew every count of them.
    ::close_range(3, ~0U, 0);
    // Closing after the dup2 calls leaves that descriptor number free at exec; for 1 or 2 the
    // child then holds no write end of that pipe, so the harness sees the stream end at once.
    for (int fd : o.closed) ::close(fd);
    // Exit codes 120, 121, 122 and 127 tell which step in the child failed before exec; they reach
    // Exit::code.
    if (::chdir(s->dir_.c_str()) != 0) ::_exit(120);
    // A value of 0 or less keeps the limit the child inherited.
    auto limit = [](auto resource, long value) {
      rlimit lim{rlim_t(value), rlim_t(value)};
      if (value > 0 && ::setrlimit(resource, &lim) != 0) ::_exit(121);
    };
    limit(RLIMIT_NOFILE, o.nofile);
    limit(RLIMIT_NPROC, o.nproc);
    limit(RLIMIT_AS, o.address_space);
    limit(RLIMIT_STACK, o.stack);
    // The group id is set to the same number as the user id; setgroups and setgid come before
    // setuid, which gives up the right to change them.
    if (o.uid > 0 && (::setgroups(0, nullptr) != 0 || ::setgid(o.uid) != 0 || ::setuid(o.uid) != 0))
      ::_exit(122);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  s->pid_ = pid;
  // The parent drops its write ends so that the streams end once the child and anything it started
  // have closed theirs.
  if (out[1] >= 0) ::close(out[1]);
  ::close(err[1]);
  s->out_ = out[0];
  s->err_ = err[0];
  ::fcntl(s->out_, F_SETFL, O_NONBLOCK);
  ::fcntl(s->err_, F_SETFL, O_NONBLOCK);
  // The thread runs until both streams are closed; the destructor joins it before closing out_ and
  // err_.
  Server* raw = s.get();
  s->reader_ = std::thread([raw] { raw->ReadStreams(); });

  // Tries a connect every 5 ms for up to 10 s, and stops early once the child has ended; the
  // server is returned whether or not it ever listened.
  if (o.wait_listening) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      int fd = Connect();
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      if (!s->Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return s;
}

std::unique_ptr<Server> Server::WithLinks(std::string_view yaml, Options o) {
  std::string dir = TempDir();
  WriteFile(dir + "/links.yml", yaml);
  // The link file's argument comes before the caller's own arguments, and its folder becomes the
  // working folder unless cwd is given.
  std::vector<std::string> args{"-linkfile", dir + "/links.yml"};
  for (const std::string& a : o.args) args.push_back(a);
  o.args = args;
  if (o.cwd.empty()) o.cwd = dir;
  return Start(o);
}

Server::~Server() {
  // A child not yet reaped is killed and waited for, so no server outlives its Server.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  // Closed before joining: with the child dead and this end gone, the master reads EIO, the reader
  // sees stdout end, and the join can return.
  if (pty_slave_ >= 0) ::close(pty_slave_);
  pty_slave_ = -1;
  StopReading();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// Takes what both streams hold now, without waiting. Called under mutex_.
void Server::PullLocked() {
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    int fd = i == 0 ? out_ : err_;
    bool& open = i == 0 ? out_open_ : err_open_;
    // The descriptors are non-blocking, so this reads until EAGAIN instead of waiting.
    while (open) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out_text_ : err_text_).append(buf, size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // EOF, or EIO on a pseudo-terminal whose last writer is gone.
        if (n == 0 || errno != EAGAIN) open = false;
        break;
      }
    }
  }
  // streams_closed_ is what ends ReadStreams and the collecting loop in Wait.
  if (!out_open_ && !err_open_) streams_closed_ = true;
}

void Server::ReadStreams() {
  for (;;) {
    pollfd p[2];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (streams_closed_) return;
      // A negative descriptor makes poll skip a stream that has already ended.
      p[0] = {out_open_ ? out_ : -1, POLLIN, 0};
      p[1] = {err_open_ ? err_ : -1, POLLIN, 0};
    }
    ::poll(p, 2, 100);
    // poll's result is not checked: after data, a close or the 100 ms timeout alike it pulls
    // without blocking.
    std::lock_guard<std::mutex> lock(mutex_);
    PullLocked();
  }
}

void Server::StopReading() {
  // Returns only after ReadStreams has seen both streams end.
  if (reader_.joinable()) reader_.join();
}

std::string Server::Stdout() {
  std::lock_guard<std::mutex> lock(mutex_);
  PullLocked();
  return out_text_;
}

std::string Server::Stderr() {
  std::lock_guard<std::mutex> lock(mutex_);
  PullLocked();
  return err_text_;
}

bool Server::Running() {
  // waitpid reports a child only once, so its status is kept in exit_ and reaped_ after the first
  // time.
  if (reaped_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // With the harness's end of the slave gone, the master can read EIO and the stdout stream can
    // end.
    if (pty_slave_ >= 0) ::close(pty_slave_);
    pty_slave_ = -1;
    exit_.exited = WIFEXITED(st);
    // code is -1 for a process ended by a signal, and signal is 0 for one that exited.
    exit_.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    exit_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return false;
  }
  return true;
}

Exit Server::Wait(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Running() && MsLeft(deadline) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!Running()) {
    // The streams end with the process: everything it wrote is in.
    auto end = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        PullLocked();
        if (streams_closed_) break;
      }
      if (MsLeft(end) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // When the time ran out with the process still running, exit_ keeps its defaults: not exited,
  // code -1, signal 0.
  return exit_;
}

void Server::Kill(int sig) { ::kill(pid_, sig); }

void Server::HangUpTerminal() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only for a terminal stdout, and only once: out_ is -1 after the first call.
  if (pty_slave_ < 0 || out_ < 0) return;
  // Pulls first, so nothing the server wrote before the hang-up is lost.
  PullLocked();
  ::close(out_);
  out_ = -1;
  out_open_ = false;
  if (!err_open_) streams_closed_ = true;
}

std::string Server::WaitStdoutLines(size_t n, int timeout_ms) {
  auto count = [](const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); };
  // The target counts from the lines present now, not from the start of the output.
  size_t want = count(Stdout()) + n;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string out = Stdout();
  while (count(out) < want && MsLeft(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out = Stdout();
  }
  return out;
}

namespace {

// receive_buffer 0: the system's own.
int ConnectTo(bool ipv6, int receive_buffer) {
  // Close-on-exec, so a server forked later never inherits a test's connection.
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(3333);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3333);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int Connect(bool ipv6) { return ConnectTo(ipv6, 0); }
int ConnectWithReceiveBuffer(int bytes) { return ConnectTo(false, bytes); }

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A partial send loops on the bytes left; zero or an error other than EINTR gives up.
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::string ReadAnswer(int fd, bool head_request, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  // The length of the first complete answer in got, or -1. The head is lowercased so any spelling
  // of Content-Length matches, and 18 is the length of the searched "\r\ncontent-length: ". With
  // the empty line at index 40 the body starts at 44; with length 5 the answer is complete at 49
  // bytes.
  auto try_complete = [&]() -> long {
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return -1;
    size_t body = end + 4;
    if (head_request) return long(body);
    std::string head = got.substr(0, end);
    for (auto& c : head) c = char(std::tolower((unsigned char)c));
    size_t cl = head.find("\r\ncontent-length: ");
    size_t len = 0;
    // stoul reads the leading digits and stops at the line's end.
    if (cl != std::string::npos) len = std::stoul(head.substr(cl + 18));
    if (got.size() >= body + len) return long(body + len);
    return -1;
  };
  // Read byte-wise exactness does not matter: answers after this one stay
  // in the socket, so read only as much as this answer needs.
  for (;;) {
    long done = try_complete();
    if (done >= 0) return got.substr(0, size_t(done));
    long left = MsLeft(deadline);
    if (left == 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) return {};
    char c[4096];
    // Peek, then take only what belongs to this answer.
    ssize_t n = ::recv(fd, c, sizeof c, MSG_PEEK);
    if (n <= 0) return {};
    std::string probe = got + std::string(c, size_t(n));
    std::swap(got, probe);
    long need = try_complete();
    std::swap(got, probe);
    // With 30 bytes held, 100 peeked and an answer 70 long, it takes 40 and leaves 60 for the next
    // read; with no complete answer in sight it takes all it peeked.
    size_t take = need >= 0 ? size_t(need) - got.size() : size_t(n);
    ssize_t m = ::recv(fd, c, take, 0);
    if (m <= 0) return {};
    got.append(c, size_t(m));
  }
}

std::string ReadUntilClose(int fd, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  while (MsLeft(deadline) > 0) {
    // ReadAvailable returns false at end of stream or on a read error, which ends the loop before
    // the deadline.
    if (!ReadAvailable(fd, got, int(MsLeft(deadline)))) break;
  }
  return got;
}

std::string ReadFor(int fd, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::string got;
  while (MsLeft(deadline) > 0) {
    if (!ReadAvailable(fd, got, int(MsLeft(deadline)))) break;
  }
  return got;
}

int SilentWriter(const std::string& fifo) {
  // A non-blocking open of the writing end fails while no reader exists, so a reader is opened
  // first; the writer stays open after the reader is closed.
  int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (r < 0) return -1;
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ::close(r);
  return w;
}

bool PeerClosed(int fd, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (MsLeft(deadline) > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(MsLeft(deadline))) <= 0) return false;
    char c[4096];
    ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n == 0) return true;
    // Any error other than EINTR and EAGAIN counts as closed, a reset included.
    if (n < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
  return false;
}

std::string Exchange(std::string_view request, bool head_request) {
  int fd = Connect();
  // Unlike the empty string of a missing answer, this tells callers the connection itself failed.
  if (fd < 0) return "<connect failed>";
  SendAll(fd, request);
  std::string got = ReadAnswer(fd, head_request);
  ::close(fd);
  return got;
}

long StatusKiB(pid_t pid, std::string_view field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  // Counts entries in /proc/PID/fd; an error stops the count, so a process that is gone gives 0.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

size_t SettledDescriptors(pid_t pid) {
  size_t last = OpenDescriptors(pid);
  int same = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(3);
       same < 5 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t now = OpenDescriptors(pid);
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

size_t WaitForDescriptors(pid_t pid, size_t idle, std::chrono::milliseconds within) {
  size_t now = OpenDescriptors(pid);
  // Samples every 20 ms until the count equals idle or the time is up.
  for (auto deadline = Clock::now() + within; now != idle && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = OpenDescriptors(pid);
  }
  return now;
}

std::string LinkPath(std::string_view url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  // Letters, digits and "-._~" stay; a space becomes '+'; every other byte becomes %XX in
  // uppercase, so "a b/c" gives "/a+b%2Fc".
  for (unsigned char c : url) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string MaskDate(std::string text) {
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT");
  // Only dates in the fixed RFC 1123 form with GMT are masked.
  return std::regex_replace(text, date, "Date: <date>");
}

}  // namespace e2e

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no namespace; running them does.
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
  // Entered before any test runs, so every server forked later and every connection share this
  // namespace.
  if (!listing) e2e::EnterPrivateNetwork();
  return RUN_ALL_TESTS();
}
