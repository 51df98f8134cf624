// A listed file's download: the handler's answer through the per-request
// context, and the file body that the HTTP layer makes of it, step by step
// as the connection machine takes it: opened on a worker and, for a FIFO
// whose writer is slow, read on as it becomes readable. Which files go out
// from their descriptor and which from memory, the failures' texts, and that
// a wait ends with its descriptor closed, whichever way it ends. (The
// machine's side of it, with the hooks and the peer leaving, is in
// connection_test.)
#include "main/file_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "http/app.h"
#include "http/context.h"
#include "http/file_body.h"
#include "temp_dir.h"

namespace {

// One route that sends `path`, and the file body that the HTTP layer makes
// of its answer.
struct Download {
  using Status = http::FileBody::Status;

  Download() {
    app.All("/:f", [this](http::Context& ctx) { return linkpage::SendListedFile(ctx, path); });
  }

  // Runs the route chain, as a loop does, and opens the file, as a worker does.
  Status Start(const std::string& file) {
    path = file;
    resp.Reset();
    ctx.Begin(app.site(), &req, &resp, "127.0.0.1");
    EXPECT_TRUE(ctx.Dispatch());
    EXPECT_TRUE(resp.body_is_path()) << "the handler opens nothing itself";
    EXPECT_TRUE(resp.headers.empty()) << "no header before the file is open";
    return body.Open(resp);
  }

  std::string Disposition() const {
    for (const http::HeaderLine& h : resp.headers)
      if (h.name == "Content-Disposition") return h.value;
    return "";
  }

  http::App app{nullptr, "base_"};
  http::Request req = [] {
    http::Request r;
    r.method = "GET";
    r.target = "/x";
    r.protocol = "HTTP/1.1";
    r.headers.push_back({"Host", "x"});
    return r;
  }();
  http::Response resp;
  http::Context ctx;
  http::FileBody body;
  std::string path;
};

// The writing end of a FIFO, opened before the server's reader comes.
int SilentWriter(const std::string& fifo) {
  int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ::close(r);
  return w;
}

TEST(ListedFile, LargeRegularFilesGoOutFromTheirDescriptorSmallOnesFromMemory) {
  TempDir dir;
  const uint64_t edge = http::kSendFromMemoryUpTo;
  for (uint64_t size : {uint64_t(0), uint64_t(1), edge - 1, edge, edge + 1, 3 * edge}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7);
    std::string file = dir.Write("f" + std::to_string(size), bytes);
    Download d;
    EXPECT_EQ(d.Start(file), Download::Status::Done);
    EXPECT_EQ(d.resp.status, 0);
    EXPECT_EQ(d.resp.content_type, "");
    EXPECT_EQ(d.Disposition(), "attachment; filename=f" + std::to_string(size));
    EXPECT_EQ(d.resp.body_size(), size);
    ASSERT_EQ(d.resp.body_is_file(), size > edge);
    if (!d.resp.body_is_file()) {
      EXPECT_EQ(d.resp.body(), bytes);
      continue;
    }
    int fd = d.resp.TakeFile();
    std::string sent(size, '\0');
    EXPECT_EQ(::pread(fd, sent.data(), size, 0), ssize_t(size));
    EXPECT_EQ(sent, bytes);
    ::close(fd);
  }
}

TEST(ListedFile, FailuresAreAnswersWithTheirTexts) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {dir.path + "/missing", "open " + dir.path + "/missing: no such file or directory"},
      {dir.path, "read " + dir.path + ": is a directory"},
      {"/dev/zero", "read /dev/zero: file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Download d;
    EXPECT_EQ(d.Start(c.path), Download::Status::Done);
    EXPECT_EQ(d.resp.status, 500);
    EXPECT_EQ(d.resp.body(), c.text);
    EXPECT_TRUE(d.resp.headers.empty());
  }
}

TEST(ListedFifo, WithoutAWriterItIsAnEmptyFile) {
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Download d;
  EXPECT_EQ(d.Start(fifo), Download::Status::Done);
  EXPECT_EQ(d.resp.status, 0);
  EXPECT_EQ(d.resp.body(), "");
  EXPECT_EQ(d.Disposition(), "attachment; filename=fifo");
}

TEST(ListedFifo, ASlowWriterIsWaitedForUntilItLeaves) {
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int w = SilentWriter(fifo);
  ASSERT_GE(w, 0);
  Download d;
  ASSERT_EQ(d.Start(fifo), Download::Status::Readable) << "done without its bytes";
  EXPECT_TRUE(d.resp.headers.empty());
  int waited = d.body.fd();
  ASSERT_GE(waited, 0);

  ASSERT_EQ(::write(w, "abc", 3), 3);
  EXPECT_EQ(d.body.Read(d.resp), Download::Status::Readable);
  EXPECT_EQ(d.body.fd(), waited) << "waits again on the same descriptor";
  EXPECT_EQ(d.body.Read(d.resp), Download::Status::Readable) << "readable with nothing there";
  ASSERT_EQ(::write(w, "def", 3), 3);
  ::close(w);
  EXPECT_EQ(d.body.Read(d.resp), Download::Status::Done);
  EXPECT_EQ(d.body.fd(), -1);
  EXPECT_EQ(d.resp.status, 0);
  EXPECT_EQ(d.resp.body(), "abcdef");
  EXPECT_EQ(d.Disposition(), "attachment; filename=fifo");
  EXPECT_EQ(::fcntl(waited, F_GETFD), -1) << "the FIFO stays open";
}

TEST(ListedFifo, AWaitThatCannotGoOnEndsTheRequestAndClosesTheFifo) {
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    int err;
    std::string reason;
  };
  // The client has gone; epoll refuses the descriptor.
  const Case cases[] = {{ECANCELED, "operation canceled"}, {EPERM, "operation not permitted"}};
  ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    int w = SilentWriter(fifo);
    ASSERT_GE(w, 0);
    Download d;
    ASSERT_EQ(d.Start(fifo), Download::Status::Readable);
    int waited = d.body.fd();
    // Bytes that came before the end are not kept.
    ASSERT_EQ(::write(w, "part", 4), 4);
    EXPECT_EQ(d.body.Read(d.resp), Download::Status::Readable);
    d.body.Fail(d.resp, c.err);
    EXPECT_EQ(d.body.fd(), -1);
    EXPECT_TRUE(d.resp.headers.empty());
    EXPECT_EQ(d.resp.status, 500);
    EXPECT_EQ(d.resp.body(), "read " + fifo + ": " + c.reason);
    EXPECT_EQ(::fcntl(waited, F_GETFD), -1) << "the FIFO stays open";
    // Its reader gone, the writer finds nobody.
    EXPECT_EQ(::write(w, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(w);
  }
}

}  // namespace
