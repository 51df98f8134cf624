// Listed files as downloads, through the real server: every size comes back
// byte for byte under the same head; a download's memory does not grow with
// its file; a HEAD reads no body; and files that never end (a device) or keep
// their bytes back (a FIFO) cost nobody else anything. A server whose memory
// runs away is killed by the test before it can take the machine's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;
// A whole read doubles its buffer up to its bound, so it writes about twice
// the bound in all. ThreadSanitizer keeps four bytes of shadow for every byte
// the server writes, and they count as its resident memory: there, a bounded
// read weighs five times as much.
#ifdef __SANITIZE_THREAD__
constexpr uint64_t kShadowFactor = 5;
#else
constexpr uint64_t kShadowFactor = 1;
#endif

// ---------------------------------------------------------------------------
// Link files and the answers as they must look on the wire, Date masked.

std::string Request(std::string_view url, std::string_view method = "GET") {
  return std::string(method) + " " + e2e::LinkPath(url) + " HTTP/1.1\r\nHost: files\r\n\r\n";
}

// The head of a file answer. For HEAD, an empty file has no Content-Length.
std::string FileHead(std::string_view name, uint64_t size, bool head_request = false) {
  std::string a = "HTTP/1.1 200 OK\r\nDate: <date>\r\n";
  if (size > 0) a += "Content-Type: text/plain; charset=utf-8\r\n";
  if (size > 0 || !head_request) a += "Content-Length: " + std::to_string(size) + "\r\n";
  return a + "Content-Disposition: attachment; filename=" + std::string(name) + "\r\n\r\n";
}

std::string FileAnswer(std::string_view name, std::string_view body) {
  return FileHead(name, body.size()) + std::string(body);
}

std::string Failed(std::string_view text, bool head_request = false) {
  std::string a =
      "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nContent-Length: " +
      std::to_string(text.size()) + "\r\n\r\n";
  return head_request ? a : a + std::string(text);
}

// Compares long answers without printing megabytes: the sizes, the first
// difference and the bytes around it.
testing::AssertionResult Same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  size_t from = at > 80 ? at - 80 : 0;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << "; first difference at " << at
         << "\n got: ..." << testing::PrintToString(got.substr(from, 160)) << "\nwant: ..."
         << testing::PrintToString(want.substr(from, 160));
}

std::string Pattern(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// Connections.

long MsLeft(Clock::time_point deadline) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return d < 0 ? 0 : long(d);
}

// A keep-alive connection whose answers are read in order: bytes that came
// with one answer and belong to the next are kept for it.
class Conn {
 public:
  Conn() : fd_(e2e::Connect()) {}
  ~Conn() { Close(); }
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}
  Conn& operator=(Conn&&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes) { return e2e::SendAll(fd_, bytes); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends the connection with a reset instead of an orderly close.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

  // The next whole answer, Date masked; empty when it did not come in time.
  std::string Next(bool head_request = false, std::chrono::milliseconds within = 10s) {
    auto deadline = Clock::now() + within;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline)) return {};
    size_t need = end + 4;
    if (!head_request) need += BodyLength(buf_.substr(0, end + 4));
    while (buf_.size() < need)
      if (!Fill(deadline)) return {};
    std::string answer =
        e2e::MaskDate(buf_.substr(0, end + 4)) + buf_.substr(end + 4, need - end - 4);
    buf_.erase(0, need);
    return answer;
  }

  // The head of the next answer, Date masked; its body stays to be read.
  std::string Head(Clock::time_point deadline) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline)) return {};
    std::string head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    return e2e::MaskDate(head);
  }

  // Up to `max` body bytes: those kept from before, else one read. 0 when
  // the peer closed or nothing came in time.
  size_t Body(char* out, size_t max, Clock::time_point deadline) {
    if (!buf_.empty()) {
      size_t n = std::min(max, buf_.size());
      std::memcpy(out, buf_.data(), n);
      buf_.erase(0, n);
      return n;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(MsLeft(deadline))) <= 0) return 0;
    ssize_t n = ::recv(fd_, out, max, 0);
    return n > 0 ? size_t(n) : 0;
  }

  // What follows the bytes read so far: "end" for an orderly end of the
  // stream, "bytes" for more of them, else the failure or "nothing in time".
  std::string After(Clock::time_point deadline) {
    if (!buf_.empty()) return "bytes";
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(MsLeft(deadline))) <= 0) return "nothing in time";
    char b[4096];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n == 0) return "end";
    return n > 0 ? "bytes" : std::strerror(errno);
  }

  static uint64_t BodyLength(const std::string& head) {
    size_t at = head.find("\r\nContent-Length: ");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 18, 20));
  }

 private:
  bool Fill(Clock::time_point deadline) {
    char chunk[256 * 1024];
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(MsLeft(deadline))) <= 0) return false;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, size_t(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

// One whole answer on each connection, all read side by side until the
// deadline; an answer that did not come whole stays empty.
std::vector<std::string> AnswersOn(std::vector<Conn>& conns, Clock::time_point deadline) {
  std::vector<std::string> got(conns.size()), answers(conns.size());
  std::vector<bool> over(conns.size(), false);
  size_t open = conns.size();
  while (open > 0 && MsLeft(deadline) > 0) {
    std::vector<pollfd> p;
    std::vector<size_t> which;
    for (size_t i = 0; i < conns.size(); ++i)
      if (!over[i]) {
        p.push_back({conns[i].fd(), POLLIN, 0});
        which.push_back(i);
      }
    if (::poll(p.data(), p.size(), int(std::min(MsLeft(deadline), 50L))) <= 0) continue;
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k].revents == 0) continue;
      size_t i = which[k];
      char buf[65536];
      ssize_t n = ::recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got[i].append(buf, size_t(n));
      size_t end = got[i].find("\r\n\r\n");
      bool whole = end != std::string::npos &&
                   got[i].size() >= end + 4 + Conn::BodyLength(got[i].substr(0, end + 4));
      if (whole) answers[i] = e2e::MaskDate(got[i].substr(0, end + 4)) + got[i].substr(end + 4);
      if (whole || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        over[i] = true;
        --open;
      }
    }
  }
  return answers;
}

