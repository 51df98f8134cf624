// The link file through the real binary: a file that cannot be decoded ends
// start-up with one fatal line (several lines when the decode error has them)
// and status 1, before any port opens; a good file, in any of its encodings,
// starts the server with its links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "harness.h"

namespace {

// "2024/05/06 10:11:12.000042 FILE:LINE: [Fatal] " at the start only.
const std::regex kFatalHead(
    R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [a-z_]+\.cpp:\d+: \[Fatal\] )");

std::unique_ptr<e2e::Server> StartWith(std::string_view yaml, bool wait_listening) {
  e2e::Options o;
  o.cwd = e2e::TempDir();
  e2e::WriteFile(o.cwd + "/links.yml", yaml);
  o.args = {"-linkfile", "links.yml"};
  o.wait_listening = wait_listening;
  return e2e::Server::Start(o);
}

TEST(LinkFile, UndecodableFileIsOneFatalLineAndStatus1) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string message;  // after the header
  };
  const Case cases[] = {
      {"fault with a line", "- text: a\n  url: b\n- text: c\n  text: Note: see below\n",
       "Sorry, i did not understand links.yml: yaml: line 4: mapping values are not allowed in "
       "this context\n"},
      {"character fault", "- text: a\xFF\n",
       "Sorry, i did not understand links.yml: yaml: invalid leading UTF-8 octet\n"},
      {"type errors keep their line feeds", "- just a string\n- 42\n",
       "Sorry, i did not understand links.yml: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `just a ...` into urlmap\n"
       "  line 2: cannot unmarshal !!int `42` into urlmap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = StartWith(c.yaml, false);
    e2e::Exit e = s->Wait();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(s->Stdout(), "");
    std::string err = s->Stderr();
    EXPECT_TRUE(std::regex_search(err, kFatalHead)) << err;
    EXPECT_EQ(std::regex_replace(err, kFatalHead, ""), c.message);
    EXPECT_EQ(e2e::Connect(), -1);
  }
}

TEST(LinkFile, GoodFilesStartTheServerWithTheirLinks) {
  const std::string yaml = "- text: Nachrichten\n  url: https://www.tagesschau.de/\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : yaml) utf16 += std::string{c, '\0'};
  for (const std::string& file :
       {yaml, utf16, std::string("[{text: Nachrichten, url: https://www.tagesschau.de/}]")}) {
    auto s = StartWith(file, true);
    ASSERT_TRUE(s->Running());
    EXPECT_EQ(s->Stderr(), "");
    std::string answer =
        e2e::Exchange("GET /https%3A%2F%2Fwww.tagesschau.de%2F HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 302") << answer;
    EXPECT_NE(answer.find("\r\nLocation: https://www.tagesschau.de/\r\n"), std::string::npos)
        << answer;
  }
}

TEST(LinkFile, TheExampleFileServesItsLinks) {
  e2e::Options o;
  o.args = {"-linkfile", std::string(LP_SOURCE_DIR) + "/examples/mylinks.yml"};
  auto s = e2e::Server::Start(o);
  ASSERT_TRUE(s->Running());
  std::string page = e2e::Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  for (const char* text :
       {"Nachrichten", "<b>Wetter</b> f\xC3\xBCr morgen", "W\xC3\xB6rterbuch", "Meine Notizen"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

}  // namespace
