// The bytes on the wire, through the real server: raw requests in, the exact
// answers out (Date masked), and whether the connection stays open after
// them: answer layouts, HEAD, keep-alive, pipelining, Expect, the limits of
// heads and bodies, framing that cannot be smuggled, and every kind of
// refusal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// One link, so that a link path answers with a redirect (the only answer
// with an empty body).
const char kLinks[] = "- text: x\n  url: https://example.org/x\n";
// The listed link's URL, percent-escaped, as a request path. EmptyBodyAnswers first checks that it
// is not answered 404.
const std::string kLinkPath = "/https%3A%2F%2Fexample.org%2Fx";
const std::string kIconPath = "/favicon.ico";

// A masked Date line stands for 29 characters of date.
constexpr size_t kMaskedDate = sizeof("Date: <date>") - 1;
// Length of a real Date line: "Date: " (6 bytes) plus 29 date characters is 35 bytes, against 12
// for the masked form.
constexpr size_t kRealDate = kMaskedDate - 6 + 29;

// Turns a masked expectation into the count of raw bytes to wait for. Each masked Date line adds
// 23 bytes (35 − 12), so an expectation of three pipelined answers adds 69.
size_t RawSize(const std::string& masked) {
  size_t n = masked.size();
  // The search restarts one byte after each hit, so every Date line in a run of several answers is
  // counted.
  for (size_t at = masked.find("Date: <date>"); at != std::string::npos;
       at = masked.find("Date: <date>", at + 1))
    n += kRealDate - kMaskedDate;
  return n;
}

// Reads until `want` bytes are in or the peer closes, then a little longer
// to catch anything sent beyond them.
std::string ReadBytes(int fd, size_t want, bool& closed) {
  // `closed` is set only when recv reports the end or an error. A poll that times out just stops
  // the read and leaves it false.
  std::string got;
  closed = false;
  auto read_some = [&](int ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error ends the reading without marking the connection closed.
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the peer's orderly end and a negative count is an error. Both mean nothing more will
    // arrive.
    if (n <= 0) {
      closed = true;
      return false;
    }
    got.append(buf, size_t(n));
    return true;
  };
  // First phase: up to 5 s for each slice until the expected count is in.
  while (got.size() < want && !closed && read_some(5000)) {
  }
  // Second phase: 100 ms polls past the expected count. Extra bytes then make the exact comparison
  // fail, and a close that follows the answer is seen here.
  while (!closed && read_some(100)) {
  }
  return got;
}

// Layout of every plain-text answer. `extra` header lines go after Content-Length and before the
// empty line. For example, "Invalid http method" gives Content-Length: 19.
std::string Plain(const std::string& status, const std::string& text,
                  const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(text.size()) + "\r\n" + extra + "\r\n" + text;
}
// A refusal is a plain answer that also announces the close.
std::string Refusal(const std::string& status, const std::string& text) {
  return Plain(status, text, "Connection: close\r\n");
}
// No Connection: close: over HTTP/1.1 an unknown method is refused but the connection keeps
// serving.
const std::string kInvalidMethod = Plain("400 Bad Request", "Invalid http method");
// The empty-body answer puts its zero Content-Length before Location. `extra` follows Location.
std::string Redirect(const std::string& extra = "") {
  return "HTTP/1.1 302 Found\r\nDate: <date>\r\nContent-Length: 0\r\nLocation: "
         "https://example.org/x\r\n" +
         extra + "\r\n";
}
// For HEAD the empty-body answer drops Content-Length entirely. IconHead keeps the length of the
// body it does not send.
std::string HeadRedirect(const std::string& extra = "") {
  return "HTTP/1.1 302 Found\r\nDate: <date>\r\nLocation: https://example.org/x\r\n" + extra +
         "\r\n";
}

// Prefix of every refusal raised while reading a head. The rest names the error, the buffered byte
// count and the buffer quoted with CR and LF escaped.
const std::string kHeadFailed = "error when reading request headers: ";