// How many of the connections have bytes waiting to be read.
size_t Readable(std::vector<Conn>& conns) {
  std::vector<pollfd> p;
  for (Conn& c : conns) p.push_back({c.fd(), POLLIN, 0});
  ::poll(p.data(), p.size(), 0);
  return size_t(std::count_if(p.begin(), p.end(), [](const pollfd& q) { return q.revents != 0; }));
}

// One answer on as many connections as the server has event loops (one per
// usable core, each taking the next connection), so that every loop has
// started before the server's idle state is measured.
void WarmUp(const std::string& url, std::string_view name, std::string_view body) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  std::vector<Conn> conns(size_t(CPU_COUNT(&cpus)));
  for (Conn& c : conns) ASSERT_TRUE(c.ok() && c.Send(Request(url)));
  for (Conn& c : conns) ASSERT_EQ(c.Next(), FileAnswer(name, body));
}

// ---------------------------------------------------------------------------
// The server's resident memory, from /proc/PID/status.

using e2e::StatusKiB;

// Watches the server's peak resident memory (VmHWM, started afresh from the
// resident memory at idle) while a test runs. Past `ceiling` above idle the
// server is killed at once: a fault then fails the test instead of taking
// the machine's memory from everyone else on it.
class MemoryWatch {
 public:
  MemoryWatch(pid_t pid, uint64_t ceiling) : pid_(pid), ceiling_kib_(long(ceiling >> 10)) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    idle_kib_ = StatusKiB(pid, "VmRSS");
    thread_ = std::thread([this] {
      while (!stop_) {
        Sample();
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~MemoryWatch() { Stop(); }

  // The peak growth over idle, in KiB, up to now.
  long GrowthKiB() {
    Sample();
    return peak_kib_;
  }
  bool killed() const { return killed_; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Sample() {
    if (killed_) return;
    long hwm = StatusKiB(pid_, "VmHWM");
    if (hwm < 0) return;  // gone
    long grown = hwm - idle_kib_;
    long seen = peak_kib_;
    while (grown > seen && !peak_kib_.compare_exchange_weak(seen, grown)) {
    }
    if (grown > ceiling_kib_ && !killed_.exchange(true)) ::kill(pid_, SIGKILL);
  }

  pid_t pid_;
  long ceiling_kib_;
  long idle_kib_ = 0;
  std::atomic<long> peak_kib_{0};
  std::atomic<bool> killed_{false}, stop_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// Sparse files: zeros everywhere but at a few marked bytes, so that a
// gigabyte costs no disk and still shows a byte out of place.

struct Marker {
  uint64_t at;
  char byte;
};

std::vector<Marker> MarkersFor(uint64_t size) {
  std::vector<uint64_t> at = {
      0,    1,        4095,         4096,     65535,           65536,        65537,    kMiB - 1,
      kMiB, kMiB + 1, size / 3 + 7, size / 2, size - kMiB - 1, size - 65536, size - 2, size - 1};
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<Marker> m;
  for (size_t i = 0; i < at.size(); ++i) m.push_back({at[i], char('A' + i)});
  return m;
}

void MakeSparse(const std::string& path, uint64_t size, const std::vector<Marker>& markers) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  for (const Marker& m : markers) ASSERT_EQ(::pwrite(fd, &m.byte, 1, off_t(m.at)), 1);
  ::close(fd);
}

// Reads a sparse file's download from its connection and checks each byte
// as it comes, so that a gigabyte is never held by the test either.
class SparseDownload {
 public:
  SparseDownload(Conn& c, const std::vector<Marker>& markers) : c_(c), markers_(markers) {}

  // Reads the head, once, and then the body up to byte `until` or its end,
  // `chunk` bytes at a time with `pause` after each. False when the bytes
  // stopped coming before that.
  bool ReadTo(uint64_t until, Clock::time_point deadline, size_t chunk = kMiB,
              std::chrono::milliseconds pause = 0ms) {
    if (!have_head_) {
      head_ = c_.Head(deadline);
      if (head_.empty()) return false;
      have_head_ = true;
      length_ = Conn::BodyLength(head_);
    }
    until = std::min(until, length_);
    std::vector<char> buf(chunk);
    while (done_ < until) {
      size_t n = c_.Body(buf.data(), size_t(std::min<uint64_t>(chunk, until - done_)), deadline);
      if (n == 0) return false;
      Check(buf.data(), n);
      done_ += n;
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return true;
  }

  const std::string& head() const { return head_; }
  uint64_t done() const { return done_; }
  // The offset of the first byte that was not the file's, or -1.
  int64_t wrong() const { return wrong_; }

 private:
  void Check(const char* data, size_t n) {
    static const char kZeros[65536] = {};
    for (size_t i = 0; i < n && wrong_ < 0;) {
      uint64_t at = done_ + i;
      while (next_ < markers_.size() && markers_[next_].at < at) ++next_;
      if (next_ < markers_.size() && markers_[next_].at == at) {
        if (data[i] != markers_[next_].byte) wrong_ = int64_t(at);
        ++i;
        continue;
      }
      uint64_t zeros_end = next_ < markers_.size() ? markers_[next_].at : UINT64_MAX;
      size_t run = size_t(std::min<uint64_t>({n - i, zeros_end - at, sizeof kZeros}));
      if (std::memcmp(data + i, kZeros, run) != 0) {
        size_t k = 0;
        while (data[i + k] == 0) ++k;
        wrong_ = int64_t(at + k);
      }
      i += run;
    }
  }

  Conn& c_;
  const std::vector<Marker>& markers_;
  std::string head_;
  bool have_head_ = false;
  uint64_t length_ = 0, done_ = 0;
  size_t next_ = 0;
  int64_t wrong_ = -1;
};

// ---------------------------------------------------------------------------
// Regular files.

TEST(FileDownload, EverySizeComesBackWholeUnderTheSameHead) {
  std::string dir = e2e::TempDir();
  struct File {
    std::string name;      // on disk
    std::string url_name;  // as written in the URL
    std::string shown;     // in Content-Disposition
    std::string bytes;
  };
  std::vector<File> files;
  // Sizes at and around every power of two that a chunk of the body could
  // be, from 4 KiB to 1 MiB; 0 and 1 byte.
  std::vector<size_t> sizes = {0, 1};
  for (size_t p = 4096; p <= kMiB; p *= 2)
    for (size_t s : {p - 1, p, p + 1}) sizes.push_back(s);
  for (size_t s : sizes) {
    std::string name = "f" + std::to_string(s);
    files.push_back({name, name, name, Pattern(s, unsigned(s))});
  }
  // A space and a line feed in the name, and a "%0A" that is not a line feed.
  files.push_back({"a b\nc.txt", "a%20b%0Ac.txt", "a b c.txt", Pattern(65537, 1)});
  files.push_back({"x%0A y", "x%250A%20y", "x%0A y", Pattern(3, 2)});
  std::vector<std::string> urls;
  for (const File& f : files) {
    e2e::WriteFile(dir + "/" + f.name, f.bytes);
    urls.push_back("file://" + dir + "/" + f.url_name);
  }
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));

  Conn c;
  ASSERT_TRUE(c.ok());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    ASSERT_TRUE(c.Send(Request(urls[i])));
    EXPECT_TRUE(Same(c.Next(), FileAnswer(files[i].shown, files[i].bytes)));
    ASSERT_TRUE(c.Send(Request(urls[i], "HEAD")));
    EXPECT_EQ(c.Next(true), FileHead(files[i].shown, files[i].bytes.size(), true));
  }

  // All of them pipelined on one connection, HEAD and GET in turn: every
  // body ends where the next answer's head begins.
  Conn piped;
  ASSERT_TRUE(piped.ok());
  std::string batch;
  for (const std::string& u : urls) batch += Request(u, "HEAD") + Request(u);
  ASSERT_TRUE(piped.Send(batch));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("pipelined " + urls[i]);
    EXPECT_EQ(piped.Next(true), FileHead(files[i].shown, files[i].bytes.size(), true));
    EXPECT_TRUE(Same(piped.Next(), FileAnswer(files[i].shown, files[i].bytes)));
  }
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

TEST(FileDownload, SlowReadersOfAGigabyteCostTheServerLittleMemory) {
  std::string dir = e2e::TempDir();
  std::string path = dir + "/sparse";
  std::vector<Marker> markers = MarkersFor(kGiB);
  ASSERT_NO_FATAL_FAILURE(MakeSparse(path, kGiB, markers));
  std::string url = "file://" + path;
  e2e::WriteFile(dir + "/small", "small\n");
  std::string small = "file://" + dir + "/small";
  auto s = e2e::Server::WithLinks(e2e::LinkFile({url, small}));
  ASSERT_NO_FATAL_FAILURE(WarmUp(small, "small", "small\n"));
  size_t idle_fds = e2e::SettledDescriptors(s->pid());

  constexpr uint64_t kBudget = 64 * kMiB;
  constexpr int kClients = 8;
  MemoryWatch memory(s->pid(), kBudget);
  auto deadline = Clock::now() + 100s;
  struct Result {
    std::string head;
    uint64_t done = 0;
    int64_t wrong = -1;
  };
  std::vector<Result> results(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      Conn c;
      if (!c.ok() || !c.Send(Request(url))) return;
      SparseDownload d(c, markers);
      // Slowly at first, 4 KiB every 10 ms, while every download is under
      // way at once; then as fast as the bytes come.
      if (d.ReadTo(512 * 1024, deadline, 4096, 10ms)) d.ReadTo(UINT64_MAX, deadline);
      results[size_t(i)] = {d.head(), d.done(), d.wrong()};
    });
  }
  for (std::thread& t : clients) t.join();
  long grown = memory.GrowthKiB();
  memory.Stop();

