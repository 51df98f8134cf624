// The page of links through the real server: the exact answer for every path
// of the root route, the rows of telling links, anchors that lead back to
// their own links, and whole pages for requests that arrive together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "expected_page.h"
#include "harness.h"

namespace {

using expected_page::Row;

std::string ExpectedPage(const std::vector<Row>& rows) { return expected_page::Page(rows); }

std::string Head(size_t length) {
  return "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

std::string Body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Every request target in the list must get this same 256-byte page: a query, a double slash, a
// fragment, the asterisk form, a POST with a body, and an HTTP/1.0 DELETE with no Host line.
TEST(Page, AnEmptyListGivesThe256BytePageOnEveryPathOfTheRootRoute) {
  auto s = e2e::Server::WithLinks("[]\n");
  std::string page = ExpectedPage({});
  // The expected page's length is checked first, so the literal "Content-Length: 256" below and
  // Head(256) agree with it.
  ASSERT_EQ(page.size(), 256u);
  const char* requests[] = {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /?favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET //x HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /#a HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
      "DELETE / HTTP/1.0\r\n\r\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    std::string answer = e2e::MaskDate(e2e::Exchange(request));
    // The HTTP/1.0 answer differs from the others only by a "Connection: close" line before the
    // blank line.
    if (std::string_view(request).find("HTTP/1.0") != std::string_view::npos) {
      EXPECT_EQ(answer,
                "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Length: 256\r\nConnection: close\r\n\r\n" +
                    page);
    } else {
      EXPECT_EQ(answer, Head(256) + page);
    }
  }
}

// HEAD gets the GET head, with Content-Length still 256, but no body. Reading once more with 300
// and getting nothing shows that no page bytes follow the head.
TEST(Page, HeadGivesThePageLinesAndNoBody) {
  auto s = e2e::Server::WithLinks("[]\n");
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(e2e::SendAll(fd, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(e2e::MaskDate(e2e::ReadAnswer(fd, /*head_request=*/true)), Head(256));
  EXPECT_EQ(e2e::ReadFor(fd, 300), "");
  ::close(fd);
}

// Each row is an href, the shown text and the link text, and the link text is given raw to
// expected_page::Page. In "a b+c.txt" the space becomes a plus, escaped as &#43;, and the literal
// plus becomes %2B. A directory or a host alone shows its last name. The empty url gives "/" and
// ".". A NUL byte is %00 in the href but U+FFFD in the shown text.
TEST(Page, ShowsTellingLinksEscapedForTheirPlaces) {
  const char yaml[] =
      "- text: \"<b>Neu</b> & alt\"\n"
      "  url: \"file:///tmp/a b+c.txt\"\n"
      "- text: q\n"
      "  url: \"file:///srv/q?x=1&y=2\"\n"
      "- text: g\n"
      "  url: \"file:///srv/it's/Grüße.pdf\"\n"
      "- text: d\n"
      "  url: \"file:///srv/docs/\"\n"
      "- text: s\n"
      "  url: \"file://server/\"\n"
      "- text: e\n"
      "  url: \"\"\n"
      "- text: n\n"
      "  url: \"a\\\"b\\0c'd\"\n";
  auto s = e2e::Server::WithLinks(yaml);
  std::vector<Row> rows = {
      {"/file%3A%2F%2F%2Ftmp%2Fa&#43;b%2Bc.txt", "a b&#43;c.txt", "<b>Neu</b> & alt"},
      {"/file%3A%2F%2F%2Fsrv%2Fq%3Fx%3D1%26y%3D2", "q?x=1&amp;y=2", "q"},
      {"/file%3A%2F%2F%2Fsrv%2Fit%27s%2FGr%C3%BC%C3%9Fe.pdf", "Grüße.pdf", "g"},
      {"/file%3A%2F%2F%2Fsrv%2Fdocs%2F", "docs", "d"},
      {"/file%3A%2F%2Fserver%2F", "server", "s"},
      {"/", ".", "e"},
      {"/a%22b%00c%27d",
       "a&#34;b\xEF\xBF\xBD"
       "c&#39;d",
       "n"},
  };
  std::string page = ExpectedPage(rows);
  std::string answer = e2e::MaskDate(e2e::Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(answer, Head(page.size()) + page);
}

using expected_page::DecodeEntities;

// Anchors are taken in page order and paired with urls by index, so the page must list them in the
// order of the link file. Each one, once requested, must redirect to exactly its url.
TEST(Page, EveryAnchorRedirectsToItsOwnUrl) {
  const std::string urls[] = {
      "https://example.org/a b?c=d&e=f+g#h", "https://example.org/100%25/x+y",
      "http://[::1]:8080/ä/ö?ß=€",           "mailto:someone@example.org?subject=a%20b",
      "https://example.org/'\"<>;=,~!$()*",  "relative/path?q",
  };
  auto s = e2e::Server::WithLinks(e2e::LinkFile({std::begin(urls), std::end(urls)}));
  std::string body = Body(e2e::Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  size_t at = 0, n = 0;
  while ((at = body.find("href=\"", at)) != std::string::npos) {
    at += 6;
    // The href ends at the next double quote after the opening one.
    std::string href = body.substr(at, body.find('"', at) - at);
    ASSERT_LT(n, std::size(urls)) << href;
    // The href is HTML-escaped in the page, so entities such as &#43; are turned back into bytes
    // before the path is sent.
    std::string path = DecodeEntities(href);
    std::string answer = e2e::Exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 302 Found") << path;
    EXPECT_NE(answer.find("\r\nLocation: " + urls[n] + "\r\n"), std::string::npos) << answer;
    ++n;
  }
  EXPECT_EQ(n, std::size(urls));
}

// Three hundred links make a page of about 30 kB. Sixteen connections each pipeline two requests
// in a single send, and each must get the whole answer twice.
TEST(Page, RequestsThatArriveTogetherEachGetTheWholePage) {
  std::string yaml;
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    yaml += "- text: text " + n + "\n  url: https://example.org/" + n + "\n";
    rows.push_back({"/https%3A%2F%2Fexample.org%2F" + n, n, "text " + n});
  }
  auto s = e2e::Server::WithLinks(yaml);
  std::string page = ExpectedPage(rows);
  std::string want = Head(page.size()) + page;
  // Every connection is open before any request goes out, so that the first
  // requests meet the first render.
  std::vector<int> fds;
  for (int i = 0; i < 16; ++i) {
    int fd = e2e::Connect();
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  std::vector<std::string> got(fds.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < fds.size(); ++i) {
    // i is captured by value; got[i] is written only by its own thread and read only after every
    // join.
    threads.emplace_back([&, i] {
      std::string two = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
      e2e::SendAll(fds[i], two + two);
      got[i] = e2e::ReadAnswer(fds[i]) + e2e::ReadAnswer(fds[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < fds.size(); ++i) {
    // Not EXPECT_EQ: a wrong answer would print two pages of 30 kB.
    EXPECT_TRUE(e2e::MaskDate(got[i]) == want + want)
        << "connection " << i << ": " << got[i].size() << " bytes, want " << 2 * want.size();
    ::close(fds[i]);
  }
}

}  // namespace