// Each test gets a fresh server with the one-link list. The icon's body is learned once in SetUp
// and reused by every expectation.
class Wire : public testing::Test {
 protected:
  void SetUp() override {
    server_ = e2e::Server::WithLinks(kLinks);
    ASSERT_TRUE(server_->Running()) << server_->Stderr();
    // The icon's bytes are its own handler's business: here only its header
    // lines and that its length is what arrives.
    std::string got = e2e::MaskDate(e2e::Exchange("GET " + kIconPath + " HTTP/1.1\r\n\r\n"));
    // End of the icon answer's head. The body starts 4 bytes later.
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    // Keeping the learned body lets expectations state the icon answer exactly without spelling
    // out its bytes.
    icon_ = got.substr(end + 4);
    ASSERT_FALSE(icon_.empty());
    // IconHead takes its Content-Length from icon_.size(), so this also checks that the announced
    // length equals the bytes received.
    ASSERT_EQ(got.substr(0, end + 4), IconHead());
  }

  std::string IconHead(const std::string& extra = "") const {
    return "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: image/svg+xml; charset=us-ascii\r\n"
           "Content-Length: " +
           std::to_string(icon_.size()) + "\r\n" + extra + "\r\n";
  }
  // A full icon answer. `extra` header lines go after Content-Length.
  std::string Icon(const std::string& extra = "") const { return IconHead(extra) + icon_; }

  struct Row {
    const char* name;
    std::string request;
    std::string answer;  // Date masked
    bool closes;
    // When set, the write side is shut after `request`, so the server reads an end of input where
    // the request stops.
    bool half_close = false;  // the client sends nothing more after `request`
  };

  // Sends each row's bytes on a new connection and checks the exact answer
  // and the connection's fate: closed, or still serving a further request.
  void Check(const std::vector<Row>& rows) {
    // Each row gets a connection of its own, so a close or leftover bytes from one row cannot
    // affect the next.
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      int fd = e2e::Connect();
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(e2e::SendAll(fd, r.request));
      // Sends FIN. The server sees the input end even though the head is unfinished.
      if (r.half_close) ::shutdown(fd, SHUT_WR);
      bool closed = false;
      // Waits for the raw size of the expected answer. The extra read window then exposes any
      // bytes sent beyond it.
      std::string got = ReadBytes(fd, RawSize(r.answer), closed);
      EXPECT_EQ(e2e::MaskDate(got), r.answer);
      if (r.closes) {
        // The close may already have been seen while reading, or only afterwards.
        EXPECT_TRUE(closed || e2e::PeerClosed(fd)) << "the connection stays open";
      } else {
        EXPECT_FALSE(closed) << "the connection was closed";
        // A further request on the same connection must get exactly the icon answer. This proves
        // nothing from the row was left half-read.
        e2e::SendAll(fd, "GET " + kIconPath + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(e2e::MaskDate(e2e::ReadAnswer(fd)), Icon()) << "no further answer";
      }
      ::close(fd);
    }
  }

  std::unique_ptr<e2e::Server> server_;
  std::string icon_;
};

TEST_F(Wire, AnswerLayoutsAndHead) {
  // Rows: the path is matched without regard to case, the method with regard to it. "HEADX" is a
  // plain unknown method, not HEAD: its refusal keeps its body.
  Check({
      {"body by reference", "GET /favicon.ico HTTP/1.1\r\n\r\n", Icon(), false},
      {"HEAD: the length of the body that is not sent", "HEAD /FAVICON.ICO HTTP/1.1\r\n\r\n",
       IconHead(), false},
      {"unknown method", "PROPFIND /favicon.ico HTTP/1.1\r\n\r\n", kInvalidMethod, false},
      {"method in lower case", "get /favicon.ico HTTP/1.1\r\n\r\n", kInvalidMethod, false},
      {"unknown method with HEAD's body rule", "HEADX / HTTP/1.1\r\n\r\n", kInvalidMethod, false},
  });
}