  ASSERT_FALSE(memory.killed()) << "killed: its resident memory grew past " << (kBudget >> 20)
                                << " MiB over idle during the downloads";
  EXPECT_LE(grown, long(kBudget >> 10)) << "KiB of resident memory over idle";
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(results[size_t(i)].head, FileHead("sparse", kGiB));
    EXPECT_EQ(results[size_t(i)].done, kGiB) << "body bytes that came";
    EXPECT_EQ(results[size_t(i)].wrong, -1) << "offset of the first wrong byte";
  }
  EXPECT_EQ(e2e::WaitForDescriptors(s->pid(), idle_fds, 5s), idle_fds) << "descriptors left behind";
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

TEST(FileDownload, HeadOfAGigabyteComesAtOnceAndReadsNoBody) {
  std::string dir = e2e::TempDir();
  std::string path = dir + "/sparse";
  ASSERT_NO_FATAL_FAILURE(MakeSparse(path, kGiB, MarkersFor(kGiB)));
  std::string url = "file://" + path;
  e2e::WriteFile(dir + "/small", "small\n");
  std::string small = "file://" + dir + "/small";
  auto s = e2e::Server::WithLinks(e2e::LinkFile({url, small}));
  Conn c;
  ASSERT_TRUE(c.ok() && c.Send(Request(small)));
  ASSERT_EQ(c.Next(), FileAnswer("small", "small\n"));

  constexpr uint64_t kBudget = 64 * kMiB;
  MemoryWatch memory(s->pid(), kBudget);
  auto start = Clock::now();
  ASSERT_TRUE(c.Send(Request(url, "HEAD")));
  // A generous bound only against a busy machine: the head needs no byte
  // of the file.
  std::string head = c.Next(true, 2s);
  auto took = Clock::now() - start;
  long grown = memory.GrowthKiB();
  memory.Stop();
  ASSERT_FALSE(memory.killed()) << "killed: its resident memory grew past " << (kBudget >> 20)
                                << " MiB over idle for a HEAD";
  EXPECT_LE(grown, long(kBudget >> 10)) << "KiB of resident memory over idle for a HEAD";
  EXPECT_EQ(head, FileHead("sparse", kGiB, true));
  EXPECT_LT(took, 2s);
  // Nothing of the body followed the head on the connection.
  ASSERT_TRUE(c.Send(Request(small)));
  EXPECT_EQ(c.Next(), FileAnswer("small", "small\n"));
}

