// The page of links as the page handler answers it: the built-in templates,
// the template functions and the escaping of every link, byte for byte; and
// what every request gets when the templates do not load.
#include "main/page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "expected_page.h"
#include "http/answer.h"
#include "http/app.h"
#include "http/context.h"
#include "main/handlers.h"
#include "url/query.h"
#include "view/file_tree.h"

namespace {

// What one dispatched request left in its response.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
  // Pointer to the response body's bytes, so two answers can be checked for sharing one rendered
  // page rather than merely equal text.
  const char* body_data = nullptr;  // where the body lies
};

// Runs one GET through the app's routes on the calling thread, with no socket; the body is copied
// out before the response goes out of scope.
Answer Get(http::App& app, std::string_view target = "/") {
  http::Request req;
  req.method = "GET";
  req.target = target;
  req.protocol = "HTTP/1.1";
  req.headers.push_back({"Host", "x"});
  http::Response resp;
  http::Context ctx;
  ctx.Begin(app.site(), &req, &resp, "127.0.0.1");
  Answer a;
  EXPECT_TRUE(ctx.Dispatch());
  a.status = resp.status;
  a.content_type = resp.content_type;
  a.body = std::string(resp.body());
  a.body_data = resp.body().data();
  return a;
}

// The application as start-up makes it, with only the page route.
struct PageApp {
  // Template functions are added to the engine before the App is built on it. The load warnings
  // checked further down are printed while this constructor runs.
  explicit PageApp(linkpage::LinkList l,
                   std::unique_ptr<view::Engine> e = linkpage::NewViewEngine())
      : links(std::move(l)), engine(std::move(e)) {
    linkpage::AddTemplateFunctions(*engine);
    app = std::make_unique<http::App>(engine.get(), "base_");
    app->All("/", linkpage::indexHandler(links));
  }
  linkpage::LinkList links;
  std::unique_ptr<view::Engine> engine;
  std::unique_ptr<http::App> app;
};

using expected_page::Row;

// Rows are (href, download, text), the order the tests below push them in.
std::string ExpectedPage(const std::vector<Row>& rows) { return expected_page::Page(rows); }

TEST(Page, AnEmptyListGivesTheBarePage) {
  PageApp p(linkpage::LinkList{});
  Answer a = Get(*p.app);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
  // With no links the page is the layout and page templates alone, 256 bytes.
  EXPECT_EQ(a.body.size(), 256u);
  EXPECT_EQ(a.body, ExpectedPage({}));
}

TEST(Page, EscapesEachLinkByTheAttributeItStandsIn) {
  struct Link {
    std::string url;
    std::string href;
    std::string download;
  };
  // Each URL pairs with its href and download value. "a b+c.txt" shows the two layers: the query
  // escape turns the space into '+', then HTML escaping makes that '+' "&#43;", while the literal
  // '+' becomes %2B. The download value is the last path segment, so a trailing slash still gives
  // "docs" and an empty URL gives ".". The NUL byte turns into U+FFFD there.
  const Link table[] = {
      {"file:///tmp/a b+c.txt", "/file%3A%2F%2F%2Ftmp%2Fa&#43;b%2Bc.txt", "a b&#43;c.txt"},
      {"file:///srv/q?x=1&y=2", "/file%3A%2F%2F%2Fsrv%2Fq%3Fx%3D1%26y%3D2", "q?x=1&amp;y=2"},
      {"file:///srv/it's/Grüße.pdf", "/file%3A%2F%2F%2Fsrv%2Fit%27s%2FGr%C3%BC%C3%9Fe.pdf",
       "Grüße.pdf"},
      {"file:///srv/docs/", "/file%3A%2F%2F%2Fsrv%2Fdocs%2F", "docs"},
      {"file://server/", "/file%3A%2F%2Fserver%2F", "server"},
      {"", "/", "."},
      {std::string("x/a\"b\0c'<d>", 11), "/x%2Fa%22b%00c%27%3Cd%3E",
       "a&#34;b\xEF\xBF\xBD"
       "c&#39;&lt;d&gt;"},
      {"javascript:alert(1)", "/javascript%3Aalert%281%29", "javascript:alert(1)"},
      {"///", "/%2F%2F%2F", "/"},
  };
  // Every link gets the text "t", so the rows differ only in href and download.
  linkpage::LinkList links;
  std::vector<Row> rows;
  for (const Link& l : table) {
    links.push_back({"t", l.url});
    rows.push_back({l.href, l.download, "t"});
  }
  PageApp p(links);
  EXPECT_EQ(Get(*p.app).body, ExpectedPage(rows));
}

TEST(Page, InsertsTheTextAsHtmlByteForByte) {
  const std::string texts[] = {"<b>Neu</b> & alt", "a &amp; \"b\" 'c' + <i>",
                               std::string("n\0l", 3), ""};
  for (const std::string& text : texts) {
    PageApp p(linkpage::LinkList{{text, "u"}});
    EXPECT_EQ(Get(*p.app).body, ExpectedPage({{"/u", "u", text}})) << text;
  }
}

using expected_page::DecodeEntities;