// The redirect of a listed link is the one answer with an empty body.
TEST_F(Wire, EmptyBodyAnswers) {
  // Confirms the link is listed before any row relies on the redirect, so a wrong link list fails
  // with a clear message.
  std::string probe = e2e::MaskDate(e2e::Exchange("GET " + kLinkPath + " HTTP/1.1\r\n\r\n"));
  ASSERT_FALSE(probe.starts_with("HTTP/1.1 404")) << "the listed link was not found";
  // Over HTTP/1.0, an answer that keeps the connection echoes "Connection: keep-alive" after
  // Location. Without that header the connection closes.
  Check({
      {"empty body", "GET " + kLinkPath + " HTTP/1.1\r\n\r\n", Redirect(), false},
      {"HEAD of an empty body: no length", "HEAD " + kLinkPath + " HTTP/1.1\r\n\r\n",
       HeadRedirect(), false},
      {"keep-alive is the last ordinary header",
       "GET " + kLinkPath + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       Redirect("Connection: keep-alive\r\n"), false},
      {"HEAD of an empty body, closing", "HEAD " + kLinkPath + " HTTP/1.0\r\n\r\n",
       HeadRedirect("Connection: close\r\n"), true},
  });
}

TEST_F(Wire, KeepAliveAndClose) {
  // The header name matches in any case, but only the exact value "close" closes. "Keep-Alive" is
  // found in any case, anywhere in a comma list, with spaces trimmed. A missing or unknown
  // protocol counts as HTTP/1.0.
  Check({
      {"HTTP/1.1 stays open", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", Icon(), false},
      {"Connection: close", "GET /favicon.ico HTTP/1.1\r\nConnection: close\r\n\r\n",
       Icon("Connection: close\r\n"), true},
      {"Connection: Close is not close", "GET /favicon.ico HTTP/1.1\r\nConnection: Close\r\n\r\n",
       Icon(), false},
      {"HEAD and close", "HEAD /favicon.ico HTTP/1.1\r\nconnection: close\r\n\r\n",
       IconHead("Connection: close\r\n"), true},
      {"HTTP/1.0 closes", "GET /favicon.ico HTTP/1.0\r\n\r\n", Icon("Connection: close\r\n"), true},
      {"HTTP/1.0 with keep-alive", "GET /favicon.ico HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       Icon("Connection: keep-alive\r\n"), false},
      {"keep-alive anywhere in the list, any case",
       "GET /favicon.ico HTTP/1.0\r\nConnection: foo, Keep-Alive \r\n\r\n",
       Icon("Connection: keep-alive\r\n"), false},
      {"no protocol counts as an older one", "GET /favicon.ico\r\n\r\n",
       Icon("Connection: close\r\n"), true},
      {"another protocol text counts as an older one", "GET /favicon.ico HTTP/2\r\n\r\n",
       Icon("Connection: close\r\n"), true},
      {"unknown method over HTTP/1.0", "BREW / HTTP/1.0\r\n\r\n",
       Plain("400 Bad Request", "Invalid http method", "Connection: close\r\n"), true},
  });
}

TEST_F(Wire, PipelinedAnswersGoOutTogetherInOrder) {
  int fd = e2e::Connect();
  // Three requests in one write, with an unknown method in the middle. That refusal must not break
  // the pipeline.
  ASSERT_TRUE(e2e::SendAll(fd,
                           "GET /favicon.ico HTTP/1.1\r\n\r\n"
                           "NOPE / HTTP/1.1\r\n\r\n"
                           "HEAD /favicon.ico HTTP/1.1\r\n\r\n"));
  std::string want = Icon() + kInvalidMethod + IconHead();
  pollfd p{fd, POLLIN, 0};
  // Everything must come in the first read after the socket becomes readable: the three answers
  // are sent together.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  std::string got(65536, '\0');
  ssize_t n = ::recv(fd, got.data(), got.size(), 0);
  // A failed read or a close leaves an empty string, which then fails the comparison.
  got.resize(n > 0 ? size_t(n) : 0);
  EXPECT_EQ(e2e::MaskDate(got), want) << "not all three answers in one read";
  ::close(fd);

  // A refusal behind served requests comes after their answers.
  Check({{"refusal after two answers",
          "GET /favicon.ico HTTP/1.1\r\n\r\nHEAD /favicon.ico HTTP/1.1\r\n\r\nGARBAGE\r\n\r\n",
          Icon() + IconHead() +
              Refusal("400 Bad Request",
                      kHeadFailed +
                          "cannot find http request method in \"GARBAGE\\r\\n\\r\\n\". Buffer "
                          "size=11, contents: \"GARBAGE\\r\\n\\r\\n\""),
          true},
         {"a closing request ends the pipeline",
          "GET /favicon.ico HTTP/1.1\r\nConnection: close\r\n\r\nGET /favicon.ico HTTP/1.1\r\n\r\n",
          Icon("Connection: close\r\n"), true}});
}

TEST_F(Wire, HeadLimit) {
  // Builds a head of exactly `size` bytes. The fixed part is 34 bytes and the final CR LF CR LF is
  // 4, so 4096 takes 4058 padding bytes. `size` must be at least 38.
  auto head_of = [](size_t size) {
    std::string start = "GET /favicon.ico HTTP/1.1\r\nX-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
  };
  // 4096 bytes are the largest head accepted. The HEAD row swaps "GET" for "HEAD", making 4098
  // bytes, and still gets the refusal with its body.
  Check({
      {"4096 bytes", head_of(4096), Icon(), false},
      {"4097 bytes", head_of(4097),
       Refusal("431 Request Header Fields Too Large", "Request Header Fields Too Large"), true},
      {"4097 bytes, HEAD", "HEAD" + head_of(4097).substr(3),
       Refusal("431 Request Header Fields Too Large", "Request Header Fields Too Large"), true},
  });
}

TEST_F(Wire, BodyLimit) {
  // 4194304 bytes (4 MiB) is the largest body accepted. The chunked row sends two 0x200000
  // (2097152) byte chunks, which add up to exactly that limit.
  std::string body(4194304, 'b');
  Check({
      {"4,194,304 bytes", "POST /favicon.ico HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n" + body,
       Icon(), false},
      {"chunked, 4,194,304 bytes",
       "POST /favicon.ico HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" +
           body.substr(0, 2097152) + "\r\n200000\r\n" + body.substr(0, 2097152) + "\r\n0\r\n\r\n",
       Icon(), false},
  });
  // One byte more is refused before the body is sent.
  Check({
      {"4,194,305 bytes", "POST /favicon.ico HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
       Refusal("413 Request Entity Too Large", "Request Entity Too Large"), true},
      {"a chunk past the limit",
       "POST /favicon.ico HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n",
       Refusal("413 Request Entity Too Large", "Request Entity Too Large"), true},
  });
}

TEST_F(Wire, Bodies) {
  const std::string chunked = "POST /favicon.ico HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
  // The form's Content-Length of 57 covers exactly the boundary line, the part's header, the blank
  // line, "1\r\n" and the closing "--zz--". Chunk errors carry no head prefix, but trailer errors
  // do, and their buffer holds only the trailer section (11 bytes for "Host: x\r\n\r\n").
  Check({
      {"by length", "PUT /favicon.ico HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Icon(), false},
      {"chunked with a trailer",
       chunked + "Trailer: X-Sum\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n", Icon(), false},
      {"a sound form",
       "POST /favicon.ico HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\n"
       "Content-Length: 57\r\n\r\n--zz\r\nContent-Disposition: form-data; "
       "name=a\r\n\r\n1\r\n--zz--",
       Icon(), false},
      {"Content-Length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed +
                   "cannot parse Content-Length: non-numeric chars found. Buffer size=39, "
                   "contents: \"POST / HTTP/1.1\\r\\nContent-Length: 1x\\r\\n\\r\\n\""),
       true},
      {"bad chunk size", chunked + "\r\nzz\r\n", Refusal("400 Bad Request", "empty hex number"),
       true},
      {"chunk without its line break", chunked + "\r\n3\r\nabcd\r\n",
       Refusal("400 Bad Request", "cannot find crlf at the end of chunk"), true},
      {"forbidden trailer announced", "GET / HTTP/1.1\r\nTrailer: Host\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed + "contain forbidden trailer. Buffer size=33, contents: \"GET / "
                             "HTTP/1.1\\r\\nTrailer: Host\\r\\n\\r\\n\""),
       true},
      {"forbidden trailer sent", chunked + "\r\n0\r\nHost: x\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed + "forbidden trailer key \"Host\". Buffer size=11, contents: \"Host: "
                             "x\\r\\n\\r\\n\""),
       true},
      {"a form that is not one",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: "
       "4\r\n\r\njunk",
       Refusal("400 Bad Request",
               "cannot read multipart/form-data body: cannot find the first boundary"),
       true},
  });
}

