// Which route answers a request, and with what `url`: the route table in its
// registration order, matched on the raw path the HTTP layer derives.
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/app.h"
#include "http/context.h"
#include "http/raw_path.h"

namespace {

// What one routed request left behind, filled in by the handlers that Route registers.
struct Routed {
  std::vector<std::string> ran;  // handlers in the order they ran
  std::string url;
  // Raw path as the logger saw it.
  std::string raw_path;
  // Status and body of the response, checked when a request is refused before any route.
  int status = 0;
  std::string body;
};

// The program's table: a logger that passes on, then icon, link and page.
Routed Route(std::string_view method, std::string_view target, const char* host = "x") {
  Routed r;
  http::App app(nullptr, "base_");
  // The logger is the only middleware. It records the raw path and passes on with Next, so it runs
  // first for each routed request.
  app.Use([&](http::Context& c) {
    r.ran.push_back("logger");
    r.raw_path = std::string(c.RawPath());
    return c.Next();
  });
  // Registered before "/:url", so a path that the icon route accepts goes there rather than to the
  // link.
  app.All("/favicon.ico", [&](http::Context&) {
    r.ran.push_back("icon");
    return base::Error();
  });
  app.All("/:url", [&](http::Context& c) {
    r.ran.push_back("link");
    r.url = std::string(c.Param("URL"));  // names compare ignoring case
    return base::Error();
  });
  // Registered last. In the table, rows whose raw path is empty, is "/", starts with "//" or has
  // no leading slash end up here.
  app.All("/", [&](http::Context&) {
    r.ran.push_back("page");
    return base::Error();
  });
  http::Request req;
  req.method = method;
  req.target = target;
  req.protocol = "HTTP/1.1";
  // nullptr leaves the request with no Host header at all, which is not the same as an empty host.
  if (host != nullptr) req.headers.push_back({"Host", host});
  http::Response resp;
  http::Context ctx;
  ctx.Begin(app.site(), &req, &resp, "127.0.0.1");
  // Dispatch is expected to report true in each case, including refused methods.
  EXPECT_TRUE(ctx.Dispatch());
  r.status = resp.status;
  r.body = std::string(resp.body());
  return r;
}

struct Row {
  const char* target;
  const char* host;  // nullptr: no Host header
  const char* raw_path;
  const char* answered_by;
  const char* url;
};

// The icon route matches its path in any case and also as a prefix ("/favicon.icox",
// "/favicon.ico/x"). The url of the link is only the first segment, kept raw: percent escapes, "+"
// and spaces are not decoded.
TEST(Router, AnswersEveryRowOfTheOutcomeTable) {
  const Row rows[] = {
      {"/", "x", "/", "page", ""},
      {"?x=1", "x", "", "page", ""},
      {"//x", "x", "//x", "page", ""},
      {"///", "x", "///", "page", ""},
      {"/favicon.ico", "x", "/favicon.ico", "icon", ""},
      {"/FAVICON.ICO", "x", "/FAVICON.ICO", "icon", ""},
      {"/favicon.icox", "x", "/favicon.icox", "icon", ""},
      {"/favicon.ico/x", "x", "/favicon.ico/x", "icon", ""},
      {"/favicon.ico/", "x", "/favicon.ico/", "icon", ""},
      {"/Favicon.Ico", "x", "/Favicon.Ico", "icon", ""},
      {"/favicon.ic", "x", "/favicon.ic", "link", "favicon.ic"},
      {"/a", "x", "/a", "link", "a"},
      {"/a/", "x", "/a/", "link", "a"},
      {"/a/b", "x", "/a/b", "link", "a"},
      {"/a%2Fb", "x", "/a%2Fb", "link", "a%2Fb"},
      {"/a?x=1", "x", "/a", "link", "a"},
      {"/a#frag", "x", "/a", "link", "a"},
      {"/A", "x", "/A", "link", "A"},
      {"/./favicon.ico", "x", "/./favicon.ico", "link", "."},
      {"/../x", "x", "/../x", "link", ".."},
      {"/%66avicon.ico", "x", "/%66avicon.ico", "link", "%66avicon.ico"},
      {"/a+b c", "x", "/a+b c", "link", "a+b c"},
      {"http://host/A/b?x", "x", "/A/b", "link", "A"},
      {"http://host", "x", "/", "page", ""},
      {"http://host?x", "x", "", "page", ""},
      {"*", "x", "*", "page", ""},
      {"a/b", "x", "a/b", "page", ""},
      {"host:443", "x", "host:443", "page", ""},
      // Without a Host header a "//" target is split as absolute form.
      {"//x/y", nullptr, "/y", "link", "y"},
      {"//x/y", "x", "//x/y", "page", ""},
      {"//x/y", "", "/y", "link", "y"},
      // A target or host the layer cannot read gives an empty raw path.
      {"/favicon.ico\tx", "x", "", "page", ""},
      {"/a\x7f", "x", "", "page", ""},
      {"/favicon.ico", "name:http", "", "page", ""},
      {"/a", "[::1", "", "page", ""},
      {"/a", "[::1]:80", "/a", "link", "a"},
      {"/a", "user@name:80", "/a", "link", "a"},
      // Only what precedes the first "@" is set aside.
      {"/favicon.ico", "a@b@c", "", "page", ""},
      {"/favicon.ico", "a@c", "/favicon.ico", "icon", ""},
      {"/a", "na me", "", "page", ""},
      {"/a", "n%41me", "", "page", ""},
      {"/a", "n%c3%a4me", "/a", "link", "a"},
      {"/a", "[fe80::1%25en0]", "/a", "link", "a"},
      {"/a", "[fe80::1%25en%20x]", "/a", "link", "a"},
      {"/a", "[fe80::1%25en%2Fx]", "", "page", ""},
      {"/a", "h%2", "", "page", ""},
      {"http://us er@h/a", "x", "/a", "link", "a"},
      {"http://h:x/a", "x", "", "page", ""},
  };
  for (const Row& row : rows) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + row.target + " host=" + (row.host ? row.host : "-"));
      Routed r = Route(method, row.target, row.host);
      // Exactly two handlers run, the logger and the route that answered, so an answering route
      // ends the chain.
      ASSERT_EQ(r.ran.size(), 2u);
      EXPECT_EQ(r.ran[0], "logger");
      EXPECT_EQ(r.ran[1], row.answered_by);
      EXPECT_EQ(r.raw_path, row.raw_path);
      EXPECT_EQ(r.url, row.url);
    }
  }
}

