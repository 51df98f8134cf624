// The colour switch and the colour-stripping writer.
#include "term/colour.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "term/output.h"
#include "term/strip_writer.h"

namespace {

using namespace std::string_literals;

// Colour stays on unless TERM is exactly "dumb", NO_COLOR is exactly "1", or the output is not a
// terminal; both are compared byte for byte, so "Dumb", "dumb " and "11" leave it on.
TEST(ColourSwitch, OffForDumbTermNoColorOneOrNoTerminal) {
  using V = std::optional<std::string_view>;
  // nullopt means the variable is unset; terminal says whether the output is a terminal.
  struct Row {
    V term, no_color;
    bool terminal, want;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, true, true},
      {"xterm-256color", std::nullopt, true, true},
      {"dumb", std::nullopt, true, false},
      {"Dumb", std::nullopt, true, true},
      {"dumb ", std::nullopt, true, true},
      {"", std::nullopt, true, true},
      {std::nullopt, "1", true, false},
      {std::nullopt, "true", true, true},
      {std::nullopt, "0", true, true},
      {std::nullopt, "", true, true},
      {std::nullopt, "11", true, true},
      {"xterm", std::nullopt, false, false},
      {"dumb", "1", false, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(term::ColourOnFor(r.term, r.no_color, r.terminal), r.want)
        << r.term.value_or("(unset)") << " / " << r.no_color.value_or("(unset)") << " / "
        << r.terminal;
}

// Collects every piece StripColour hands over; the callback returns false once fail_at pieces are
// held, which stops StripColour, and the default of size_t(-1) is never reached.
std::vector<std::string> Pieces(std::string_view text, size_t fail_at = size_t(-1)) {
  std::vector<std::string> got;
  term::StripColour(text, [&](std::string_view piece) {
    got.emplace_back(piece);
    return got.size() != fail_at;
  });
  return got;
}

// ESC followed by "[" starts a sequence that runs on, over a second ESC if one comes, until the
// first letter or "@"; ESC followed by any other byte drops just that pair; a sequence cut off at
// the end is dropped; text between sequences becomes separate pieces, and an empty one is never
// passed on.
TEST(StripColour, DropsEscapeSequencesInPieces) {
  using P = std::vector<std::string>;
  struct Row {
    std::string in;
    P want;
  };
  const Row rows[] = {
      {"", {}},
      {"plain text\n", {"plain text\n"}},
      {"\x1b[1;31mx\x1b[0m", {"x"}},
      {"\x1b(By", {"By"}},
      {"ab\x1b[12", {"ab"}},
      {"ab\x1b", {"ab"}},
      {"\x1b", {}},
      {"a\x1b[@b", {"a", "b"}},
      {"a\x1b[Zb\x1b[zc", {"a", "b", "c"}},
      {"a\x1b\x1b[0mb", {"a", "[0mb"}},  // ESC then ESC: the pair goes, "[0m" stays
      {"\x1b\x1b", {}},
      {"a\x1b[0;\x1b"
       "b",
       {"a"}},  // the sequence runs on over the second ESC up to "b"
      {"\x1b[92m200\x1b[0m | x\n", {"200", " | x\n"}},
      {"\x1b[0m\x1b[0m", {}},
      {"caf\xc3\xa9 \x1b[91m\xe2\x82\xac\x1b[0m", {"caf\xc3\xa9 ", "\xe2\x82\xac"}},
  };
  for (const Row& r : rows) EXPECT_EQ(Pieces(r.in), r.want) << r.in;
}

// Once the callback returns false no further piece is delivered: stopping at 1 leaves only "a",
// and stopping at 2 leaves "a" and "b".
TEST(StripColour, AFailedPieceDropsTheRest) {
  EXPECT_EQ(Pieces("a\x1b[0mb\x1b[0mc", 1), std::vector<std::string>{"a"});
  EXPECT_EQ(Pieces("a\x1b[0mb\x1b[0mc", 2), (std::vector<std::string>{"a", "b"}));
}

// Reads until read returns 0 or fails, so the write end must be closed first or the call blocks.
std::string ReadAll(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

TEST(Output, StraightWritesEveryByte) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  term::Output out{p[1], "/dev/stdout", false};
  // An empty base::Error means success; with stripping off, the escape bytes pass through
  // untouched.
  EXPECT_FALSE(term::Write(out, "\x1b[92m200\x1b[0m\n"));
  ::close(p[1]);
  EXPECT_EQ(ReadAll(p[0]), "\x1b[92m200\x1b[0m\n");
  ::close(p[0]);
}

TEST(Output, StrippedWritesOnlyWhatSurvives) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  term::Output out{p[1], "/dev/stdout", true};
  // Stripping drops the unfinished "\x1b[1" at the end and the "\x1b(" pair, leaving "200 | By".
  EXPECT_FALSE(term::Write(out, "\x1b[92m200\x1b[0m | \x1b(By\x1b[1"));
  ::close(p[1]);
  EXPECT_EQ(ReadAll(p[0]), "200 | By");
  ::close(p[0]);
}

// Every write to /dev/full fails for lack of space; the error text names the Output's path, not
// the descriptor.
TEST(Output, FailureIsReportedStraightAndNeverStripped) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  base::Error err = term::Write({full, "/dev/stdout", false}, "line\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "write /dev/stdout: no space left on device");
  EXPECT_FALSE(term::Write({full, "/dev/stdout", true}, "line\n"));
  // A duplicate that is closed at once gives a descriptor number that is no longer open, so the
  // write fails with a bad file descriptor error.
  int closed = ::dup(full);
  ::close(closed);
  EXPECT_EQ(term::Write({closed, "/dev/stdout", false}, "x").text(),
            "write /dev/stdout: bad file descriptor");
  ::close(full);
}

}  // namespace