TEST(FileDownload, AClientResettingMidDownloadEndsOnlyItsOwnConnection) {
  std::string dir = e2e::TempDir();
  constexpr uint64_t kSize = 256 * kMiB;
  std::string path = dir + "/sparse";
  std::vector<Marker> markers = MarkersFor(kSize);
  ASSERT_NO_FATAL_FAILURE(MakeSparse(path, kSize, markers));
  std::string url = "file://" + path;
  e2e::WriteFile(dir + "/small", "small\n");
  std::string small = "file://" + dir + "/small";
  auto s = e2e::Server::WithLinks(e2e::LinkFile({url, small}));
  ASSERT_NO_FATAL_FAILURE(WarmUp(small, "small", "small\n"));
  size_t idle = e2e::SettledDescriptors(s->pid());
  auto deadline = Clock::now() + 60s;

  // A download of the same file stays under way throughout.
  Conn bystander;
  ASSERT_TRUE(bystander.ok() && bystander.Send(Request(url)));
  SparseDownload ongoing(bystander, markers);
  ASSERT_TRUE(ongoing.ReadTo(kMiB, deadline, 65536));

  struct Leave {
    const char* when;
    uint64_t read_first;  // body bytes read before the reset
  };
  const Leave cases[] = {
      {"right after asking", 0},
      {"after the head and a little", 1},
      {"after 1 MiB", kMiB},
      {"after 64 MiB", 64 * kMiB},
  };
  for (const Leave& l : cases) {
    SCOPED_TRACE(l.when);
    Conn c;
    ASSERT_TRUE(c.ok() && c.Send(Request(url)));
    if (l.read_first > 0) {
      SparseDownload d(c, markers);
      EXPECT_TRUE(d.ReadTo(l.read_first, deadline));
      EXPECT_EQ(d.head(), FileHead("sparse", kSize));
      EXPECT_EQ(d.wrong(), -1);
    }
    c.Reset();
    Conn other;
    ASSERT_TRUE(other.ok() && other.Send(Request(small)));
    EXPECT_EQ(other.Next(false, 5s), FileAnswer("small", "small\n"));
  }

  EXPECT_TRUE(ongoing.ReadTo(UINT64_MAX, deadline));
  EXPECT_EQ(ongoing.head(), FileHead("sparse", kSize));
  EXPECT_EQ(ongoing.done(), kSize);
  EXPECT_EQ(ongoing.wrong(), -1);
  ASSERT_TRUE(bystander.Send(Request(small)));
  EXPECT_EQ(bystander.Next(), FileAnswer("small", "small\n"));
  bystander.Close();
  EXPECT_EQ(e2e::WaitForDescriptors(s->pid(), idle, 5s), idle) << "descriptors left behind";
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// A sparse file and a small one, both listed, and the server serving them.
struct SparseAndSmall {
  std::string dir = e2e::TempDir();
  std::string path = dir + "/sparse";
  std::string url = "file://" + path;
  std::string small = "file://" + dir + "/small";
  std::vector<Marker> markers;
  std::unique_ptr<e2e::Server> server;

  void Start(uint64_t size) {
    markers = MarkersFor(size);
    ASSERT_NO_FATAL_FAILURE(MakeSparse(path, size, markers));
    e2e::WriteFile(dir + "/small", "small\n");
    server = e2e::Server::WithLinks(e2e::LinkFile({url, small}));
  }
};

// The request log lines on the server's stdout (the banner has no " | ").
size_t LogLineCount(const std::string& out) {
  size_t n = 0;
  for (size_t at = 0; (at = out.find(" | ", at)) != std::string::npos; ++n)
    at = out.find('\n', at);
  return n;
}

// How a server that ended tells of it, for a failed expectation.
std::string HowItEnded(e2e::Server& s) {
  e2e::Exit e = s.Wait(1000);
  return e.exited ? "exited with status " + std::to_string(e.code)
                  : "ended by signal " + std::to_string(e.signal);
}

// Many clients leave a download in each way a client leaves, 16 at a time
// with small windows, so that a reset often lands while one send call to
// them is under way. Each ends its own connection and nothing else.
TEST(FileDownload, ClientsLeavingMidDownloadInEveryWayEndOnlyTheirConnections) {
  SparseAndSmall f;
  ASSERT_NO_FATAL_FAILURE(f.Start(64 * kMiB));
  auto& s = f.server;
  const std::string& small = f.small;
  ASSERT_NO_FATAL_FAILURE(WarmUp(small, "small", "small\n"));
  size_t idle = e2e::SettledDescriptors(s->pid());

  enum Leave { kHalfCloseFirst, kReset, kPlainClose, kWays };
  constexpr size_t kClients = 240, kAtOnce = 16;
  const std::string request = Request(f.url);
  std::mt19937 rng(17);
  for (size_t batch = 0; batch < kClients / kAtOnce; ++batch) {
    struct Client {
      int fd;
      Leave how;
      size_t read_first;  // bytes of the answer read before leaving
    };
    std::vector<Client> clients;
    for (size_t i = 0; i < kAtOnce; ++i) {
      Client c{e2e::ConnectWithReceiveBuffer(4096), Leave((batch * kAtOnce + i) % kWays),
               size_t(1 + rng() % 65536)};
      ASSERT_GE(c.fd, 0) << "client " << batch * kAtOnce + i << "; the server "
                         << (s->Running() ? "runs" : HowItEnded(*s));
      ASSERT_TRUE(e2e::SendAll(c.fd, request));
      if (c.how == kHalfCloseFirst) ::shutdown(c.fd, SHUT_WR);
      clients.push_back(c);
    }
    auto deadline = Clock::now() + 10s;
    for (Client& c : clients) {
      char buf[65536];
      for (size_t got = 0; got < c.read_first;) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, int(MsLeft(deadline))) <= 0) break;
        ssize_t n = ::recv(c.fd, buf, std::min(sizeof buf, c.read_first - got), 0);
        if (n <= 0) break;
        got += size_t(n);
      }
      if (c.how == kReset) {
        linger l{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(c.fd);
    }
  }
  ASSERT_TRUE(s->Running()) << HowItEnded(*s);
  Conn other;
  ASSERT_TRUE(other.ok() && other.Send(Request(small)));
  EXPECT_EQ(other.Next(), FileAnswer("small", "small\n"));
  other.Close();
  EXPECT_EQ(e2e::WaitForDescriptors(s->pid(), idle, 10s), idle) << "descriptors left behind";
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// An answer after which the server closes, to a client that sent more bytes
// while it came: the client gets every byte of it and then the end of the
// stream, never a reset; what it sent more is neither answered nor logged.
TEST(FileDownload, AClosingAnswerReachesAClientThatSentMoreWhole) {
  constexpr uint64_t kSize = 64 * kMiB;
  SparseAndSmall f;
  ASSERT_NO_FATAL_FAILURE(f.Start(kSize));
  auto& s = f.server;
  const std::string target = e2e::LinkPath(f.url);
  auto deadline = Clock::now() + 90s;
  struct Case {
    const char* name;
    std::string request;
    std::string later;  // sent once the first MiB of the body is in
  };
  const Case cases[] = {
      {"HTTP/1.0", "GET " + target + " HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\n\r\n"},
      {"Connection: close", "GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n",
       "GET / HTTP/1.1\r\n\r\n"},
      // Read as chunked, the body ends at once; by its length it has 7
      // bytes more, which come late.
      {"a length with chunked",
       "POST " + target +
           " HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 12\r\n\r\n0\r\n\r\n",
       "1234567"},
  };
  size_t answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn;
    ASSERT_TRUE(conn.ok() && conn.Send(c.request));
    SparseDownload d(conn, f.markers);
    ASSERT_TRUE(d.ReadTo(kMiB, deadline));
    EXPECT_NE(d.head().find("\r\nConnection: close\r\n"), std::string::npos) << d.head();
    ASSERT_TRUE(conn.Send(c.later));
    EXPECT_TRUE(d.ReadTo(UINT64_MAX, deadline));
    EXPECT_EQ(d.done(), kSize);
    EXPECT_EQ(d.wrong(), -1);
    EXPECT_EQ(conn.After(deadline), "end");
    std::this_thread::sleep_for(200ms);  // time for a line that should not come
    ++answered;
    EXPECT_EQ(LogLineCount(s->Stdout()), answered) << s->Stdout();
  }
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// A regular file that sendfile refuses (a pseudo file, whose file system has
// no splice support) comes whole by reading, to a client with a wide window
// and to one with a small window that reads slowly.
TEST(FileDownload, AFileThatSendfileRefusesComesWholeByReading) {
  const std::string path = "/proc/config.gz";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    GTEST_SKIP() << path << " is absent (a kernel built without it): no file is known here "
                 << "that sendfile refuses";
  // Files up to 16 KiB are read whole and never meet sendfile.
  ASSERT_GT(st.st_size, 16 * 1024) << path << " is too small to take the sendfile path";
  const std::string want = FileAnswer("config.gz", ReadWhole(path));
  auto s = e2e::Server::WithLinks(e2e::LinkFile({"file://" + path}));
  Conn wide;
  ASSERT_TRUE(wide.ok() && wide.Send(Request("file://" + path)));
  EXPECT_TRUE(Same(wide.Next(), want));
  // The connection goes on after it.
  ASSERT_TRUE(wide.Send(Request("file://" + path)));
  EXPECT_TRUE(Same(wide.Next(), want));

  int narrow = e2e::ConnectWithReceiveBuffer(4096);
  ASSERT_GE(narrow, 0);
  ASSERT_TRUE(e2e::SendAll(narrow, Request("file://" + path)));
  std::string got;
  auto deadline = Clock::now() + 10s;
  while (got.size() < want.size() + 29 - 6 && MsLeft(deadline) > 0) {  // the Date unmasked
    pollfd p{narrow, POLLIN, 0};
    if (::poll(&p, 1, int(MsLeft(deadline))) <= 0) break;
    char buf[1024];
    ssize_t n = ::recv(narrow, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    std::this_thread::sleep_for(1ms);
  }
  ::close(narrow);
  EXPECT_TRUE(Same(e2e::MaskDate(got), want));
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// A file that changes under its download: the length on the wire is the
// size found at open. Grown, the answer ends there and the connection goes
// on; shrunk, the connection is closed once the file runs out, as nothing
// else can be said with the length sent.
TEST(FileDownload, AFileThatChangesUnderItsDownloadKeepsToItsLength) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/small", "small\n");
  std::string small = "file://" + dir + "/small";
  constexpr uint64_t kSize = 256 * kMiB;
  std::string path = dir + "/changing";
  std::string url = "file://" + path;
  auto s = e2e::Server::WithLinks(e2e::LinkFile({url, small}));
  auto deadline = Clock::now() + 60s;

  for (bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "grown" : "shrunk");
    std::vector<Marker> markers = MarkersFor(kSize);
    ASSERT_NO_FATAL_FAILURE(MakeSparse(path, kSize, markers));
    Conn c;
    ASSERT_TRUE(c.ok() && c.Send(Request(url)));
    SparseDownload d(c, markers);
    ASSERT_TRUE(d.ReadTo(kMiB, deadline));
    EXPECT_EQ(d.head(), FileHead("changing", kSize));
    ASSERT_EQ(::truncate(path.c_str(), off_t(grow ? 2 * kSize : 32 * kMiB)), 0);
    bool whole = d.ReadTo(UINT64_MAX, deadline);
    if (grow) {
      EXPECT_TRUE(whole);
      EXPECT_EQ(d.done(), kSize);
      EXPECT_EQ(d.wrong(), -1);
      ASSERT_TRUE(c.Send(Request(small)));
      EXPECT_EQ(c.Next(), FileAnswer("small", "small\n")) << "nothing beyond the length";
    } else {
      EXPECT_FALSE(whole);
      EXPECT_LT(d.done(), kSize);
      EXPECT_TRUE(e2e::PeerClosed(c.fd()));
    }
  }
  Conn other;
  ASSERT_TRUE(other.ok() && other.Send(Request(small)));
  EXPECT_EQ(other.Next(), FileAnswer("small", "small\n"));
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// ---------------------------------------------------------------------------
// Files that are not regular.

TEST(FileDownloadNonRegular, ADeviceThatNeverEndsIsRefusedAndServingGoesOn) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/small", "small\n");
  std::string small = "file://" + dir + "/small";
  const std::string zero = "file:///dev/zero";
  auto s = e2e::Server::WithLinks(e2e::LinkFile({zero, small}));
  Conn c;
  ASSERT_TRUE(c.ok());
  // What is read before the answer is a bounded amount; far more than that
  // and the server is stopped before it takes the machine's memory.
  MemoryWatch memory(s->pid(), 512 * kMiB * kShadowFactor);
  for (bool head : {false, true}) {
    SCOPED_TRACE(head ? "HEAD" : "GET");
    ASSERT_TRUE(c.Send(Request(zero, head ? "HEAD" : "GET")));
    std::string got = c.Next(head, 20s);
    ASSERT_FALSE(memory.killed()) << "killed: its resident memory grew past its ceiling over idle";
    EXPECT_EQ(got, Failed("read /dev/zero: file too large", head));
    ASSERT_TRUE(c.Send(Request(small)));
    EXPECT_EQ(c.Next(), FileAnswer("small", "small\n"));
  }
  memory.Stop();
  Conn other;
  ASSERT_TRUE(other.ok() && other.Send(Request(small)));
  EXPECT_EQ(other.Next(), FileAnswer("small", "small\n"));
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

TEST(FileDownloadNonRegular, FilesWithoutASizeAreReadToTheirEnd) {
  struct Case {
    std::string path;
    std::string name;
  };
  // /proc files report a size of 0 whatever they hold; kallsyms takes many
  // reads. /dev/null ends at once.
  const std::vector<Case> cases = {
      {"/proc/version", "version"},
      {"/proc/kallsyms", "kallsyms"},
      {"/dev/null", "null"},
  };
  std::vector<std::string> urls;
  for (const Case& k : cases) urls.push_back("file://" + k.path);
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Conn c;
  ASSERT_TRUE(c.ok());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    std::string before = ReadWhole(cases[i].path);
    ASSERT_TRUE(c.Send(Request(urls[i])));
    std::string got = c.Next();
    // A file that changed while it was read is compared with either state.
    std::string after = ReadWhole(cases[i].path);
    if (got != FileAnswer(cases[i].name, after)) {
      EXPECT_TRUE(Same(got, FileAnswer(cases[i].name, before)));
    }
    ASSERT_TRUE(c.Send(Request(urls[i], "HEAD")));
    got = c.Next(true);
    if (got != FileHead(cases[i].name, after.size(), true)) {
      EXPECT_EQ(got, FileHead(cases[i].name, before.size(), true));
    }
  }
  EXPECT_TRUE(s->Running());
}

constexpr int kFifoRequests = 100;

// A listed FIFO beside a listed small file and a listed web address, and the
// server over them.
class FileDownloadFifo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    e2e::WriteFile(dir + "/small", "small\n");
    s = e2e::Server::WithLinks(e2e::LinkFile({url, small, web}));
  }
  std::string dir = e2e::TempDir();
  std::string fifo = dir + "/fifo";
  std::string small = "file://" + dir + "/small";
  std::string url = "file://" + fifo;
  std::string web = "https://example.org/";
  std::unique_ptr<e2e::Server> s;
};

