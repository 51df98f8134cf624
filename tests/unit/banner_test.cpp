// The start-up banner's text: geometry, dot leaders, centring and where the
// colour codes stand.
#include "banner/banner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "term/strip_writer.h"

namespace {

// Collects into one string every piece StripColour passes on; the callback returns true for each
// piece.
std::string Strip(std::string_view text) {
  std::string out;
  term::StripColour(text, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

// getline splits on newlines, and a final newline adds no empty line after it, so the text's
// closing "\n\n" yields exactly one empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns of a line: UTF-8 characters, the box-drawing ones included.
size_t Columns(std::string_view s) {
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so a three-byte box
  // character such as "┌" counts as one column.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The fields in order are host, port, handler count and pid.
banner::Info Info(long pid) { return {"0.0.0.0", "3333", 4, pid}; }

TEST(Banner, LinesWithoutColour) {
  std::vector<std::string> lines = Lines(Strip(banner::Text(Info(12345))));
  // Ten lines: an empty one, the top border, name, URL, bound address, a blank row, two rows of
  // figures, the bottom border and an empty one.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " ┌───────────────────────────────────────────────────┐ ");
  const std::string want[] = {
      " │               http://127.0.0.1:3333               │ ",
      " │       (bound on host 0.0.0.0 and port 3333)       │ ",
      " │                                                   │ ",
      " │ Handlers ............. 4  Processes ........... 1 │ ",
      " │ Prefork ....... Disabled  PID ............. 12345 │ ",
      " └───────────────────────────────────────────────────┘ ",
  };
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[3 + i], want[i]);
  EXPECT_EQ(lines[9], "");
  // The name line: the name centred in 49 columns, whatever the version.
  EXPECT_EQ(Columns(lines[2]), 55u) << lines[2];
  EXPECT_EQ(lines[2].rfind(" │ ", 0), 0u);
  EXPECT_NE(lines[2].find("linkpage v"), std::string::npos);
}

// The text starts with a newline and ends with the bottom line's trailing space, its newline and
// one more for the empty line.
TEST(Banner, TextEndsWithTheEmptyLineBelow) {
  std::string text = Strip(banner::Text(Info(1)));
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.front(), '\n');
  EXPECT_EQ(text.substr(text.size() - 3), " \n\n");
}

TEST(Banner, DotsForThePid) {
  struct Row {
    long pid;
    std::string line;
  };
  // The PID half is 23 columns, so the dots number 18 less the digits: 17 for 1, 13 for 12345, 4
  // for a fourteen-digit pid.
  const Row rows[] = {
      {1, " │ Prefork ....... Disabled  PID ................. 1 │ "},
      {4194304, " │ Prefork ....... Disabled  PID ........... 4194304 │ "},
      {99999999999999, " │ Prefork ....... Disabled  PID .... 99999999999999 │ "},
  };
  for (const Row& r : rows) {
    std::vector<std::string> lines = Lines(Strip(banner::Text(Info(r.pid))));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[7], r.line);
    for (size_t i = 1; i <= 8; ++i) EXPECT_EQ(Columns(lines[i]), 55u) << r.pid << ": " << lines[i];
  }
}

// Grey opens the top line twice and each boxed line once, cyan marks the name and each figure
// before grey resumes, and the reset comes just before the last space of the bottom line.
TEST(Banner, ColourCodesAroundTheValues) {
  std::vector<std::string> lines = Lines(banner::Text(Info(12345)));
  ASSERT_EQ(lines.size(), 10u);
  const std::string k = "\x1b[90m", c = "\x1b[96m", r = "\x1b[0m";
  EXPECT_EQ(lines[1], k + k + " ┌───────────────────────────────────────────────────┐ ");
  EXPECT_EQ(lines[2].rfind(k + " │ ", 0), 0u);
  EXPECT_NE(lines[2].find(c + "linkpage v"), std::string::npos);
  EXPECT_EQ(lines[3], k + " │               http://127.0.0.1:3333               │ ");
  EXPECT_EQ(lines[4], k + " │       (bound on host 0.0.0.0 and port 3333)       │ ");
  EXPECT_EQ(lines[5], k + " │                                                   │ ");
  EXPECT_EQ(lines[6], k + " │ Handlers ............. " + c + "4" + k + "  Processes ........... " +
                          c + "1" + k + " │ ");
  EXPECT_EQ(lines[7],
            k + " │ Prefork ....... Disabled  PID ............. " + c + "12345" + k + " │ ");
  EXPECT_EQ(lines[8], k + " └───────────────────────────────────────────────────┘" + r + " ");
}

}  // namespace
