// Fewer threads than the server would start: under a limit on processes for
// its user, or on address space where only a few thread stacks fit, it still
// starts, answers every request of many connections at once (file downloads,
// which run on blocking workers, among them) and goes on running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "skip.h"

namespace {

using namespace std::chrono_literals;

const std::string kIconRequest = "GET /favicon.ico HTTP/1.1\r\n\r\n";

// The limit on processes counts every process and thread of a user, so each
// case runs under a user id of its own, and so does each kind of build.
constexpr uid_t kFirstUid = LP_STATIC_BUILD ? 61001 : 61101;

class ThreadLimits : public testing::Test {
 protected:
  void SetUp() override { LP_REQUIRE_ROOT("the server runs under user ids of its own"); }

  // Starts the server with a link to a small file in its folder; files and
  // folder readable by any user.
  void Start(e2e::Options options) {
    std::string dir = e2e::TempDir();
    std::string file = dir + "/small.txt";
    for (int i = 0; i < 40; ++i) content_ += "line " + std::to_string(i) + " of a small file\n";
    e2e::WriteFile(file, content_);
    e2e::WriteFile(dir + "/links.yml", e2e::LinkFile({"file://" + file}));
    ::chmod(file.c_str(), 0644);
    ::chmod((dir + "/links.yml").c_str(), 0644);
    file_request_ = "GET " + e2e::LinkPath("file://" + file) + " HTTP/1.1\r\n\r\n";
    options.args = {"-linkfile", dir + "/links.yml"};
    options.cwd = dir;
    server_ = e2e::Server::Start(options);
    ASSERT_TRUE(server_->Running()) << server_->Stderr();
    icon_ = e2e::MaskDate(e2e::Exchange(kIconRequest));
    ASSERT_TRUE(icon_.starts_with("HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: image/svg+xml; "
                                  "charset=us-ascii\r\nContent-Length: 485\r\n\r\n") &&
                icon_.ends_with("</svg>"))
        << icon_ << server_->Stderr();
  }

  // Rounds of many connections at once, each asking for the file, the icon
  // and the file again in one write; some connections are kept from round
  // to round, the others are new.
  void ServeCrowd() {
    const std::string file_answer =
        "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(content_.size()) +
        "\r\nContent-Disposition: attachment; filename=small.txt\r\n\r\n" + content_;
    constexpr size_t kConnections = 32;
    std::vector<int> kept;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round + 1));
      std::vector<int> fds = kept;
      while (fds.size() < kConnections) fds.push_back(e2e::Connect());
      for (int fd : fds) {
        ASSERT_GE(fd, 0) << "no connection";
        ASSERT_TRUE(e2e::SendAll(fd, file_request_ + kIconRequest + file_request_));
      }
      size_t wrong = 0;
      std::string first_wrong;
      auto deadline = std::chrono::steady_clock::now() + 20s;
      for (int fd : fds) {
        std::string got;
        for (int i = 0; i < 3; ++i) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now());
          got += e2e::ReadAnswer(fd, false, int(std::max<long>(left.count(), 1)));
        }
        if (e2e::MaskDate(got) != file_answer + icon_ + file_answer && wrong++ == 0)
          first_wrong = got;
      }
      ASSERT_EQ(wrong, 0u) << "connections with wrong answers; the first got:\n" << first_wrong;
      ASSERT_TRUE(server_->Running()) << server_->Stderr();
      // Half the connections stay for the next round.
      kept.assign(fds.begin(), fds.begin() + kConnections / 2);
      for (size_t i = kConnections / 2; i < fds.size(); ++i) ::close(fds[i]);
    }
    for (int fd : kept) ::close(fd);
    EXPECT_TRUE(server_->Running());
    EXPECT_EQ(server_->Stderr(), "");
  }

  std::unique_ptr<e2e::Server> server_;
  std::string content_, file_request_, icon_;
};

// The limit counts threads: the process's first one and three more (the
// sanitizer's own thread aside).
TEST_F(ThreadLimits, FourThreadsForTheServersUser) {
  e2e::Options options;
  options.uid = kFirstUid;
  options.nproc = 4 + LP_SANITIZER_THREADS;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ServeCrowd();
}

// Sanitizers reserve far more address space than any such limit leaves:
// only the release build has this test.
#if LP_STATIC_BUILD
TEST_F(ThreadLimits, RoomForAFewThreadStacks) {
  e2e::Options options;
  options.uid = kFirstUid + 1;
  // Stacks of 8 MiB; the server takes about 2 MiB before its first thread:
  // room for four stacks and a little heap.
  options.stack = 8 << 20;
  options.address_space = 40 << 20;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ServeCrowd();
}
#endif

}  // namespace