TEST_F(FileDownloadFifo, AFifoWithoutWriterReadsAsAnEmptyFile) {
  std::vector<Conn> conns(kFifoRequests);
  for (Conn& c : conns) ASSERT_TRUE(c.ok() && c.Send(Request(url)));
  std::vector<std::string> answers = AnswersOn(conns, Clock::now() + 3s);
  int right = 0;
  std::string wrong;
  for (const std::string& a : answers) {
    if (a == FileAnswer("fifo", ""))
      ++right;
    else if (wrong.empty())
      wrong = a.empty() ? "none in time" : a;
  }
  EXPECT_EQ(right, kFifoRequests) << "empty file answers; the first other answer: "
                                  << testing::PrintToString(wrong);
  Conn other;
  ASSERT_TRUE(other.ok() && other.Send(Request(small)));
  EXPECT_EQ(other.Next(false, 2s), FileAnswer("small", "small\n"));
}

// A FIFO whose writer is silent holds up its own connection, a request
// pipelined behind it included (answers stay in order), and nothing else.
TEST_F(FileDownloadFifo, AFifoWhoseWriterIsSilentHoldsUpOnlyItsOwnConnection) {
  int writer = e2e::SilentWriter(fifo);
  ASSERT_GE(writer, 0) << std::strerror(errno);

  Conn pipelined;
  ASSERT_TRUE(pipelined.ok() && pipelined.Send(Request(url) + Request(web)));
  std::vector<Conn> waiting(kFifoRequests);
  for (Conn& c : waiting) ASSERT_TRUE(c.ok() && c.Send(Request(url)));
  std::this_thread::sleep_for(300ms);

  // Meanwhile every other request is answered, on kept connections and on
  // fresh ones. Connections take turns over one event loop per usable core,
  // so waiting requests sit on every loop, and so do the kept connections,
  // one more than there are cores.
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nDate: <date>\r\nContent-Length: 0\r\nLocation: " + web + "\r\n\r\n";
  struct Other {
    const char* name;
    std::string request;
    std::string begins;  // the whole answer, or how it begins
  };
  const Other others[] = {
      {"another file", Request(small), FileAnswer("small", "small\n")},
      {"a redirect", Request(web), redirect},
      {"the icon", "GET /favicon.ico HTTP/1.1\r\nHost: files\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: image/svg+xml"},
      {"the page", "GET / HTTP/1.1\r\nHost: files\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html"},
  };
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  std::vector<Conn> kept(size_t(CPU_COUNT(&cpus)) + 1);
  for (const Other& o : others) {
    SCOPED_TRACE(o.name);
    for (size_t i = 0; i < kept.size(); ++i) {
      ASSERT_TRUE(kept[i].ok() && kept[i].Send(o.request));
      EXPECT_EQ(kept[i].Next(false, 2s).substr(0, o.begins.size()), o.begins)
          << "kept connection " << i;
      Conn fresh;
      ASSERT_TRUE(fresh.ok() && fresh.Send(o.request));
      EXPECT_EQ(fresh.Next(false, 2s).substr(0, o.begins.size()), o.begins) << "fresh connection";
    }
  }
  EXPECT_EQ(Readable(waiting), 0u) << "answered before the FIFO ended";
  pollfd quiet{pipelined.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&quiet, 1, 0), 0) << "the pipelined connection answered before the FIFO ended";

  // Once the writer speaks and leaves, the waiting readers share its bytes:
  // each gets a chunk of them, in the order written, and all chunks add up.
  const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(writer);
  std::vector<std::string> answers = AnswersOn(waiting, Clock::now() + 5s);
  answers.push_back(pipelined.Next(false, 5s));
  std::vector<std::pair<size_t, std::string>> chunks;
  int answered = 0;
  for (const std::string& a : answers) {
    if (a.empty()) continue;
    ++answered;
    size_t end = a.find("\r\n\r\n");
    std::string body = a.substr(end + 4);
    EXPECT_EQ(a.substr(0, end + 4), FileHead("fifo", body.size()));
    size_t at = bytes.find(body);
    EXPECT_NE(at, std::string::npos) << "not a chunk of what was written: " << body;
    if (!body.empty()) chunks.emplace_back(at, body);
  }
  EXPECT_EQ(answered, kFifoRequests + 1) << "answers once the writer had gone";
  std::sort(chunks.begin(), chunks.end());
  std::string joined;
  for (const auto& p : chunks) joined += p.second;
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(pipelined.Next(), redirect) << "the request behind the FIFO's";
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// A writer that keeps writing: its bytes are read on the event loop as they
// come, piece by piece, to its end or up to the bound.
TEST_F(FileDownloadFifo, AFifoIsReadAsItsWriterWritesUpToTheBound) {
  MemoryWatch memory(s->pid(), 512 * kMiB * kShadowFactor);
  Conn c;
  ASSERT_TRUE(c.ok());
  struct Case {
    size_t size;
    bool fits;
  };
  for (Case k : {Case{3 * kMiB + 1, true}, Case{64 * kMiB, true}, Case{64 * kMiB + 1, false}}) {
    SCOPED_TRACE(k.size);
    std::string bytes = Pattern(k.size, unsigned(k.size));
    int writer = e2e::SilentWriter(fifo);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(c.Send(Request(url)));
    // Pieces with pauses, so that the server finds the FIFO empty between
    // them; a blocking writer, held up by the FIFO's own bound. Until the
    // server has opened the FIFO there is no reader (EPIPE).
    std::thread write([&] {
      ::fcntl(writer, F_SETFL, 0);
      auto give_up = Clock::now() + 10s;
      for (size_t done = 0; done < bytes.size();) {
        size_t piece = std::min<size_t>(bytes.size() - done, done < 4 * kMiB ? 100000 : 4 * kMiB);
        ssize_t n = ::write(writer, bytes.data() + done, piece);
        if (n < 0 && errno == EPIPE && done == 0 && Clock::now() < give_up) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        if (n <= 0) break;
        done += size_t(n);
        if (done < 4 * kMiB) std::this_thread::sleep_for(1ms);
      }
      ::close(writer);
    });
    std::string got = c.Next(false, 30s);
    write.join();
    ASSERT_FALSE(memory.killed()) << "killed: its resident memory grew past its ceiling over idle";
    if (k.fits) {
      EXPECT_TRUE(Same(got, FileAnswer("fifo", bytes)));
    } else {
      EXPECT_EQ(got, Failed("read " + fifo + ": file too large"));
    }
    ASSERT_TRUE(c.Send(Request(small)));
    EXPECT_EQ(c.Next(), FileAnswer("small", "small\n"));
  }
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// A client that leaves while its FIFO says nothing takes the server's end of
// the FIFO with it: the writer then finds no reader.
TEST_F(FileDownloadFifo, AClientLeavingASilentFifoLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(WarmUp(small, "small", "small\n"));
  size_t idle = e2e::SettledDescriptors(s->pid());
  int writer = e2e::SilentWriter(fifo);
  ASSERT_GE(writer, 0);

  enum class Leave { Reset, Close, HalfClose };
  const std::pair<Leave, const char*> cases[] = {{Leave::Reset, "a reset"},
                                                 {Leave::Close, "an orderly close"},
                                                 {Leave::HalfClose, "a half close"}};
  for (const auto& [leave, name] : cases) {
    SCOPED_TRACE(name);
    std::vector<Conn> waiting(10);
    for (Conn& c : waiting) ASSERT_TRUE(c.ok() && c.Send(Request(url)));
    ASSERT_GT(e2e::WaitForDescriptors(s->pid(), idle + 20, 5s), idle) << "no FIFO was opened";
    for (Conn& c : waiting) {
      switch (leave) {
        case Leave::Reset: c.Reset(); break;
        case Leave::Close: c.Close(); break;
        case Leave::HalfClose:
          ::shutdown(c.fd(), SHUT_WR);
          EXPECT_TRUE(e2e::PeerClosed(c.fd())) << "the server kept the connection";
          break;
      }
    }
    waiting.clear();
    EXPECT_EQ(e2e::WaitForDescriptors(s->pid(), idle, 5s), idle) << "descriptors left behind";
    Conn other;
    ASSERT_TRUE(other.ok() && other.Send(Request(small)));
    EXPECT_EQ(other.Next(), FileAnswer("small", "small\n"));
  }
  EXPECT_EQ(::write(writer, "x", 1), -1) << "the server still reads the FIFO";
  EXPECT_EQ(errno, EPIPE);
  ::close(writer);
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Stderr(), "");
}