// Round trip for awkward URLs: after the HTML entities and the query escape are undone, each href
// must give back its URL exactly.
TEST(Page, EveryAnchorLeadsBackToItsOwnUrl) {
  const std::string urls[] = {
      "https://example.org/a b?c=d&e=f+g#h",
      "file:///tmp/100% sure/x+y.txt",
      "%41%zz%",
      "/",
      "?#",
      "http://[::1]:80/ä/ö/ü?ß=€",
      "'\"<>&;=,",
      std::string("\0\x01\x7f\x80\xff", 5),
      "favicon.ico.not",
      "~-._ !$()*",
  };
  linkpage::LinkList links;
  for (const std::string& u : urls) links.push_back({"t", u});
  PageApp p(links);
  std::string body = Get(*p.app).body;
  // Matches each href value in page order, which is taken to be the links' order.
  std::regex href("href=\"([^\"]*)\"");
  size_t n = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), href); it != std::sregex_iterator();
       ++it, ++n) {
    // Stops before links[n] could be read past the end if the page had extra anchors.
    ASSERT_LT(n, links.size());
    // Undoes the HTML escaping, such as "&#43;" back to '+', before the query unescape.
    std::string path = DecodeEntities((*it)[1].str());
    ASSERT_EQ(path[0], '/');
    std::string segment = path.substr(1);
    // One path segment, sent by the browser as it stands.
    EXPECT_EQ(segment.find_first_of("/?# "), std::string::npos) << segment;
    std::string back;
    ASSERT_TRUE(url::QueryUnescape(segment, back)) << segment;
    EXPECT_EQ(back, links[n].Url);
  }
  // Every link had exactly one anchor.
  EXPECT_EQ(n, links.size());
}

TEST(Page, IsRenderedOnceAndSentByReference) {
  PageApp p(linkpage::LinkList{{"a", "b"}});
  Answer first = Get(*p.app);
  // A different target reaching the same route must get the same body storage, not a fresh render.
  Answer again = Get(*p.app, "//x");
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.body_data, first.body_data);
  EXPECT_EQ(again.content_type, "text/html; charset=utf-8");
}

TEST(Page, ConcurrentFirstRequestsEachGetTheWholePage) {
  linkpage::LinkList links;
  for (int i = 0; i < 200; ++i) links.push_back({"t" + std::to_string(i), "u" + std::to_string(i)});
  PageApp p(links);
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i)
    rows.push_back({"/u" + std::to_string(i), "u" + std::to_string(i), "t" + std::to_string(i)});
  std::string want = ExpectedPage(rows);
  // All eight threads spin until this flag is set, so their first requests overlap as far as
  // possible. The page must come out whole for each of them.
  std::atomic<bool> go{false};
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      got[t] = Get(*p.app).body;
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

// One set of template files that fails to load or to run. The warning is what start-up prints; the
// error is what each request returns.
struct Broken {
  const char* name;
  std::vector<view::EmbeddedFile> files;
  std::string warning;  // "" for none
  std::string error;
};

TEST(Page, TemplatesThatDoNotLoadGiveEveryRequestTheRenderError) {
  const std::string base = "<p>{{embed}}</p>\n";
  const std::string index = "{{for link in Urls}}{{safehtml link.Text}}{{end}}\n";
  const Broken cases[] = {
      {"page does not parse",
       {{"/base_.html", base}, {"/index.html", "<a href=\"{{escapeurl Urls}}\">"}},
       "failed to load views: template index:1: can not insert a value at the start of a URL "
       "attribute value\n",
       "failed to render: render: template index does not exist"},
      {"layout does not parse, so the page is never read",
       {{"/base_.html", "{{embed x}}"}, {"/index.html", index}},
       "failed to load views: template base_:1: \"embed\" takes no argument\n",
       "failed to render: render: template index does not exist"},
      {"no layout",
       {{"/index.html", index}},
       "",
       "failed to render: render: LayoutName base_ does not exist"},
      {"no page",
       {{"/base_.html", base}},
       "",
       "failed to render: render: template index does not exist"},
      {"page fails while it runs",
       {{"/base_.html", base}, {"/index.html", "{{Nope}}"}},
       "",
       "failed to render: template index:1: no field \"Nope\""},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    // Stderr is captured across the App's construction, because that is where a load failure is
    // reported.
    testing::internal::CaptureStderr();
    PageApp p(linkpage::LinkList{{"a", "b"}},
              std::make_unique<view::Engine>(view::FileTree(c.files), ".html"));
    std::string warned = testing::internal::GetCapturedStderr();
    if (c.warning.empty()) {
      EXPECT_EQ(warned, "");
    } else {
      // Only the end is compared, since the line starts with a timestamp and source position.
      EXPECT_TRUE(warned.ends_with("[Warn] " + c.warning)) << warned;
    }
    // Two requests, to check that the failure is the same each time and does not clear after the
    // first.
    for (int i = 0; i < 2; ++i) {
      http::Request req;
      req.method = "GET";
      req.target = "/";
      req.protocol = "HTTP/1.1";
      http::Response resp;
      http::Context ctx;
      ctx.Begin(p.app->site(), &req, &resp, "127.0.0.1");
      std::string returned;
      // The handler's error reaches this callback only through Finish, which is called after
      // Dispatch returns.
      ctx.OnFinish([&](http::Context&, const base::Error& err) { returned = err.text(); });
      EXPECT_TRUE(ctx.Dispatch());
      ctx.Finish();
      EXPECT_EQ(returned, c.error);
      // Nothing of the render reaches the answer, which is the error answer.
      EXPECT_EQ(resp.status, 500);
      EXPECT_EQ(resp.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(resp.body(), c.error);
    }
  }
}

}  // namespace