TEST(Router, EveryAcceptedMethodReachesTheSameRoute) {
  for (const char* method :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    SCOPED_TRACE(method);
    Routed link = Route(method, "/a");
    EXPECT_EQ(link.ran, (std::vector<std::string>{"logger", "link"}));
    EXPECT_EQ(link.url, "a");
    Routed page = Route(method, "*");
    EXPECT_EQ(page.ran, (std::vector<std::string>{"logger", "page"}));
  }
}

// Methods are compared case-sensitively, so "get" is refused. ran stays empty, so the refusal
// comes before even the logger.
TEST(Router, OtherMethodsAreRefusedBeforeAnyRoute) {
  for (const char* method : {"get", "Get", "PROPFIND", "GETS", "X"}) {
    SCOPED_TRACE(method);
    Routed r = Route(method, "/favicon.ico");
    EXPECT_TRUE(r.ran.empty());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Invalid http method");
  }
}

// Add turns "" into "/" of kind Root, adds a missing leading slash, takes the parameter name after
// ":", and stores a compare form that is lowercased and has no trailing slash.
TEST(Router, RegistrationFixesPathsAndCountsHandlers) {
  http::Router router;
  auto none = [](http::Context&) { return base::Error(); };
  router.Add("", none);
  router.Add("favicon.ico", none);
  router.Add("/:url", none);
  router.Add("/Docs/", none);
  ASSERT_EQ(router.HandlerCount(), 4u);
  const auto& e = router.entries();
  EXPECT_EQ(e[0].path, "/");
  EXPECT_EQ(e[0].kind, http::Router::Kind::Root);
  EXPECT_EQ(e[1].path, "/favicon.ico");
  EXPECT_EQ(e[1].kind, http::Router::Kind::Literal);
  EXPECT_EQ(e[2].kind, http::Router::Kind::Param);
  EXPECT_EQ(e[2].param_name, "url");
  EXPECT_EQ(e[3].compare, "/docs");
}

TEST(Router, RoutingPathLowersAsciiAndDropsTrailingSlashes) {
  const std::pair<const char*, const char*> rows[] = {
      {"/", "/"}, {"//", ""}, {"///", ""}, {"/A/B/", "/a/b"}, {"", ""}, {"/\xc3\x84", "/\xc3\x84"},
  };
  // Trailing slashes are all dropped unless the path is a single "/", so "//" becomes empty. Only
  // ASCII letters are lowered, so the UTF-8 bytes of "Ä" stay as they are.
  for (auto [raw, want] : rows) {
    std::string out;
    http::RoutingPath(raw, out);
    EXPECT_EQ(out, want) << raw;
  }
}

}  // namespace
