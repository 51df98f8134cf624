// The command line and LINKFILE through the real binary: what reaches
// standard error, the exit status, and which path the server goes on to read.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Matches the varying head of a fatal line: date, time to the microsecond, source file and line,
// then "[Fatal] ". The ^ anchors it to the start of standard error, so only a head that opens the
// output is checked and stripped.
const std::regex kFatalHead(
    R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [a-z_]+\.cpp:\d+: \[Fatal\] )");

// The expected usage text; `third_line_end` follows "the file with the links" and carries the
// default part, which is left empty when LINKFILE is set but empty.
std::string Usage(const std::string& third_line_end) {
  return "Usage of ./server:\n  -linkfile string\n    \tthe file with the links" + third_line_end +
         "\n";
}
const std::string kDefaultUsage = Usage(R"( (default "./mylinks.yml"))");

// The path appears twice, so an empty path gives "read : open : no such file or directory".
std::string CannotRead(const std::string& path) {
  return "Sorry, i can not read " + path + ": open " + path + ": no such file or directory\n";
}

struct Row {
  const char* name;
  std::vector<std::string> args, env;
  int status;
  std::string stderr_text;  // for status 1: the fatal line without its head
};

// Rows expect status 2 for flag errors (message, then usage), 0 for help even when more arguments
// follow, and 1 once the server tries to read its link file.
TEST(CommandLine, ArgumentsAndEnvironmentThroughTheBinary) {
  const Row rows[] = {
      {"undefined flag", {"-x"}, {}, 2, "flag provided but not defined: -x\n" + kDefaultUsage},
      {"help", {"-h"}, {}, 0, kDefaultUsage},
      {"help with value and more", {"--help=1", "-x"}, {}, 0, kDefaultUsage},
      {"missing value",
       {"-linkfile"},
       {},
       2,
       "flag needs an argument: -linkfile\n" + kDefaultUsage},
      {"bad syntax", {"--=x"}, {}, 2, "bad flag syntax: --=x\n" + kDefaultUsage},
      {"error after a good option",
       {"-linkfile", "a", "-x"},
       {},
       2,
       "flag provided but not defined: -x\n" + kDefaultUsage},
      {"LINKFILE in the usage",
       {"-h"},
       {"LINKFILE=/srv/links.yml"},
       0,
       Usage(R"( (default "/srv/links.yml"))")},
      {"LINKFILE empty: no default part", {"-h"}, {"LINKFILE="}, 0, Usage("")},
      {"LINKFILE twice: the first",
       {"-h"},
       {"LINKFILE=first", "LINKFILE=second"},
       0,
       Usage(R"( (default "first"))")},
      {"entry without =", {"-h"}, {"LINKFILE", "LINKFILE=b"}, 0, Usage(R"( (default "b"))")},
      {"name case counts", {"-h"}, {"linkfile=x"}, 0, kDefaultUsage},
      {"quote, TAB, no-break space",
       {"-h"},
       {"LINKFILE=a\"b\tc\xc2\xa0"
        "d"},
       0,
       Usage(R"( (default "a\"b\tc\u00a0d"))")},
      // The path the server goes on to read shows in its fatal line.
      {"default path", {}, {}, 1, CannotRead("./mylinks.yml")},
      {"path from LINKFILE", {}, {"LINKFILE=/srv/none.yml"}, 1, CannotRead("/srv/none.yml")},
      {"empty LINKFILE is the empty path", {}, {"LINKFILE="}, 1, CannotRead("")},
      {"option over LINKFILE", {"--linkfile=b.yml"}, {"LINKFILE=a.yml"}, 1, CannotRead("b.yml")},
      {"value that looks like help", {"-linkfile", "-h"}, {}, 1, CannotRead("-h")},
      {"parsing ends at x", {"x", "-linkfile", "a"}, {}, 1, CannotRead("./mylinks.yml")},
      {"parsing ends at --", {"--", "-x"}, {}, 1, CannotRead("./mylinks.yml")},
  };
  // Each row starts a fresh binary that is expected to exit on its own, so listening is not waited
  // for; argv0 fixes the name shown in "Usage of".
  for (const Row& r : rows) {
    e2e::Options o;
    o.args = r.args;
    o.env = r.env;
    o.argv0 = "./server";
    o.wait_listening = false;
    auto s = e2e::Server::Start(o);
    e2e::Exit e = s->Wait();
    EXPECT_TRUE(e.exited) << r.name;
    EXPECT_EQ(e.code, r.status) << r.name;
    std::string err = s->Stderr();
    // The fatal head holds a timestamp and a source line, so it is matched by pattern and removed
    // before the rest is compared exactly.
    if (r.status == 1) {
      EXPECT_TRUE(std::regex_search(err, kFatalHead)) << r.name << ": " << err;
      err = std::regex_replace(err, kFatalHead, "");
    }
    EXPECT_EQ(err, r.stderr_text) << r.name;
    // No row may write to standard output, so no banner comes before an exit.
    EXPECT_EQ(s->Stdout(), "") << r.name;
  }
}

}  // namespace