// Where a request ends must not depend on which of its lengths is believed:
// lengths that disagree are refused, and a chunked request that also
// declares a length is read by its chunks but ends the connection.
TEST_F(Wire, FramingThatCannotBeSmuggled) {
  // The head in quoted form: these heads hold only printable ASCII besides
  // their line breaks.
  auto conflicting = [](std::string head) {
    // Escapes CR and LF the way the refusal quotes its buffer. No other escapes are needed for
    // these heads.
    std::string quoted;
    for (char c : head) quoted += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return Refusal("400 Bad Request",
                   kHeadFailed + "conflicting Content-Length values. Buffer size=" +
                       std::to_string(head.size()) + ", contents: \"" + quoted + "\"");
  };
  // Differing lengths are refused whatever their case or position. Equal repeats count as one
  // length. A Transfer-Encoding other than a lone "identity" makes the request be read by chunks
  // and ends the connection.
  const std::string post = "POST /favicon.ico HTTP/1.1\r\n";
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  const std::string lengths_1_2 = post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n";
  const std::string lengths_3_3_4 =
      post + "Content-Length: 3\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n";
  const std::string lengths_in_cases = post + "content-length: 5\r\nCONTENT-LENGTH: 6\r\n\r\n";
  const std::string lengths_0_10 = post + "Content-Length: 0\r\nContent-Length: 10\r\n\r\n";
  const std::string head_lengths =
      "HEAD /favicon.ico HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 1\r\n\r\n";
  // After the body "abc", the GET in the "equal lengths" row must be answered too. That second
  // icon shows the body was framed at 3 bytes.
  Check({
      {"two lengths", lengths_1_2, conflicting(lengths_1_2), true},
      {"three lengths, the last one differs", lengths_3_3_4, conflicting(lengths_3_3_4), true},
      {"names in other cases", lengths_in_cases, conflicting(lengths_in_cases), true},
      {"zero and another", lengths_0_10, conflicting(lengths_0_10), true},
      {"HEAD gets the whole refusal", head_lengths, conflicting(head_lengths), true},

      {"equal lengths are one length",
       post + "Content-Length: 3\r\ncontent-length: 3\r\nContent-Length: 3\r\n\r\nabc" +
           "GET /favicon.ico HTTP/1.1\r\n\r\n",
       Icon() + Icon(), false},

      {"chunked and a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunks,
       Icon("Connection: close\r\n"), true},
      {"a length and chunked",
       post + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
       Icon("Connection: close\r\n"), true},
      // Read by the length, the request would end inside the first chunk
      // and what follows would be a request of its own.
      {"a request behind chunks that a length cuts short",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" + chunks +
           "GET /favicon.ico HTTP/1.1\r\n\r\n",
       Icon("Connection: close\r\n"), true},
      {"another coding and a length",
       post + "Transfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n" + chunks,
       Icon("Connection: close\r\n"), true},
      {"an older protocol asking to keep the connection",
       "POST /favicon.ico HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
       "chunked\r\nContent-Length: 3\r\n\r\n" +
           chunks,
       Icon("Connection: close\r\n"), true},
      {"identity is no coding",
       post + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc", Icon(), false},
      // Every Transfer-Encoding counts: read by the length after the first
      // one, these bytes would hold a second request.
      {"identity, then chunked, and a length",
       post +
           "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\nContent-Length: "
           "4\r\n\r\n" +
           chunks + "GET /favicon.ico HTTP/1.1\r\n\r\n",
       Icon("Connection: close\r\n"), true},
      {"chunked, then identity, and a length",
       post +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\nContent-Length: "
           "3\r\n\r\n" +
           chunks,
       Icon("Connection: close\r\n"), true},
      {"identity twice is no coding",
       post + "Transfer-Encoding: identity\r\nTransfer-Encoding: identity\r\nContent-Length: "
              "3\r\n\r\nabc",
       Icon(), false},
  });

  // With the body behind the head, the buffer may hold some of it: only the
  // shape of the quoted contents is fixed then.
  const std::string with_body = lengths_1_2 + "ab" + "GET /favicon.ico HTTP/1.1\r\n\r\n";
  // The body and a second request follow in the same write. How much of them the server has
  // buffered when it refuses may vary.
  int fd = e2e::Connect();
  ASSERT_TRUE(e2e::SendAll(fd, with_body));
  std::string got = e2e::MaskDate(e2e::ReadAnswer(fd));
  std::smatch m;
  // std::regex's '.' does not match CR or LF. The quoted contents hold these only as escaped text,
  // so (.*) takes the whole quote.
  ASSERT_TRUE(std::regex_match(
      got, m,
      std::regex("HTTP/1\\.1 400 Bad Request\r\nDate: <date>\r\nContent-Type: text/plain; "
                 "charset=utf-8\r\n"
                 "Content-Length: \\d+\r\nConnection: close\r\n\r\n"
                 "error when reading request headers: conflicting Content-Length values\\. "
                 "Buffer size=(\\d+), contents: \"(.*)\"")))
      << got;
  // The buffer holds at least the 68-byte head, and possibly some bytes behind it.
  EXPECT_GE(std::stoul(m[1]), lengths_1_2.size());
  EXPECT_TRUE(m[2].str().starts_with("POST /favicon.ico HTTP/1.1\\r\\nContent-Length: 1\\r\\n"))
      << m[2];
  // The refusal closes the connection, so the second request is never answered.
  EXPECT_TRUE(e2e::PeerClosed(fd));
  ::close(fd);
}

TEST_F(Wire, MalformedHeads) {
  // Expected buffer sizes count the raw bytes, e.g. 27 for "HEAD / HTTP/1.1\r\nbroken\r\n\r\n". A
  // malformed head containing "timeout" is expected to get 408 instead of 400. The last row shuts
  // the write side after 20 bytes, so the answer reports EOF.
  Check({
      {"request line without a space", "GARBAGE\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed +
                   "cannot find http request method in \"GARBAGE\\r\\n\\r\\n\". Buffer size=11, "
                   "contents: \"GARBAGE\\r\\n\\r\\n\""),
       true},
      {"header without a colon, HEAD", "HEAD / HTTP/1.1\r\nbroken\r\n\r\n",
       Refusal("400 Bad Request", kHeadFailed +
                                      "invalid header name. Buffer size=27, contents: \"HEAD / "
                                      "HTTP/1.1\\r\\nbroken\\r\\n\\r\\n\""),
       true},
      {"malformed, with the word timeout", "GET /timeout HTTP/1.1\r\nbroken\r\n\r\n",
       Refusal("408 Request Timeout", "Request Timeout"), true},
      // A bare CR ends the line for other readers, who would see a length.
      {"bare CR inside a header name", "POST /favicon.ico HTTP/1.1\r\nX\rContent-Length: 5\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed +
                   "invalid header key \"X\\rContent-Length\". Buffer size=51, contents: "
                   "\"POST /favicon.ico HTTP/1.1\\r\\nX\\rContent-Length: 5\\r\\n\\r\\n\""),
       true},
      {"control byte in a header name", "GET /favicon.ico HTTP/1.1\r\nX-\x01: 1\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed + "invalid header key \"X-\\x01\". Buffer size=37, contents: \"GET "
                             "/favicon.ico HTTP/1.1\\r\\nX-\\x01: 1\\r\\n\\r\\n\""),
       true},
      {"bare CR inside a trailer name",
       "POST /favicon.ico HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX\rHost: 1\r\n\r\n",
       Refusal("400 Bad Request", kHeadFailed +
                                      "invalid trailer key \"X\\rHost\". Buffer size=13, contents: "
                                      "\"X\\rHost: 1\\r\\n\\r\\n\""),
       true},
      {"connection ended inside the head", "GET / HTTP/1.1\r\nHost",
       Refusal("400 Bad Request",
               kHeadFailed + "EOF. Buffer size=20, contents: \"GET / HTTP/1.1\\r\\nHost\""),
       true, true},
  });
}

