// The command line and the environment: argument vectors to the link-file
// path or to the message, the usage text and its quoted default, and the
// environment lookup rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/env.h"
#include "cli/flags.h"

namespace {

using Kind = cli::Outcome::Kind;

// The flag name given to Parse and Usage; the expected messages and usage lines spell it out as
// "-linkfile", so changing it means changing those strings too.
const char kName[] = "linkfile";
// The path Parse returns when no flag sets one; a row that expects it shows that the flag was
// never read, either because there were no arguments or because parsing stopped before it.
const char kDefault[] = "./mylinks.yml";

// One argument vector and its expected outcome; text is compared with the value for Parsed and
// with the message for Help and Error, so Help rows expect an empty message.
struct ParseRow {
  std::vector<std::string_view> args;
  Kind kind;
  std::string text;  // the path when Parsed, the message when Error
};

// Brackets each argument so that empty strings and spaces stay visible in failure output, e.g.
// {"", "-x"} prints as "[][-x]".
std::string Show(const std::vector<std::string_view>& args) {
  std::string s;
  for (std::string_view a : args) s.append("[").append(a).append("]");
  return s;
}

// The last -linkfile wins, and the argument after it is taken as its value whatever it holds; the
// first plain word, "", "-" or "--" ends parsing and leaves the rest unread, so a later "-x" is no
// error; help wins even after a valid flag, but an unknown flag before it is reported first.
TEST(Parse, ArgumentsToPathOrMessage) {
  const ParseRow rows[] = {
      {{}, Kind::Parsed, kDefault},
      {{"-linkfile", "a.yml"}, Kind::Parsed, "a.yml"},
      {{"--linkfile", "a.yml"}, Kind::Parsed, "a.yml"},
      {{"-linkfile=a.yml"}, Kind::Parsed, "a.yml"},
      {{"--linkfile=a.yml"}, Kind::Parsed, "a.yml"},
      {{"-linkfile="}, Kind::Parsed, ""},
      {{"-linkfile=a=b"}, Kind::Parsed, "a=b"},
      // The next argument is the value whatever it holds.
      {{"-linkfile", "-h"}, Kind::Parsed, "-h"},
      {{"-linkfile", "--"}, Kind::Parsed, "--"},
      {{"-linkfile", ""}, Kind::Parsed, ""},
      {{"-linkfile", "-linkfile"}, Kind::Parsed, "-linkfile"},
      {{"-linkfile", "a", "-linkfile", "b"}, Kind::Parsed, "b"},
      // What ends parsing, and what stays unread behind it.
      {{"links.yml"}, Kind::Parsed, kDefault},
      {{"x", "-linkfile", "a"}, Kind::Parsed, kDefault},
      {{"", "-x"}, Kind::Parsed, kDefault},
      {{"-", "-x"}, Kind::Parsed, kDefault},
      {{"--", "-x"}, Kind::Parsed, kDefault},
      {{"-linkfile", "a", "--", "-x"}, Kind::Parsed, "a"},
      {{"-linkfile", "a", "b", "-x"}, Kind::Parsed, "a"},
      // Help, whatever follows and with a value.
      {{"-h"}, Kind::Help, ""},
      {{"-help"}, Kind::Help, ""},
      {{"--h"}, Kind::Help, ""},
      {{"--help"}, Kind::Help, ""},
      {{"-help=1"}, Kind::Help, ""},
      {{"-h", "-x"}, Kind::Help, ""},
      {{"-linkfile", "a", "-h"}, Kind::Help, ""},
      // Names compare byte for byte; the message has one dash, no "=" part.
      {{"-x"}, Kind::Error, "flag provided but not defined: -x"},
      {{"-H"}, Kind::Error, "flag provided but not defined: -H"},
      {{"-Help"}, Kind::Error, "flag provided but not defined: -Help"},
      {{"-LINKFILE"}, Kind::Error, "flag provided but not defined: -LINKFILE"},
      {{"--verbose=1"}, Kind::Error, "flag provided but not defined: -verbose"},
      {{"-linkfile", "a", "-x"}, Kind::Error, "flag provided but not defined: -x"},
      {{"-x", "-h"}, Kind::Error, "flag provided but not defined: -x"},
      {{"-linkfile"}, Kind::Error, "flag needs an argument: -linkfile"},
      {{"--linkfile"}, Kind::Error, "flag needs an argument: -linkfile"},
      {{"-linkfile", "a", "-linkfile"}, Kind::Error, "flag needs an argument: -linkfile"},
      {{"---x"}, Kind::Error, "bad flag syntax: ---x"},
      {{"-=x"}, Kind::Error, "bad flag syntax: -=x"},
      {{"--=x"}, Kind::Error, "bad flag syntax: --=x"},
      {{"---"}, Kind::Error, "bad flag syntax: ---"},
      {{"-="}, Kind::Error, "bad flag syntax: -="},
      {{"---linkfile=a"}, Kind::Error, "bad flag syntax: ---linkfile=a"},
  };
  // Each row is parsed on its own, and Show labels any failure with that row's arguments.
  for (const ParseRow& r : rows) {
    cli::Outcome o = cli::Parse(r.args, kName, kDefault);
    EXPECT_EQ(o.kind, r.kind) << Show(r.args);
    // For Parsed rows the value is checked and the message ignored; for Help and Error rows it is
    // the other way round.
    EXPECT_EQ(r.kind == Kind::Parsed ? o.value : o.message, r.text) << Show(r.args);
  }
}

// Parse returns exactly the default it is given, even an empty one; "x" ends parsing at once, so
// "/srv/links.yml" comes back.
TEST(Parse, StartsFromTheGivenDefault) {
  EXPECT_EQ(cli::Parse({}, kName, "").value, "");
  EXPECT_EQ(cli::Parse({"x"}, kName, "/srv/links.yml").value, "/srv/links.yml");
}

TEST(Usage, ThreeLinesWithTheQuotedDefault) {
  // third_line_end is what must follow the description on the third line; an empty one means no
  // default note.
  struct Row {
    std::string program, fallback, third_line_end;
  };
  const Row rows[] = {
      {"./server", "./mylinks.yml", R"( (default "./mylinks.yml"))"},
      {"./server", "/srv/links.yml", R"( (default "/srv/links.yml"))"},
      {"./server", "", ""},
      {"./server", "a\"b", R"( (default "a\"b"))"},
      {"./server", "a\tb", R"( (default "a\tb"))"},
      {"./server", "a\xc2\xa0z", R"( (default "a\u00a0z"))"},
      {"./server", "back\\slash\n", R"( (default "back\\slash\n"))"},
      {"./server", "\x7f\xff", R"( (default "\x7f\xff"))"},
      {"./server", "Grüße", " (default \"Grüße\")"},
      // Argument zero byte for byte, whatever it holds.
      {"/opt/my server\t", "x", R"( (default "x"))"},
      {"", "x", R"( (default "x"))"},
  };
  // The expected text is three fixed lines with the program name copied byte for byte, so even a
  // trailing tab or an empty name passes through unchanged.
  for (const Row& r : rows) {
    EXPECT_EQ(cli::Usage(r.program, kName, "the file with the links", r.fallback),
              "Usage of " + r.program + ":\n  -linkfile string\n    \tthe file with the links" +
                  r.third_line_end + "\n")
        << r.fallback;
  }
}

