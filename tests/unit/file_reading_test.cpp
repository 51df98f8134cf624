// Opening a listed file without waiting in open(), and reading a file whole
// with its bound: what each kind of file is taken for, the texts of the
// failures, and the whole read at its edges (pieces, the limit, a pipe that
// has nothing for now, a budget).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/open_file.h"
#include "base/whole_read.h"
#include "temp_dir.h"

namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    CloseWriter();
    ::close(fds[0]);
  }
  void Put(const std::string& bytes) const {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void CloseWriter() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int reader() const { return fds[0]; }
  int fds[2] = {-1, -1};
};

TEST(OpenForReading, TellsRegularFilesFromTheRestAndNeverWaits) {
  TempDir dir;
  std::string file = dir.Write("f", std::string(5000, 'x'));
  std::string empty = dir.Write("e", "");
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool regular;
    uint64_t size;
  };
  // A FIFO that no writer has opened would hold a blocking open for ever.
  const Case cases[] = {
      {file, true, 5000}, {empty, true, 0},        {dir.path, false, 0},
      {fifo, false, 0},   {"/dev/null", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    base::OpenedFile f;
    ASSERT_FALSE(base::OpenForReading(c.path, f));
    ASSERT_TRUE(f.fd);
    EXPECT_EQ(f.regular, c.regular);
    EXPECT_EQ(f.size, c.size);
    int flags = ::fcntl(f.fd.get(), F_GETFL);
    // Only what is not regular may leave a read without its bytes.
    EXPECT_EQ((flags & O_NONBLOCK) != 0, !c.regular);
    EXPECT_NE(::fcntl(f.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(OpenForReading, FailuresNameTheOpenThePathAndTheReason) {
  TempDir dir;
  std::string file = dir.Write("f", "x");
  const std::pair<std::string, std::string> cases[] = {
      {dir.path + "/missing", "open " + dir.path + "/missing: no such file or directory"},
      {"", "open : no such file or directory"},
      {file + "/below", "open " + file + "/below: not a directory"},
      {std::string("a\0b", 3), std::string("open a\0b: invalid argument", 26)},
  };
  for (const auto& [path, text] : cases) {
    base::OpenedFile f;
    base::Error err = base::OpenForReading(path, f);
    EXPECT_EQ(err.text(), text);
    EXPECT_FALSE(f.fd);
  }
}

// A pipe stands for every file without a size: FIFOs, devices, /proc.
TEST(WholeRead, ReadsToTheEndInPiecesOfAnySize) {
  // Around the first piece, a doubling, and where doubling stops (1 MiB).
  for (size_t size :
       {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(8192), size_t(8193),
        size_t(200000), size_t(1) << 20, (size_t(1) << 20) + 1, (size_t(3) << 20) + 5}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char('a' + i % 26);
    Pipe p;
    // A writer on its own thread, since a pipe holds only so much.
    std::thread writer([&] {
      int fd = p.fds[1];
      ::fcntl(fd, F_SETFL, 0);
      size_t done = 0;
      while (done < size) {
        ssize_t n = ::write(fd, bytes.data() + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      p.CloseWriter();
    });
    base::WholeRead r(size_t(4) << 20);
    base::WholeRead::Status s;
    while ((s = r.Read(p.reader())) == base::WholeRead::Status::Again) std::this_thread::yield();
    writer.join();
    ASSERT_EQ(s, base::WholeRead::Status::End);
    EXPECT_EQ(r.Take(), bytes);
  }
}

// Files stand for what has more than a pipe can hold.
TEST(WholeRead, KeepsNothingPastItsLimit) {
  TempDir dir;
  struct Case {
    size_t size;
    bool fits;
  };
  // A limit met while the buffer doubles, and one met past that.
  for (size_t limit : {size_t(10000), (size_t(3) << 20) + 7}) {
    for (Case c : {Case{limit - 1, true}, Case{limit, true}, Case{limit + 1, false},
                   Case{3 * limit, false}}) {
      SCOPED_TRACE(std::to_string(c.size) + " of " + std::to_string(limit));
      std::string path = dir.Write("f", std::string(c.size, 'z'));
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      base::WholeRead r(limit);
      if (c.fits) {
        ASSERT_EQ(r.Read(fd), base::WholeRead::Status::End);
        EXPECT_EQ(r.Take(), std::string(c.size, 'z'));
      } else {
        ASSERT_EQ(r.Read(fd), base::WholeRead::Status::Failed);
        EXPECT_EQ(r.error(), EFBIG);
        EXPECT_EQ(r.size(), 0u);
        EXPECT_EQ(r.Read(fd), base::WholeRead::Status::Failed) << "it stays failed";
      }
      ::close(fd);
    }
    // A device that never ends.
    int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    base::WholeRead r(limit);
    EXPECT_EQ(r.Read(zero), base::WholeRead::Status::Failed);
    EXPECT_EQ(r.error(), EFBIG);
    ::close(zero);
  }
}

TEST(WholeRead, GoesOnWhereItStoppedForWantOfBytesOrBudget) {
  Pipe p;
  base::WholeRead r(1 << 20);
  EXPECT_EQ(r.Read(p.reader()), base::WholeRead::Status::Again) << "a writer that says nothing";
  p.Put("hello, ");
  EXPECT_EQ(r.Read(p.reader()), base::WholeRead::Status::Again);
  p.Put("world");
  // A budget stops the read with bytes still there.
  EXPECT_EQ(r.Read(p.reader(), 3), base::WholeRead::Status::Again);
  EXPECT_EQ(r.size(), 10u);
  p.CloseWriter();
  EXPECT_EQ(r.Read(p.reader()), base::WholeRead::Status::End);
  EXPECT_EQ(r.Take(), "hello, world");
}

TEST(WholeRead, AReservedSizeIsAHintNotABound) {
  TempDir dir;
  // Pseudo files report a page whatever they hold; a file may grow.
  for (size_t reserve : {size_t(1), size_t(4), size_t(4096)}) {
    SCOPED_TRACE(reserve);
    std::string path = dir.Write("f", "0123456789");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    base::WholeRead r(1 << 20);
    r.Reserve(reserve);
    EXPECT_EQ(r.Read(fd), base::WholeRead::Status::End);
    EXPECT_EQ(r.Take(), "0123456789");
    ::close(fd);
  }
}

TEST(WholeRead, AReadFailureIsItsErrno) {
  TempDir dir;
  int fd = ::open(dir.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  base::WholeRead r(1 << 20);
  EXPECT_EQ(r.Read(fd), base::WholeRead::Status::Failed);
  EXPECT_EQ(r.error(), EISDIR);
  ::close(fd);
}

}  // namespace
