// The link handler against the per-request context, without a socket: which
// answers it makes on an event-loop thread and which it leaves to a worker
// that may block, and that lookups work the same for long link lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/app.h"
#include "http/context.h"
#include "http/file_body.h"
#include "main/handlers.h"
#include "url/query.h"

namespace {

struct Outcome {
  bool offloaded = false;
  int status = 0;
  std::string content_type;
  std::vector<http::HeaderLine> headers;
  std::string body;
};

// The link route alone, over `links`.
struct LinkRoute {
  explicit LinkRoute(const linkpage::LinkList& links) {
    app.All("/:url", linkpage::pathHandler(links));
  }
  http::App app{nullptr, "base_"};
};

// The answer as the loop leaves it, and, for a file, as the worker that opens
// it completes it.
Outcome Handle(LinkRoute& route, std::string_view url, bool on_worker) {
  std::string target = "/" + url::QueryEscape(url);
  http::Request req;
  req.method = "GET";
  req.target = target;
  req.protocol = "HTTP/1.1";
  req.headers.push_back({"Host", "x"});
  http::Response resp;
  http::Context ctx;
  ctx.Begin(route.app.site(), &req, &resp, "127.0.0.1");
  Outcome o;
  EXPECT_TRUE(ctx.Dispatch()) << "the chain returns on the loop";
  o.offloaded = resp.body_is_path();
  if (o.offloaded && on_worker) {
    http::FileBody file;
    EXPECT_EQ(file.Open(resp), http::FileBody::Status::Done);
  }
  o.status = resp.status;
  o.content_type = resp.content_type;
  o.headers = resp.headers;
  o.body = std::string(resp.body());
  return o;
}

std::string TempFile(std::string_view content) {
  char name[] = "/tmp/link-handler-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
  ::close(fd);
  return name;
}

TEST(LinkHandler, OnlyFileLinksLeaveTheEventLoop) {
  std::string file = TempFile("hello");
  linkpage::LinkList links = {
      {"a", "https://example.org/"}, {"f", "file://" + file}, {"bad", "http://a b/"}};
  LinkRoute route(links);
  struct Case {
    std::string url;
    bool offloads;
    int status;
  };
  const Case cases[] = {
      {"https://example.org/", false, 302},
      {"https://example.org/unlisted", false, 404},
      {"http://a b/", false, 500},
      {"file://" + file, true, 0},
  };
  for (const Case& c : cases) {
    Outcome loop = Handle(route, c.url, false);
    EXPECT_EQ(loop.offloaded, c.offloads) << c.url;
    EXPECT_EQ(loop.status, c.status) << c.url;
    if (c.offloads) {
      // Only the path is set: the file's headers come once it is open.
      EXPECT_TRUE(loop.headers.empty());
      EXPECT_EQ(loop.body, "");
    }
  }
  Outcome worker = Handle(route, "file://" + file, true);
  EXPECT_TRUE(worker.offloaded);
  EXPECT_EQ(worker.status, 0);
  EXPECT_EQ(worker.content_type, "");
  ASSERT_EQ(worker.headers.size(), 1u);
  EXPECT_EQ(worker.headers[0].name, "Content-Disposition");
  EXPECT_EQ(worker.headers[0].value, "attachment; filename=" + file.substr(5));
  EXPECT_EQ(worker.body, "hello");
  ::unlink(file.c_str());
}

TEST(LinkHandler, FindsEveryLinkOfALongList) {
  linkpage::LinkList links;
  for (int i = 0; i < 100000; ++i)
    links.push_back({"t", "https://example.org/" + std::to_string(i)});
  LinkRoute route(links);
  for (int i : {0, 4711, 99999}) {
    Outcome o = Handle(route, links[size_t(i)].Url, false);
    EXPECT_EQ(o.status, 302) << i;
    ASSERT_EQ(o.headers.size(), 1u);
    EXPECT_EQ(o.headers[0].value, links[size_t(i)].Url);
  }
  EXPECT_EQ(Handle(route, "https://example.org/100000", false).status, 404);
}

}  // namespace