// FindEnv scans a null-terminated array of "NAME=value" entries; an entry matches only when its
// name is exactly LINKFILE followed by "=", so case, prefixes, a leading space and an entry with
// no "=" all miss, and the first match wins.
TEST(FindEnv, FirstEntryWithTheExactNameWins) {
  struct Row {
    std::vector<const char*> env;
    std::optional<std::string_view> want;
  };
  const Row rows[] = {
      {{}, std::nullopt},
      {{"PATH=/bin"}, std::nullopt},
      {{"LINKFILE=/srv/links.yml"}, "/srv/links.yml"},
      {{"LINKFILE="}, ""},
      {{"LINKFILE=a", "LINKFILE=b"}, "a"},
      {{"LINKFILE=a=b"}, "a=b"},
      {{"LINKFILE"}, std::nullopt},
      {{"LINKFILE", "LINKFILE=b"}, "b"},
      {{"linkfile=a", "LINKFILE2=b", "LINK=c", "=d"}, std::nullopt},
      {{" LINKFILE=a"}, std::nullopt},
  };
  for (const Row& r : rows) {
    // The rows hold no terminator; a copy gets the trailing nullptr that FindEnv stops at.
    std::vector<const char*> env = r.env;
    env.push_back(nullptr);
    EXPECT_EQ(base::FindEnv(env.data(), "LINKFILE"), r.want) << (r.env.empty() ? "" : r.env[0]);
  }
  // A null array is treated like an empty environment.
  EXPECT_EQ(base::FindEnv(nullptr, "LINKFILE"), std::nullopt);
}

// This relies on the variable not being set in the process environment.
TEST(GetEnvString, FallsBackWhenUnset) {
  EXPECT_EQ(base::GetEnvString("LP_CLI_TEST_SURELY_UNSET", "fallback"), "fallback");
}

}  // namespace
