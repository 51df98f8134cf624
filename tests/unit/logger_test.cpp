// The levelled log line: header fields, source position and line ends.
#include "logger/logger.h"

#include <gtest/gtest.h>

namespace {

// Builds the broken-down time that FormatLine takes. tm_year counts from 1900 and tm_mon from 0,
// so At(2024, 5, 6, ...) stores 124 and 4; every field not set here stays zero.
struct tm At(int year, int mon, int day, int h, int m, int s) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(LevelledLine, FormatsTheHeaderAndOneLineEnd) {
  struct Row {
    long micros;
    const char* file;
    logger::Level level;
    const char* message;
    const char* want;
  };
  // The rows show the file cut to its last path component, the microseconds padded to six digits,
  // and one newline added only when the message lacks one. An empty message still ends "[Warn] "
  // and a newline.
  const Row rows[] = {
      {42, "/work/src/main/main.cpp", logger::Level::Fatal, "failed to listen: x",
       "2024/05/06 10:11:12.000042 main.cpp:7: [Fatal] failed to listen: x\n"},
      {912345, "app.cpp", logger::Level::Warn, "failed to load views: y\n",
       "2024/05/06 10:11:12.912345 app.cpp:7: [Warn] failed to load views: y\n"},
      {0, "a/b/c.cpp", logger::Level::Fatal, "line one\n  line two\n  line three",
       "2024/05/06 10:11:12.000000 c.cpp:7: [Fatal] line one\n  line two\n  line three\n"},
      {999999, "c.cpp", logger::Level::Warn, "", "2024/05/06 10:11:12.999999 c.cpp:7: [Warn] \n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(
        logger::FormatLine(At(2024, 5, 6, 10, 11, 12), r.micros, r.file, 7, r.level, r.message),
        r.want);
  }
}

TEST(LevelledLine, PadsDateAndTimeFields) {
  // Year 987 comes out as "0987", and every one-digit field gets a leading zero.
  EXPECT_EQ(logger::FormatLine(At(987, 1, 2, 3, 4, 5), 6, "x.cpp", 1234, logger::Level::Warn, "m"),
            "0987/01/02 03:04:05.000006 x.cpp:1234: [Warn] m\n");
}

}  // namespace