// ---------------------------------------------------------------------------
// Failures keep their texts.

TEST(FileDownloadErrors, FailuresAreTheOperationThePathAndTheReason) {
  std::string dir = e2e::TempDir();
  struct Case {
    std::string url;
    std::string text;
  };
  std::vector<Case> cases = {
      {"file://" + dir + "/missing", "open " + dir + "/missing: no such file or directory"},
      {"file://" + dir, "read " + dir + ": is a directory"},
      {"file://" + dir + "/", "read " + dir + "/: is a directory"},
  };
  // Root opens any file whatever its mode.
  if (::geteuid() != 0) {
    e2e::WriteFile(dir + "/secret", "no");
    ASSERT_EQ(::chmod((dir + "/secret").c_str(), 0), 0);
    cases.push_back({"file://" + dir + "/secret", "open " + dir + "/secret: permission denied"});
  }
  std::vector<std::string> urls;
  for (const Case& k : cases) urls.push_back(k.url);
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Conn c;
  ASSERT_TRUE(c.ok());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    ASSERT_TRUE(c.Send(Request(k.url)));
    EXPECT_EQ(c.Next(), Failed(k.text));
    ASSERT_TRUE(c.Send(Request(k.url, "HEAD")));
    EXPECT_EQ(c.Next(true), Failed(k.text, true));
  }
}

