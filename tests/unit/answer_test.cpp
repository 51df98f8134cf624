// The wire form of answers: the header block that a response shaped through
// the per-request context turns into, the reason phrases, the error answer,
// the fixed over-limit answer and the Date value.
#include "http/answer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "http/context.h"
#include "http/date_clock.h"

namespace {

// A fixed Date value handed to AppendHead in place of the clock, so every expected header block
// below can be written out in full.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// One case of the table: a label for the trace, the calls a handler would make on the context,
// whether the request is HEAD, and the exact head AppendHead must produce.
struct Row {
  const char* name;
  std::function<void(http::Context&)> shape;
  bool head;  // a HEAD request: the body is not written
  std::string want;
};

// Builds a request of the given method, binds a context to it over a default Site, lets `shape`
// act, then marks the body as skipped for HEAD only after shaping and renders the head alone with
// the fixed date.
std::string Head(const std::function<void(http::Context&)>& shape, bool head) {
  http::Request req;
  req.method = head ? "HEAD" : "GET";
  http::Response resp;
  http::Context ctx;
  ctx.Begin(http::Site{}, &req, &resp, "127.0.0.1");
  shape(ctx);
  resp.skip_body = head;
  std::string out;
  http::AppendHead(resp, kDate, out);
  return out;
}

// The Date line sits right after the status line in every ordinary answer.
const std::string kD = "Date: " + std::string(kDate) + "\r\n";

// The rows show the rules of the head: Content-Type falls back to text/plain with utf-8 only when
// there is a body and no type, an empty type counts as no type, and under HEAD Content-Length is
// dropped only when the body is empty.
TEST(AppendHead, LaysOutEveryKindOfAnswer) {
  static const char kIcon[] = "<svg/>";
  const Row rows[] = {
      {"nothing set", [](http::Context&) {}, false,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\n\r\n"},
      {"nothing set, HEAD", [](http::Context&) {}, true, "HTTP/1.1 200 OK\r\n" + kD + "\r\n"},
      {"untyped body", [](http::Context& c) { c.SendString("hello"); }, false,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\n"},
      {"untyped body, HEAD", [](http::Context& c) { c.SendString("hello"); }, true,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\n"},
      {"type set to empty",
       [](http::Context& c) {
         // The second Set names the same header in other letters and replaces it, so with no body
         // the answer carries no Content-Type at all.
         c.Set("Content-Type", "text/html");
         c.Set("content-type", "");
       },
       false, "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\n\r\n"},
      {"typed body by reference",
       [](http::Context& c) {
         c.Set("Content-Type", "image/svg+xml; charset=us-ascii");
         // A body kept by reference; its length is 6, the characters of "<svg/>" without the
         // closing null.
         c.SendBytes(kIcon);
       },
       false,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Type: image/svg+xml; charset=us-ascii\r\nContent-Length: 6\r\n\r\n"},
      {"typed empty body", [](http::Context& c) { c.Set("CONTENT-TYPE", "text/html"); }, false,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Type: text/html\r\nContent-Length: 0\r\n\r\n"},
      {"typed empty body, HEAD", [](http::Context& c) { c.Set("Content-Type", "text/html"); }, true,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Type: text/html\r\n\r\n"},
      {"redirect", [](http::Context& c) { c.Redirect("https://example.org/a?b"); }, false,
       "HTTP/1.1 302 Found\r\n" + kD +
           "Content-Length: 0\r\nLocation: https://example.org/a?b\r\n\r\n"},
      {"file download",
       [](http::Context& c) {
         c.Set("Content-Disposition", "attachment; filename=a.txt");
         // An emptied type with a body gets the default type back, and Content-Disposition still
         // follows the fixed Content-Type and Content-Length lines.
         c.Set("Content-Type", "");
         c.SendBuffer(std::string("abc"));
       },
       false,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
           "Content-Disposition: attachment; filename=a.txt\r\n\r\n"},
      {"headers in order, replaced where they stand",
       [](http::Context& c) {
         // The third Set, spelled "x-A", replaces X-A where it stands, so X-A keeps first place
         // with the value 3.
         c.Set("X-A", "1");
         c.Set("x-b", "2");
         c.Set("x-A", "3");
       },
       false, "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\nX-A: 3\r\nX-B: 2\r\n\r\n"},
      {"canonical names",
       [](http::Context& c) {
         // Canonical form: the first letter and each letter after a hyphen go upper case and the
         // rest lower, so "WWW" becomes "Www" and "-x" becomes "-X".
         c.Set("content-disposition", "a");
         c.Set("x-FOO-bAR", "b");
         c.Set("WWW-authenticate", "c");
         c.Set("-x", "d");
       },
       false,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Length: 0\r\nContent-Disposition: a\r\nX-Foo-Bar: b\r\nWww-Authenticate: "
           "c\r\n-X: d\r\n\r\n"},
      {"line breaks in values become spaces",
       [](http::Context& c) {
         // Each CR and each LF turns into one space, so "\r\n" gives two spaces, as in "a
         // Set-Cookie: b c d", and no new header line can be smuggled in.
         c.Set("X-A", "a\r\nSet-Cookie: b\nc\rd");
         c.Set("Content-Type", "text/plain\r\nX: y");
         c.SendString("z");
       },
       false,
       "HTTP/1.1 200 OK\r\n" + kD +
           "Content-Type: text/plain  X: y\r\nContent-Length: 1\r\nX-A: a  Set-Cookie: b c "
           "d\r\n\r\n"},
      {"closing",
       [](http::Context& c) {
         c.Set("X-A", "1");
         // Connection is set on the response itself and comes out last, after the custom headers.
         c.response().connection = "close";
       },
       false,
       "HTTP/1.1 200 OK\r\n" + kD + "Content-Length: 0\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
      {"standard body", [](http::Context& c) { c.SendStatus(404); }, false,
       "HTTP/1.1 404 Not Found\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n\r\n"},
      {"standard body keeps a body already set",
       [](http::Context& c) {
         // SendStatus leaves a body already sent in place: the length stays 4 for "mine", where
         // the 404 row's standard body "Not Found" gives 9.
         c.SendString("mine");
         c.SendStatus(500);
       },
       false,
       "HTTP/1.1 500 Internal Server Error\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n\r\n"},
      {"a code without a text has no standard body", [](http::Context& c) { c.SendStatus(299); },
       false, "HTTP/1.1 299 Unknown Status Code\r\n" + kD + "Content-Length: 0\r\n\r\n"},
  };
  // SCOPED_TRACE puts the row's name on any failure inside the loop.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Head(r.shape, r.head), r.want);
  }
}

// Each code's phrase is checked both as ReasonPhrase returns it and as it appears in the status
// line AppendHead writes.
TEST(AppendHead, ReasonPhrases) {
  const std::pair<int, std::string_view> rows[] = {
      {100, "Continue"},
      {200, "OK"},
      {226, "IM Used"},
      {302, "Found"},
      {306, "Unknown Status Code"},  // has a text, but no phrase
      {308, "Permanent Redirect"},
      {418, "I'm a teapot"},
      {425, "Unknown Status Code"},
      {431, "Request Header Fields Too Large"},
      {511, "Network Authentication Required"},
      {99, "Unknown Status Code"},
      {209, "Unknown Status Code"},
      {512, "Unknown Status Code"},
      {600, "Unknown Status Code"},
  };
  for (auto [code, phrase] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(http::ReasonPhrase(code), phrase);
    // Only the status line is compared, as the prefix of the whole head.
    std::string want = "HTTP/1.1 " + std::to_string(code) + " " + std::string(phrase) + "\r\n";
    EXPECT_EQ(Head([code](http::Context& c) { c.Status(code); }, true).substr(0, want.size()),
              want);
  }
  // 306 and 425 still have their standard bodies.
  EXPECT_EQ(http::StatusText(306), "Switch Proxy");
  // StatusText, the standard body, is looked up apart from the phrase; a code it lacks, like 999
  // here or 299 above, gives an empty text and so no standard body.
  EXPECT_EQ(http::StatusText(425), "Too Early");
  EXPECT_EQ(http::StatusText(999), "");
}

// The code comes from a status error even when wrapped, and any other error gives 500; the body is
// the error's whole text, so lengths are 12 for "no such link", 16 for "reading: too big" and 26
// for the plain message.
TEST(ErrorAnswer, TakesCodeAndTextAndKeepsHeaders) {
  struct Case {
    const char* name;
    base::Error err;
    std::string want;
  };
  const Case cases[] = {
      {"status error", base::Error::Status(404, "no such link"),
       "HTTP/1.1 404 Not Found\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\nX-A: 1\r\n\r\n"},
      {"wrapped status error", base::Error::Status(413, "too big").Wrap("reading: "),
       "HTTP/1.1 413 Request Entity Too Large\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 16\r\nX-A: 1\r\n\r\n"},
      {"plain error", base::Error::New("open /x: permission denied"),
       "HTTP/1.1 500 Internal Server Error\r\n" + kD +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 26\r\nX-A: 1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request req;
    http::Response resp;
    http::Context ctx;
    ctx.Begin(http::Site{}, &req, &resp, "127.0.0.1");
    // What the handler had done before it failed: a header stays, the type
    // and the body give way.
    ctx.Set("X-A", "1");
    // The type and the by-reference body set here are both replaced by ErrorAnswer, while X-A
    // survives.
    ctx.Set("Content-Type", "image/png");
    ctx.SendBytes("partial");
    http::ErrorAnswer(resp, c.err);
    std::string out;
    http::AppendHead(resp, kDate, out);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(resp.body(), c.err.text());
    // The error body is held by the response itself, not by reference.
    EXPECT_FALSE(resp.body_by_ref());
  }
}

// The over-limit answer is written without a Response, and unlike the others puts Connection:
// close before the Date line.
TEST(OverLimitAnswer, IsFixed) {
  std::string out;
  http::AppendOverLimitAnswer(kDate, out);
  EXPECT_EQ(out, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n" + kD +
                     "Content-Type: text/plain\r\nContent-Length: 73\r\n\r\n"
                     "The connection cannot be served because Server.Concurrency limit exceeded");
}

// 784111777 is the instant of kDate, which ties the fixed value above to FormatDate.
TEST(DateValue, IsImfFixdateInUtc) {
  const std::pair<long long, std::string_view> rows[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (auto [t, want] : rows) EXPECT_EQ(http::FormatDate(t).view(), want);
  // The shared value is at most about a second old.
  long long t = ::time(nullptr);
  // CurrentDate is only required to match one of the seconds from two before to one after the time
  // read here, which allows for a cached value and a clock tick between the two reads.
  std::string now(http::CurrentDate().view());
  bool recent = false;
  for (long long s = t - 2; s <= t + 1; ++s) recent = recent || now == http::FormatDate(s).view();
  EXPECT_TRUE(recent) << now;
}

}  // namespace