// A client that ends its connection before the first byte of a request
// gets nothing at all, and serving goes on.
TEST_F(Wire, AClientThatSendsNothingGetsNothing) {
  // Only FIN is sent. The server must close without writing a byte within 2 s.
  int fd = e2e::Connect();
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(e2e::ReadUntilClose(fd, 2000), "");
  ::close(fd);
  // A second connection is closed without any shutdown, another way for a client to end before a
  // request.
  fd = e2e::Connect();
  ::close(fd);
  // The server is still there.
  EXPECT_EQ(e2e::MaskDate(e2e::Exchange("GET /favicon.ico HTTP/1.1\r\n\r\n")), Icon());
}

TEST_F(Wire, ExpectContinue) {
  // Cases: each head is sent alone. Only the interim answer is awaited before the body is sent. An
  // early final answer would arrive in ReadBytes' extra window and fail the comparison.
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // sent once the interim answer is in
    std::string answer;
    bool closes;
  };
  const Case cases[] = {
      {"body after the interim answer",
       "POST /favicon.ico HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello",
       Icon(), false},
      {"too large: 100 first, then 413",
       "POST /favicon.ico HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4194305\r\n\r\n", "",
       Refusal("413 Request Entity Too Large", "Request Entity Too Large"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = e2e::Connect();
    ASSERT_TRUE(e2e::SendAll(fd, c.head));
    bool closed = false;
    // Waits only for the length of "100 Continue". For a refusal, the 413 that follows arrives
    // within the extra read window.
    std::string got = ReadBytes(fd, kContinue.size(), closed);
    if (c.closes) {
      EXPECT_EQ(e2e::MaskDate(got), kContinue + c.answer);
      EXPECT_TRUE(closed || e2e::PeerClosed(fd));
    } else {
      // Exactly the interim answer may arrive before the body is sent. A final answer at this
      // point would mean the body was not waited for.
      EXPECT_EQ(got, kContinue) << "the answer came before the body";
      e2e::SendAll(fd, c.body);
      EXPECT_EQ(e2e::MaskDate(e2e::ReadAnswer(fd)), c.answer);
    }
    ::close(fd);
  }
  // Another value of Expect gets no interim answer.
  EXPECT_EQ(
      e2e::MaskDate(e2e::Exchange(
          "POST /favicon.ico HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\nx")),
      Icon());
}

TEST_F(Wire, RefusalsLeaveNoRequestLogLine) {
  // The line of the icon request made in SetUp is out first.
  std::string before;
  // Polls up to 300 times until the log line of SetUp's icon request appears, so later lines can
  // be counted from a known point.
  for (int i = 0; i < 300 && before.find("/favicon.ico") == std::string::npos; ++i)
    before = server_->WaitStdoutLines(1, 10);
  ASSERT_NE(before.find("/favicon.ico"), std::string::npos) << before;
  // Each kind of refusal (431, 413, 408 and 400) targets "/a", so any log line it left would be
  // recognizable by that path.
  Check({
      {"431", "GET /a HTTP/1.1\r\nX: " + std::string(4100, 'x') + "\r\n\r\n",
       Refusal("431 Request Header Fields Too Large", "Request Header Fields Too Large"), true},
      {"413", "GET /a HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
       Refusal("413 Request Entity Too Large", "Request Entity Too Large"), true},
      {"408", "GET /a HTTP/1.1\r\ntimeout\r\n\r\n",
       Refusal("408 Request Timeout", "Request Timeout"), true},
      {"400, lengths that disagree",
       "GET /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 0\r\n\r\n",
       Refusal("400 Bad Request",
               kHeadFailed +
                   "conflicting Content-Length values. Buffer size=57, contents: \"GET /a "
                   "HTTP/1.1\\r\\nContent-Length: 1\\r\\nContent-Length: 0\\r\\n\\r\\n\""),
       true},
  });
  // A served request after them leaves exactly one line: none came before.
  e2e::Exchange("GET /favicon.ico HTTP/1.1\r\n\r\n");
  // Waits for the served request's line. Everything after `before` must be that one line: any
  // refusal line would have come earlier and show up here too.
  std::string after = server_->WaitStdoutLines(1);
  ASSERT_GT(after.size(), before.size());
  std::string added = after.substr(before.size());
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find("/favicon.ico"), std::string::npos) << added;
  // No line for the refused "/a" requests may appear.
  EXPECT_EQ(added.find("/a "), std::string::npos) << added;
}

}  // namespace
