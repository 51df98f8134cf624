// The request log line: field widths, colour codes, the error field, and the
// rules for a failed write.
#include "request_log/request_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "request_log/request_logger.h"

namespace {

// ANSI colour sequences the line is expected to contain; Z is the reset that follows every
// coloured field.
const std::string G = "\x1b[92m", B = "\x1b[94m", Y = "\x1b[93m", R = "\x1b[91m", C = "\x1b[96m",
                  M = "\x1b[95m", W = "\x1b[97m", Z = "\x1b[0m";

// A fixed line. The latency of 1,234,567 ns appears in the rows as "1.234567ms", right-aligned in
// the latency field.
request_log::RequestLine Line(int status, std::string_view method, std::string_view path) {
  request_log::RequestLine l;
  l.time = "14:03:07";
  l.status = status;
  l.latency_ns = 1'234'567;
  l.ip = "127.0.0.1";
  l.method = method;
  l.path = path;
  return l;
}

std::string Build(const request_log::RequestLine& l) {
  std::string out;
  request_log::AppendRequestLine(out, l);
  return out;
}

TEST(RequestLine, ColoursByStatusAndMethod) {
  struct Row {
    int status;
    std::string method, status_colour, method_colour;
  };
  // The status colour goes by range: 2xx green, 3xx blue, 4xx yellow, and anything else, including
  // 1xx and 5xx, red. The method colour goes by the exact upper-case name, so "get" gets only the
  // reset.
  const Row rows[] = {
      {200, "GET", G, C},   {299, "POST", G, G}, {300, "PUT", B, Y},     {399, "DELETE", B, R},
      {400, "PATCH", Y, W}, {499, "HEAD", Y, M}, {500, "OPTIONS", R, B}, {199, "CONNECT", R, Z},
      {100, "TRACE", R, Z}, {200, "get", G, Z},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Build(Line(r.status, r.method, "/")),
              "14:03:07 | " + r.status_colour + std::to_string(r.status) + Z +
                  " |    1.234567ms | " + "127.0.0.1 | " + r.method_colour + r.method + Z +
                  " | / | -\n")
        << r.status << " " << r.method;
  }
}

TEST(RequestLine, FieldsAsGiven) {
  request_log::RequestLine l = Line(404, "GET", "");
  l.latency_ns = 48'125;
  EXPECT_EQ(Build(l), "14:03:07 | " + Y + "404" + Z + " |      48.125µs | 127.0.0.1 | " + C +
                          "GET" + Z + " |  | -\n");
  // 3,723,000,000,001 ns is 3723 s plus one nanosecond, shown as "1h2m3.000000001s". Status 42 is
  // padded to three places. The error text is wrapped in red with its own escape bytes left as
  // they are; without an error the field is "-".
  l.latency_ns = 3'723'000'000'001;
  std::string error = "cannot read \x1b[0m file";
  l.error = &error;
  l.status = 42;
  EXPECT_EQ(Build(l), "14:03:07 | " + R + " 42" + Z + " | 1h2m3.000000001s | 127.0.0.1 | " + C +
                          "GET" + Z + " |  | " + R + "cannot read \x1b[0m file" + Z + "\n");
}

TEST(RequestLine, AppendsWithoutClearing) {
  std::string out = "before\n";
  request_log::AppendRequestLine(out, Line(200, "GET", "/x"));
  // rfind with position 0 matches only a prefix, so this checks that the earlier text was kept and
  // the line follows it.
  EXPECT_EQ(out.rfind("before\n14:03:07 | ", 0), 0u);
}

// Reads until end of file, so the write end must already be closed or this blocks.
std::string ReadAll(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

struct FailRow {
  const char* name;
  bool strip;
  std::string want_stderr;
};

// Writes to /dev/full fail with ENOSPC. Straight output reports the failure on the given stderr
// descriptor, naming the given path, while stripped output reports nothing.
TEST(WriteLine, FailedWriteReportsOnStderrOnlyWhenStraight) {
  const FailRow rows[] = {
      {"straight", false, "Failed to write to log, write /dev/stdout: no space left on device\n"},
      {"stripped", true, ""},
  };
  for (const FailRow& r : rows) {
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    // The write end of the pipe is closed right after, so ReadAll sees end of file.
    request_log::WriteLine({full, "/dev/stdout", r.strip}, err[1], "line\n");
    ::close(err[1]);
    EXPECT_EQ(ReadAll(err[0]), r.want_stderr) << r.name;
    ::close(err[0]);
    ::close(full);
  }
}

TEST(WriteLine, AGoodWriteIsTheLineAlone) {
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  request_log::WriteLine({out[1], "/dev/stdout", false}, err[1], "a " + G + "line" + Z + "\n");
  // Stripped output drops the colour codes, giving "a line\n" after the coloured copy.
  request_log::WriteLine({out[1], "/dev/stdout", true}, err[1], "a " + G + "line" + Z + "\n");
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(ReadAll(out[0]), "a " + G + "line" + Z + "\na line\n");
  EXPECT_EQ(ReadAll(err[0]), "");
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
