// Memory through the real server: a shortage of address space ends requests,
// never the process, and what a burst of connections took is given back once
// they have gone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kMiB = 1 << 20;
constexpr size_t kIconSize = 485;

std::string Get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: memory\r\n\r\n";
}

int Status(const std::string& answer) {
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string Body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

bool IsIcon(const std::string& answer) {
  return Status(answer) == 200 && Body(answer).size() == kIconSize;
}

// Only the static release build runs in little address space: a sanitizer
// reserves more than these limits before main.
#if LP_STATIC_BUILD

// Runs from the environment, for many more by hand than the suite runs.
int Runs(int fallback) {
  const char* v = std::getenv("LP_MEMORY_RUNS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// ---------------------------------------------------------------------------
// Under a limit on address space: clients that loop on a listed /dev/zero,
// which the server reads into memory up to its bound, and on the icon.

// What the clients of one run met.
struct Tally {
  std::atomic<long> answered{0};  // as it must be: the icon, or /dev/zero's 500
  std::atomic<long> no_memory{0};  // of those, /dev/zero's "cannot allocate memory"
  std::atomic<long> failed{0};    // a 500, or a closed connection
  std::atomic<long> wrong{0};     // anything else: a hang, another answer
  std::string first_wrong;
  std::mutex mutex;

  void Wrong(const std::string& what) {
    if (wrong++ == 0) {
      std::lock_guard<std::mutex> hold(mutex);
      first_wrong = what;
    }
  }
};

// One client: one request at a time on a keep-alive connection, a new
// connection after each close, until `stop`.
void Client(const std::string& request, bool icon, const std::atomic<bool>& stop, Tally& t) {
  int fd = -1;
  while (!stop) {
    if (fd < 0) fd = e2e::Connect();
    if (fd < 0) {
      t.Wrong("connect failed");
      std::this_thread::sleep_for(10ms);
      continue;
    }
    auto start = Clock::now();
    std::string answer;
    if (e2e::SendAll(fd, request)) answer = e2e::ReadAnswer(fd, false, 10000);
    if (answer.empty()) {
      if (Clock::now() - start > 9s) t.Wrong("no answer within 10 s");
      else ++t.failed;  // the connection was closed
      ::close(fd);
      fd = -1;
      continue;
    }
    int status = Status(answer);
    std::string body = Body(answer);
    if (icon ? IsIcon(answer)
             : status == 500 && (body == "read /dev/zero: file too large" ||
                                 body == "read /dev/zero: cannot allocate memory")) {
      ++t.answered;
      if (body.ends_with("cannot allocate memory")) ++t.no_memory;
    } else if (status == 500) {
      ++t.failed;
    } else {
      t.Wrong(answer.substr(0, 200));
    }
  }
  if (fd >= 0) ::close(fd);
}

class AddressSpace : public ::testing::TestWithParam<long> {};

TEST_P(AddressSpace, AShortageEndsRequestsNeverTheProcess) {
  const long mib = GetParam();
  const int runs = Runs(6);
  int died = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1) + " at " + std::to_string(mib) + " MiB");
    e2e::Options options;
    options.address_space = mib * kMiB;
    auto s = e2e::Server::WithLinks("- text: zero\n  url: file:///dev/zero\n", options);
    ASSERT_TRUE(s->Running());
    std::atomic<bool> stop{false};
    Tally zero, icon;
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
      clients.emplace_back(Client, Get(e2e::LinkPath("file:///dev/zero")), false,
                           std::cref(stop), std::ref(zero));
    for (int i = 0; i < 16; ++i)
      clients.emplace_back(Client, Get("/favicon.ico"), true, std::cref(stop), std::ref(icon));
    std::this_thread::sleep_for(2s);
    stop = true;
    for (std::thread& c : clients) c.join();

    bool alive = s->Running();
    if (!alive) {
      ++died;
      ADD_FAILURE() << "the server died: " << s->Stderr();
      continue;
    }
    EXPECT_TRUE(IsIcon(e2e::Exchange(Get("/favicon.ico"))));
    EXPECT_EQ(zero.wrong + icon.wrong, 0) << zero.first_wrong << icon.first_wrong;
    EXPECT_GT(icon.answered, 0);
    std::cout << mib << " MiB, run " << run + 1 << ": /dev/zero " << zero.answered << " answered ("
              << zero.no_memory << " short of memory), " << zero.failed << " failed; icon " << icon.answered << " answered, " << icon.failed
              << " failed\n";
  }
  std::cout << mib << " MiB: " << died << " of " << runs << " runs died\n";
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressSpace, ::testing::Values(400, 500, 600),
                         [](const auto& info) { return std::to_string(info.param) + "MiB"; });