TEST(FileDownloadErrors, RunningOutOfDescriptorsGivesTheOpenErrorUntilSomeAreFree) {
  std::string dir = e2e::TempDir();
  std::string path = dir + "/x.txt";
  e2e::WriteFile(path, "hello\n");
  std::string url = "file://" + path;
  constexpr size_t kLimit = 64;
  e2e::Options o;
  o.nofile = long(kLimit);
  auto s = e2e::Server::WithLinks(e2e::LinkFile({url}), o);
  Conn c;
  ASSERT_TRUE(c.ok() && c.Send(Request(url)));
  ASSERT_EQ(c.Next(), FileAnswer("x.txt", "hello\n"));

  // Idle connections until the server holds every descriptor it may open;
  // the ones it cannot take wait in the listen queue.
  std::vector<Conn> idle;
  idle.reserve(2 * kLimit);
  for (auto deadline = Clock::now() + 10s; e2e::OpenDescriptors(s->pid()) < kLimit &&
                                           idle.size() < 2 * kLimit && Clock::now() < deadline;) {
    size_t before = e2e::OpenDescriptors(s->pid());
    idle.emplace_back();
    ASSERT_TRUE(idle.back().ok());
    for (auto taken = Clock::now() + 200ms;
         e2e::OpenDescriptors(s->pid()) == before && Clock::now() < taken;)
      std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(e2e::OpenDescriptors(s->pid()), kLimit);
  ASSERT_TRUE(c.Send(Request(url)));
  EXPECT_EQ(c.Next(), Failed("open " + path + ": too many open files"));

  // With descriptors free again, the file comes as before.
  idle.clear();
  std::string got;
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
    ASSERT_TRUE(c.Send(Request(url)));
    got = c.Next();
    if (got == FileAnswer("x.txt", "hello\n")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(got, FileAnswer("x.txt", "hello\n"));
  EXPECT_TRUE(s->Running());
}

}  // namespace
