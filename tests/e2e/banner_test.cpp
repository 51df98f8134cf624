// The start-up banner through the real binary: the box bytes with and
// without colour, the empty lines around it, and the log lines behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const char kLinks[] = "- text: a\n  url: https://example.org/\n";
const std::string K = "\x1b[90m", C = "\x1b[96m", Z = "\x1b[0m";
const std::string kTop = " ┌───────────────────────────────────────────────────┐";
const std::string kBottom = " └───────────────────────────────────────────────────┘";

// Waits until the banner's last line and its empty line are out.
std::string WaitBanner(e2e::Server& s) {
  std::string out;
  for (int i = 0; i < 300; ++i) {
    out = s.Stdout();
    size_t corner = out.find("┘");
    if (corner != std::string::npos && out.find(" \n\n", corner) != std::string::npos) break;
    out = s.WaitStdoutLines(1, 10);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// Lines 3 to 8 of the box, each with its trailing space; `c` and `k` are the
// value colour and the colour after it, empty without colour.
std::vector<std::string> Expected(const std::string& lead, const std::string& c,
                                  const std::string& k, const std::string& reset, long pid) {
  std::string p = std::to_string(pid);
  return {
      lead + " │               http://127.0.0.1:3333               │ ",
      lead + " │       (bound on host 0.0.0.0 and port 3333)       │ ",
      lead + " │                                                   │ ",
      lead + " │ Handlers ............. " + c + "4" + k + "  Processes ........... " + c + "1" + k +
          " │ ",
      lead + " │ Prefork ....... Disabled  PID ...." + std::string(14 - p.size(), '.') + " " + c +
          p + k + " │ ",
      lead + kBottom + reset + " ",
  };
}

void CheckBanner(const std::string& out, bool colour, long pid) {
  std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 10u) << out;
  const std::string k = colour ? K : "", c = colour ? C : "", z = colour ? Z : "";
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], k + k + kTop + " ");
  // The name line: "linkpage v" and the version, centred in 49 columns.
  EXPECT_EQ(lines[2].rfind(k + " │ ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(c + "linkpage v"), std::string::npos) << lines[2];
  std::vector<std::string> want = Expected(k, c, k, z, pid);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[3 + i], want[i]);
  EXPECT_EQ(lines[9], "");
  if (!colour) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
  }
}

TEST(StartupBanner, PlainOnAPipeAndBeforeTheFirstLogLine) {
  auto s = e2e::Server::WithLinks(kLinks);
  ASSERT_NE(e2e::Exchange("GET /favicon.ico HTTP/1.1\r\n\r\n"), "");
  std::string out = WaitBanner(*s);
  CheckBanner(out, false, long(s->pid()));
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 11u) << out;
  EXPECT_NE(lines[10].find(" | GET | /favicon.ico | -"), std::string::npos) << lines[10];
}

TEST(StartupBanner, ColourSwitchOnATerminal) {
  struct Row {
    std::vector<std::string> env;
    bool colour;
  };
  const Row rows[] = {
      {{"TERM=xterm"}, true},
      {{"NO_COLOR=true"}, true},
      {{"TERM=dumb"}, false},
      {{"NO_COLOR=1"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.env[0]);
    e2e::Options o;
    o.stdout_pty = true;
    o.env = r.env;
    auto s = e2e::Server::WithLinks(kLinks, o);
    CheckBanner(WaitBanner(*s), r.colour, long(s->pid()));
  }
}

}  // namespace