#endif

// ---------------------------------------------------------------------------
// After a burst: resident memory back within reach of idle.

// Holds `n` connections open, each having sent `first`, and once all are
// open, `then`; closes them all.
class Burst {
 public:
  Burst(size_t n, const std::string& first, const std::string& then) {
    for (size_t i = 0; i < n; ++i) {
      int fd = e2e::Connect();
      if (fd < 0) return;
      fds_.push_back(fd);
      if (!e2e::SendAll(fd, first)) return;
    }
    if (then.empty()) return;
    std::this_thread::sleep_for(500ms);
    for (int fd : fds_) (void)e2e::SendAll(fd, then);
  }
  ~Burst() { Close(); }
  size_t size() const { return fds_.size(); }
  void Close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

// Resident memory once it has stopped falling, up to `within`.
long SettledRssKiB(pid_t pid, std::chrono::milliseconds within) {
  long last = e2e::StatusKiB(pid, "VmRSS");
  for (auto deadline = Clock::now() + within; Clock::now() < deadline;) {
    std::this_thread::sleep_for(250ms);
    last = e2e::StatusKiB(pid, "VmRSS");
  }
  return last;
}

struct BurstCase {
  const char* name;
  size_t connections;
  std::string first;  // what each connection sends at once
  std::string then;   // and once all are open
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class AfterABurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(AfterABurst, MemoryIsGivenBack) {
  const BurstCase& c = GetParam();
  // Each connection is a descriptor here and one in the server.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GT(files.rlim_max, c.connections + 64) << "too few descriptors for the test";
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  auto s = e2e::Server::WithLinks("- text: a\n  url: https://example.org/a\n");
  pid_t pid = s->pid();
  // Warm: every loop has served, and the first answers' buffers are made.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(IsIcon(e2e::Exchange(Get("/favicon.ico"))));
  long idle = SettledRssKiB(pid, 1s);

  long peak;
  {
    Burst burst(c.connections, c.first, c.then);
    ASSERT_EQ(burst.size(), c.connections);
    // Until the server has read what was sent.
    peak = SettledRssKiB(pid, 3s);
  }
  std::this_thread::sleep_for(5s);
  long after = e2e::StatusKiB(pid, "VmRSS");
  std::cout << c.name << ": idle " << idle << " KiB, held " << peak << " KiB, 5 s after "
            << after << " KiB\n";
  // A sanitizer's allocator keeps what is freed in quarantine: there the
  // burst is only served.
  if (LP_STATIC_BUILD) {
    EXPECT_LE(after - idle, 16 * 1024) << "resident memory did not come back";
  }
  // And it serves as before.
  EXPECT_TRUE(IsIcon(e2e::Exchange(Get("/favicon.ico"))));
  EXPECT_EQ(Status(e2e::Exchange(Get(e2e::LinkPath("https://example.org/a")))), 302);
}

std::string UnfinishedBody() {
  return "POST /favicon.ico HTTP/1.1\r\nHost: memory\r\nContent-Length: 60001\r\n\r\n" +
         std::string(60000, 'b');
}

// A head held unfinished, then refused (its body is over the limit): what
// comes after the refusal is read and dropped while it lingers.
constexpr std::string_view kHeldHead = "POST /favicon.ico HTTP/1.1\r\nHost: memory\r\n";
std::string RefusedRest() { return "Content-Length: 9999999\r\n\r\n" + std::string(4000, 'b'); }

INSTANTIATE_TEST_SUITE_P(Bursts, AfterABurst,
                         ::testing::Values(BurstCase{"UnfinishedBodies", 2000, UnfinishedBody(), ""},
                                           BurstCase{"LingeringRefusals", 10000,
                                                     std::string(kHeldHead), RefusedRest()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
