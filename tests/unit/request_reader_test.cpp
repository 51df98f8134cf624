// Reading requests from raw bytes: heads, bodies by length and in chunks,
// trailers, forms, and the exact refusal of everything that cannot be read,
// also when the bytes arrive split across several reads. The bytes go
// through the connection machine, as they do in the server.
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "connection_driver.h"

namespace {

using namespace std::string_literals;
using connection_driver::Fields;
using http::Progress;

// Folds the two ways a read can end into one record: the first request the machine dispatched, or
// the last final answer it wrote. When neither happened, progress stays NeedMore and every other
// field stays empty or zero.
struct Outcome {
  Progress progress = Progress::NeedMore;
  int status = 0;  // of the refusal
  std::string text;
  std::string method, target, protocol;
  Fields headers;
  std::string body;
  size_t left = 0;  // bytes after the request, not consumed
};

// Reads one request through the connection machine: `input` arrives in
// slices of `slice` bytes; when all of it has arrived, the peer ends the
// connection if `then_eof`. The outcome is the first request handed over
// for its route chain, or the refusal that the machine wrote instead.
Outcome ReadAll(std::string_view input, size_t slice = 1 << 30, bool then_eof = true) {
  // With the default slice of 1 << 30 bytes, every input in these tests arrives in one read, while
  // a slice of 1 delivers it byte by byte. The slice list holds only the one size given.
  connection_driver::Driver d(std::string(input), {slice}, then_eof);
  d.Run(1);
  // An empty fault means the driver itself saw nothing go wrong, whatever the outcome of the
  // request.
  EXPECT_EQ(d.fault(), "");
  Outcome o;
  // A dispatched request takes precedence: the written bytes are not parsed then. Only the first
  // dispatched request is reported, so a pipelined second one shows up only as its byte count in
  // left.
  if (!d.dispatched().empty()) {
    const connection_driver::Dispatched& r = d.dispatched()[0];
    o.progress = Progress::Done;
    o.method = r.method;
    o.target = r.target;
    o.protocol = r.protocol;
    o.headers = r.headers;
    o.body = r.body;
    o.left = r.left;
    return o;
  }
  std::vector<connection_driver::WireAnswer> answers;
  // On a parse failure the raw written bytes are printed, so the answer that could not be split is
  // visible.
  EXPECT_TRUE(connection_driver::ParseAnswers(d.written(), answers)) << d.written();
  for (const connection_driver::WireAnswer& a : answers) {
    if (a.status < 200) continue;  // 100 Continue
    // Each final answer overwrites these fields, so with several final answers the last one is
    // reported.
    o.progress = Progress::Failed;
    o.status = a.status;
    o.text = a.body;
    EXPECT_TRUE(a.Closes()) << "a refusal closes the connection";
  }
  return o;
}

// --- heads that are read ----------------------------------------------------

struct HeadCase {
  const char* name;
  std::string input;
  std::string method, target, protocol;
  Fields headers;
  // Bytes left unread after the first request; in the pipelined case the second request "GET /2
  // HTTP/1.1\r\n\r\n" is 19 bytes.
  size_t left;
};

TEST(ReadHead, ReadsRequestLineAndHeaders) {
  // The protocol is the text after the last space and the target what lies between the first and
  // the last space. A line with a single space reads as HTTP/1.0, and one with a trailing space
  // gets an empty protocol. Names come back in canonical case, values lose surrounding spaces but
  // not a leading TAB, and a continuation line joins its value with one space.
  const HeadCase cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/", "HTTP/1.1", {{"Host", "x"}}, 0},
      {"empty lines before the request line",
       "\r\n\n\r\nGET /a HTTP/1.1\r\n\r\n",
       "GET",
       "/a",
       "HTTP/1.1",
       {},
       0},
      {"bare line feeds",
       "GET / HTTP/1.1\nA: 1\nB: 2\n\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "1"}, {"B", "2"}},
       0},
      {"one space: no protocol", "GET /x\r\n\r\n", "GET", "/x", "HTTP/1.0", {}, 0},
      {"target between first and last space",
       "GET /a b HTTP/1.1\r\n\r\n",
       "GET",
       "/a b",
       "HTTP/1.1",
       {},
       0},
      {"any protocol text", "PROPFIND * FOO/9\r\n\r\n", "PROPFIND", "*", "FOO/9", {}, 0},
      {"empty protocol after a trailing space", "GET / \r\n\r\n", "GET", "/", "", {}, 0},
      {"canonical names",
       "GET / HTTP/1.1\r\ncontent-TYPE: a\r\nx-forwarded-FOR: b\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"Content-Type", "a"}, {"X-Forwarded-For", "b"}},
       0},
      {"spaces around the value",
       "GET / HTTP/1.1\r\nA:   v w  \r\nB:v\r\nC:\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "v w"}, {"B", "v"}, {"C", ""}},
       0},
      {"a TAB after the colon stays",
       "GET / HTTP/1.1\r\nA:\tv\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "\tv"}},
       0},
      {"continuation lines",
       "GET / HTTP/1.1\r\nA: a\r\n b\r\n\tc  \r\nD: d\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "a b c"}, {"D", "d"}},
       0},
      {"continuation of an empty value",
       "GET / HTTP/1.1\nA:\n  b\n\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "  b"}},
       0},
      {"repeated names keep their order",
       "GET / HTTP/1.1\r\nA: 1\r\na: 2\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"A", "1"}, {"A", "2"}},
       0},
      {"pipelined bytes stay",
       "GET / HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {},
       19},
      {"a valid Content-Length of zero",
       "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"Content-Length", "0"}},
       0},
      {"allowed trailer names",
       "GET / HTTP/1.1\r\nTrailer: X-A, x-b\r\n\r\n",
       "GET",
       "/",
       "HTTP/1.1",
       {{"Trailer", "X-A, x-b"}},
       0},
  };
  for (const HeadCase& c : cases) {
    // Whole, byte by byte and in 5-byte pieces: a head split anywhere must read the same as one
    // that arrived at once.
    for (size_t slice : {size_t(1) << 30, size_t(1), size_t(5)}) {
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      // then_eof is false, so each head has to be recognised as complete from its own bytes,
      // without the peer closing the connection.
      Outcome o = ReadAll(c.input, slice, false);
      // ASSERT returns from the whole test at the first head that fails to read, since the field
      // checks would only add noise.
      ASSERT_EQ(o.progress, Progress::Done) << o.text;
      EXPECT_EQ(o.method, c.method);
      EXPECT_EQ(o.target, c.target);
      EXPECT_EQ(o.protocol, c.protocol);
      EXPECT_EQ(o.headers, c.headers);
      EXPECT_EQ(o.left, c.left);
    }
  }
}

// The connection reads the head again from its start whenever bytes arrive,
// so nothing may change in the buffer until the whole head is there.
TEST(ReadHead, LeavesTheBufferAloneUntilTheHeadIsComplete) {
  // The head holds a continuation line, so some prefixes stop partway through the continued value
  // of A.
  const std::string full = "GET / HTTP/1.1\r\nhost: x\r\nA: a\r\n b\r\n\r\n";
  // Every proper prefix, from zero bytes up to one byte short of the final line feed, must ask for
  // more.
  for (size_t n = 0; n < full.size(); ++n) {
    std::string buf = full.substr(0, n);
    http::Request req;
    size_t consumed = 0;
    base::Error err;
    EXPECT_EQ(http::ReadHead(buf.data(), n, false, req, consumed, err), Progress::NeedMore) << n;
    // Each prefix is compared byte for byte with the same prefix of full, so any rewrite of the
    // buffer in place shows up here.
    EXPECT_EQ(buf, full.substr(0, n));
  }
  // A refused head is quoted as it was sent.
  std::string bad = "GET / HTTP/1.1\r\nhost: x\r\nA: a\r\n b\r\nno colon\r\n\r\n";
  http::Request req;
  size_t consumed = 0;
  base::Error err;
  // The head is refused at the line "no colon", after host and the continued A were already seen.
  EXPECT_EQ(http::ReadHead(bad.data(), bad.size(), false, req, consumed, err), Progress::Failed);
  EXPECT_EQ(bad, "GET / HTTP/1.1\r\nhost: x\r\nA: a\r\n b\r\nno colon\r\n\r\n");
  // Headers read before the bad line are not kept in the request.
  EXPECT_TRUE(req.headers.empty());
}

TEST(ReadHead, LimitIsTheReadBuffer) {
  // A head of exactly 4096 bytes, its empty line included, is read.
  std::string start = "GET / HTTP/1.1\r\nX: ";
  // start is 19 bytes ("GET / HTTP/1.1\r\n" is 16, "X: " is 3), so the value is 4096 - 19 - 4 =
  // 4073 bytes and the closing "\r\n\r\n" brings the head to 4096.
  std::string fits = start + std::string(4096 - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 4096u);
  // In slices of 1000 the head arrives in five reads, the last one holding 96 bytes.
  Outcome o = ReadAll(fits, 1000);
  EXPECT_EQ(o.progress, Progress::Done) << o.text;
  EXPECT_EQ(o.headers.at(0).second.size(), 4096 - start.size() - 4);

  // One byte more is refused as soon as the buffer is full.
  std::string over = start + std::string(4097 - start.size() - 4, 'a') + "\r\n\r\n";
  o = ReadAll(over, 1000);
  EXPECT_EQ(o.progress, Progress::Failed);
  EXPECT_EQ(o.status, 431);
  EXPECT_EQ(o.text, "Request Header Fields Too Large");
  // Empty lines before the request line count too.
  o = ReadAll("\r\n" + fits);
  EXPECT_EQ(o.status, 431);
}

// --- heads that are refused ---------------------------------------------------

struct Refused {
  const char* name;
  std::string input;
  // Status of the final answer the machine wrote.
  int status;
  // Body of that answer, compared whole.
  std::string text;
};

// Each case is read whole, byte by byte and in 7-byte pieces, with the peer closing after the last
// byte; the cases that stop inside a head rely on that close. With also_split false, only the
// whole read is tried.
void ExpectRefusals(const std::vector<Refused>& cases, bool also_split = true) {
  for (const Refused& c : cases) {
    for (size_t slice : {size_t(1) << 30, size_t(1), size_t(7)}) {
      if (!also_split && slice != size_t(1) << 30) continue;
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      Outcome o = ReadAll(c.input, slice);
      EXPECT_EQ(o.progress, Progress::Failed);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.text, c.text);
    }
  }
}

// Each head refusal text starts with this prefix, then the problem, then the size and the quoted
// contents of the buffer.
const std::string kHeadFailed = "error when reading request headers: ";

// In the quoted texts CR, LF and TAB appear as \r, \n and \t, and the other control bytes shown
// appear as \xNN. Buffer size counts every input byte: "GARBAGE\r\n\r\n" gives 11.
TEST(ReadHead, RefusesWhatCannotBeRead) {
  // Content-Length must be bare decimal digits below 2^63; 9223372036854775808 is 2^63 and is
  // refused. A Trailer list naming host, or holding an empty name after a comma, is refused. A
  // head holding the word timeout is answered 408 instead, even where the line, as in X-timeout,
  // has no colon.
  ExpectRefusals({
      {"request line without a space", "GARBAGE\r\n\r\n", 400,
       kHeadFailed + "cannot find http request method in \"GARBAGE\\r\\n\\r\\n\". Buffer size=11, "
                     "contents: \"GARBAGE\\r\\n\\r\\n\""},
      {"request line starting with a space", " / HTTP/1.1\n\n", 400,
       kHeadFailed + "cannot find http request method in \" / HTTP/1.1\\n\\n\". Buffer size=13, "
                     "contents: \" / HTTP/1.1\\n\\n\""},
      {"empty target between two spaces", "GET  HTTP/1.1\r\n\r\n", 400,
       kHeadFailed + "requestURI cannot be empty in \"GET  HTTP/1.1\\r\\n\\r\\n\". Buffer size=17, "
                     "contents: \"GET  HTTP/1.1\\r\\n\\r\\n\""},
      {"empty target after the only space", "GET \n\n", 400,
       kHeadFailed +
           "requestURI cannot be empty in \"GET \\n\\n\". Buffer size=6, contents: \"GET \\n\\n\""},
      {"header line without a colon", "GET / HTTP/1.1\nA\n\n", 400,
       kHeadFailed + "invalid header name. Buffer size=18, contents: \"GET / HTTP/1.1\\nA\\n\\n\""},
      {"continuation with nothing to continue", "GET / HTTP/1.1\n b\n\n", 400,
       kHeadFailed +
           "invalid header name. Buffer size=19, contents: \"GET / HTTP/1.1\\n b\\n\\n\""},
      {"space in a header name", "GET / HTTP/1.1\nA B: 1\n\n", 400,
       kHeadFailed +
           "invalid header key \"A B\". Buffer size=23, contents: \"GET / HTTP/1.1\\nA B: "
           "1\\n\\n\""},
      {"a line starting with a space holds a colon", "GET / HTTP/1.1\nA: 1\n B: 2\n\n", 400,
       kHeadFailed +
           "invalid header key \" B\". Buffer size=27, contents: \"GET / HTTP/1.1\\nA: 1\\n "
           "B: 2\\n\\n\""},
      {"TAB in a header name", "GET / HTTP/1.1\nA\t: 1\n\n", 400,
       kHeadFailed + "invalid header key \"A\\t\". Buffer size=22, contents: \"GET / "
                     "HTTP/1.1\\nA\\t: 1\\n\\n\""},
      // Other readers end a line at a bare CR: the field after it would be
      // a length that this reader never saw.
      {"bare CR in a header name", "GET / HTTP/1.1\nX\rContent-Length: 5\n\n", 400,
       kHeadFailed + "invalid header key \"X\\rContent-Length\". Buffer size=36, contents: "
                     "\"GET / HTTP/1.1\\nX\\rContent-Length: 5\\n\\n\""},
      {"NUL in a header name", "GET / HTTP/1.1\nA\0B: 1\n\n"s, 400,
       kHeadFailed + "invalid header key \"A\\x00B\". Buffer size=23, contents: \"GET / "
                     "HTTP/1.1\\nA\\x00B: 1\\n\\n\""},
      {"DEL in a header name", "GET / HTTP/1.1\nA\x7f: 1\n\n", 400,
       kHeadFailed + "invalid header key \"A\\x7f\". Buffer size=22, contents: \"GET / "
                     "HTTP/1.1\\nA\\x7f: 1\\n\\n\""},
      {"ESC at the start of a header name",
       "GET / HTTP/1.1\n\x1b"
       "A: 1\n\n",
       400,
       kHeadFailed + "invalid header key \"\\x1bA\". Buffer size=22, contents: \"GET / "
                     "HTTP/1.1\\n\\x1bA: 1\\n\\n\""},
      {"empty Content-Length", "GET / HTTP/1.1\nContent-Length:\n\n", 400,
       kHeadFailed +
           "cannot parse Content-Length: empty integer. Buffer size=32, contents: \"GET / "
           "HTTP/1.1\\nContent-Length:\\n\\n\""},
      {"signed Content-Length", "GET / HTTP/1.1\ncontent-length: -1\n\n", 400,
       kHeadFailed +
           "cannot parse Content-Length: unexpected first char found. Expecting 0-9. Buffer "
           "size=35, contents: \"GET / HTTP/1.1\\ncontent-length: -1\\n\\n\""},
      {"Content-Length past 63 bits", "GET / HTTP/1.1\nContent-Length: 9223372036854775808\n\n",
       400,
       kHeadFailed + "cannot parse Content-Length: too long int. Buffer size=52, contents: \"GET / "
                     "HTTP/1.1\\nContent-Length: 9223372036854775808\\n\\n\""},
      {"Content-Length with a tail", "GET / HTTP/1.1\nContent-Length: 12a\n\n", 400,
       kHeadFailed +
           "cannot parse Content-Length: non-numeric chars found. Buffer size=36, contents: "
           "\"GET / HTTP/1.1\\nContent-Length: 12a\\n\\n\""},
      {"forbidden trailer", "GET / HTTP/1.1\nTrailer: X-A, host\n\n", 400,
       kHeadFailed +
           "contain forbidden trailer. Buffer size=35, contents: \"GET / HTTP/1.1\\nTrailer: "
           "X-A, host\\n\\n\""},
      {"empty trailer name", "GET / HTTP/1.1\nTrailer: X-A,\n\n", 400,
       kHeadFailed +
           "contain forbidden trailer. Buffer size=30, contents: \"GET / HTTP/1.1\\nTrailer: "
           "X-A,\\n\\n\""},
      // Continued before it is checked, like any other value.
      {"forbidden trailer on a continuation line",
       "POST / HTTP/1.1\r\nTrailer: X,\r\n Host\r\n\r\n", 400,
       kHeadFailed +
           "contain forbidden trailer. Buffer size=39, contents: \"POST / HTTP/1.1\\r\\nTrailer: "
           "X,\\r\\n Host\\r\\n\\r\\n\""},
      {"the word timeout", "timeout\n\n", 408, "Request Timeout"},
      {"timeout in a quoted header", "GET / HTTP/1.1\nX-timeout\n\n", 408, "Request Timeout"},
      {"connection ends inside the head", "GET / HT", 400,
       kHeadFailed + "EOF. Buffer size=8, contents: \"GET / HT\""},
      {"connection ends after empty lines", "\r\n", 400,
       kHeadFailed + "EOF. Buffer size=2, contents: \"\\r\\n\""},
  });
}

// The line is 1 + 495 + 4 = 500 bytes. The first 200 are "X" and 199 a's, the last 200 are 196 a's
// and the four line-break bytes, and "..." joins the two quoted ends.
TEST(ReadHead, LongBufferIsShownByItsEnds) {
  // 500 buffered bytes: the problem quotes them all, the contents only the
  // first and the last 200.
  std::string line = "X" + std::string(495, 'a') + "\r\n\r\n";
  std::string all = "\"" + std::string("X") + std::string(495, 'a') + "\\r\\n\\r\\n\"";
  std::string ends =
      "\"X" + std::string(199, 'a') + "\"...\"" + std::string(196, 'a') + "\\r\\n\\r\\n\"";
  // Only the whole read is checked here.
  ExpectRefusals({{"500 bytes", line, 400,
                   kHeadFailed + "cannot find http request method in " + all +
                       ". Buffer size=500, contents: " + ends}},
                 false);
  // 400 bytes are shown whole.
  std::string at_limit = "X" + std::string(395, 'a') + "\r\n\r\n";
  std::string quoted = "\"X" + std::string(395, 'a') + "\\r\\n\\r\\n\"";
  ExpectRefusals({{"400 bytes", at_limit, 400,
                   kHeadFailed + "cannot find http request method in " + quoted +
                       ". Buffer size=400, contents: " + quoted}},
                 false);
}

// --- bodies -------------------------------------------------------------------

struct BodyCase {
  const char* name;
  std::string input;
  std::string body;
  size_t left;
};

// Whole and in 1-, 3- and 16-byte pieces, with the peer closing afterwards. left counts the bytes
// after the body: "helloGET" with a length of 5 leaves 3.
void ExpectBodies(const std::vector<BodyCase>& cases) {
  for (const BodyCase& c : cases) {
    for (size_t slice : {size_t(1) << 30, size_t(1), size_t(3), size_t(16)}) {
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      Outcome o = ReadAll(c.input, slice);
      EXPECT_EQ(o.progress, Progress::Done) << o.text;
      EXPECT_EQ(o.body, c.body);
      EXPECT_EQ(o.left, c.left);
    }
  }
}

// Shared request line for the body cases; each case adds its own headers.
const std::string kPost = "POST / HTTP/1.1\r\n";

// The trailer at the limit is "X: " + 4089 + "\r\n\r\n" = 3 + 4089 + 4 = 4096 bytes, the same
// limit as a head.
TEST(BodyReader, ReadsBodiesByLengthAndInChunks) {
  // All Transfer-Encoding headers decide the coding. Only values that are exactly "identity" leave
  // the body to Content-Length; any other value, even "Identity", makes it chunked, and chunked
  // wins over a declared length. So "identity twice" reads 2 bytes by length and leaves
  // "0\r\n\r\n", 5 bytes. Chunk sizes are hex: "a" is 10, "B" is 11, and fifteen zero digits still
  // read as the last chunk.
  ExpectBodies({
      {"no body", "GET / HTTP/1.1\r\n\r\n", "", 0},
      {"by length", kPost + "Content-Length: 5\r\n\r\nhelloGET", "hello", 3},
      {"a length continued by a blank line", kPost + "Content-Length: 5\r\n \r\n\r\nhello", "hello",
       0},
      {"identity is not chunked",
       kPost + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nab", "ab", 0},
      {"chunked",
       kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       "hello world", 0},
      {"chunked wins over a length",
       kPost + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "x",
       0},
      {"any other coding is chunked", kPost + "Transfer-Encoding: gzip\r\n\r\n0\r\n\r\n", "", 0},
      // Every Transfer-Encoding counts, not only the first.
      {"identity, then chunked, with a length",
       kPost + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\nContent-Length: "
               "4\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       "x", 0},
      {"chunked, then identity",
       kPost +
           "transfer-encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       "x", 0},
      {"identity in other case is a coding",
       kPost + "Transfer-Encoding: identity\r\nTransfer-Encoding: Identity\r\n\r\n0\r\n\r\n", "",
       0},
      {"identity twice is no coding",
       kPost + "Transfer-Encoding: identity\r\nTransfer-Encoding: identity\r\nContent-Length: "
               "2\r\n\r\nab0\r\n\r\n",
       "ab", 5},
      {"hex sizes in either case and extensions",
       kPost + "Transfer-Encoding: chunked\r\n\r\na;x=1\r\n0123456789\r\nB ext\r\nabcdefghijk\r\n"
               "000000000000000\r\n\r\n",
       "0123456789abcdefghijk", 0},
      {"trailer and a pipelined request",
       kPost + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-Sum: 1\r\nx-more:\r\n  "
               "2\r\n\r\nGET",
       "ab", 3},
      // A trailer is read like a head: 4096 bytes with its empty line.
      {"a trailer at the head limit",
       kPost + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX: " + std::string(4089, 'b') +
           "\r\n\r\n",
       "a", 0},
      {"a size line's extension may hold line feeds",
       kPost + "Transfer-Encoding: chunked\r\n\r\n1\nwhatever\r\nz\r\n0\r\n\r\n", "z", 0},
  });
}

TEST(BodyReader, RefusesBadBodies) {
  // The head that every chunked refusal below starts from.
  const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are limited by digit count, not by value: sixteen digits are refused even when
  // they spell 1. The last trailer case is "X: " + 4090 + "\r\n\r\n" = 4097 bytes, one over the
  // head limit.
  ExpectRefusals({
      {"length cut short", kPost + "Content-Length: 5\r\n\r\nhel", 400, "unexpected EOF"},
      {"no hex digit", chunked + "x\r\n", 400, "empty hex number"},
      {"empty size line", chunked + "\r\n", 400, "empty hex number"},
      {"sixteen hex digits", chunked + "0000000000000001\r\n", 400, "too large hex number"},
      {"no line feed after the size", chunked + "5\rX", 400,
       "unexpected char 'X' at the end of chunk size. Expected '\\n'"},
      {"data without its line break", chunked + "5\r\nhelloXY", 400,
       "cannot find crlf at the end of chunk"},
      {"data with half a line break", chunked + "5\r\nhello\rX", 400,
       "cannot find crlf at the end of chunk"},
      {"ends before a chunk size", chunked, 400, "unexpected EOF"},
      {"ends inside a chunk size", chunked + "5", 400,
       "cannot read '\r' char at the end of chunk size: EOF"},
      {"ends inside an extension", chunked + "5;a=b", 400,
       "cannot read '\r' char at the end of chunk size: EOF"},
      {"ends after the carriage return", chunked + "5\r", 400,
       "cannot read '\\n' char at the end of chunk size: EOF"},
      {"ends inside data", chunked + "5\r\nhel", 400, "unexpected EOF"},
      {"ends after data", chunked + "5\r\nhello\r", 400, "unexpected EOF"},
      {"ends before the trailer", chunked + "0\r\n", 400, "unexpected EOF"},
      {"ends inside the trailer", chunked + "0\r\nX-A: b", 400,
       kHeadFailed + "EOF. Buffer size=6, contents: \"X-A: b\""},
      {"trailer line without a colon", chunked + "0\r\nX\r\n\r\n", 400,
       kHeadFailed + "invalid header name. Buffer size=5, contents: \"X\\r\\n\\r\\n\""},
      {"space in a trailer name", chunked + "0\r\nX Y: 1\r\n\r\n", 400,
       kHeadFailed +
           "invalid trailer key \"X Y\". Buffer size=10, contents: \"X Y: 1\\r\\n\\r\\n\""},
      // The trailer's names are read by the same rule as the head's.
      {"control byte in a trailer name", chunked + "0\r\nX\x01Y: 1\r\n\r\n", 400,
       kHeadFailed +
           "invalid trailer key \"X\\x01Y\". Buffer size=10, contents: \"X\\x01Y: 1\\r\\n\\r\\n\""},
      {"bare CR in a trailer name", chunked + "0\r\nX\rHost: 1\r\n\r\n", 400,
       kHeadFailed + "invalid trailer key \"X\\rHost\". Buffer size=13, contents: "
                     "\"X\\rHost: 1\\r\\n\\r\\n\""},
      {"forbidden trailer name", chunked + "0\r\ncontent-LENGTH: 1\r\n\r\n", 400,
       kHeadFailed + "forbidden trailer key \"content-LENGTH\". Buffer size=21, contents: "
                     "\"content-LENGTH: 1\\r\\n\\r\\n\""},
      {"empty trailer name", chunked + "0\r\n: 1\r\n\r\n", 400,
       kHeadFailed + "forbidden trailer key \"\". Buffer size=7, contents: \": 1\\r\\n\\r\\n\""},
      {"timeout in a trailer", chunked + "0\r\ntimeout\r\n\r\n", 408, "Request Timeout"},
      {"trailer past the head limit", chunked + "0\r\nX: " + std::string(4100, 'a') + "\r\n\r\n",
       431, "Request Header Fields Too Large"},
      {"trailer one byte past the head limit",
       chunked + "1\r\na\r\n0\r\nX: " + std::string(4090, 'b') + "\r\n\r\n", 431,
       "Request Header Fields Too Large"},
  });
}

TEST(BodyReader, LimitsTheBody) {
  // A declared length at the limit is read; one more byte is refused before
  // any of the body has arrived.
  std::string body(http::kMaxBodySize, 'b');
  // The declared 4194304 matches the kMaxBodySize bytes of body, so Done here shows that a body
  // exactly at the limit is accepted.
  Outcome o = ReadAll(kPost + "Content-Length: 4194304\r\n\r\n" + body, 65536);
  EXPECT_EQ(o.progress, Progress::Done) << o.text;
  EXPECT_EQ(o.body.size(), http::kMaxBodySize);
  // 4194305 is one byte over the limit. The largest 63-bit length gets 413 rather than 400, so it
  // parses and then fails the limit. The chunk size 0x400001 is also 4194305.
  ExpectRefusals({
      {"declared length over the limit", kPost + "Content-Length: 4194305\r\n\r\n", 413,
       "Request Entity Too Large"},
      {"the largest declared length", kPost + "Content-Length: 9223372036854775807\r\n\r\n", 413,
       "Request Entity Too Large"},
      {"one chunk over the limit", kPost + "Transfer-Encoding: chunked\r\n\r\n400001\r\n", 413,
       "Request Entity Too Large"},
  });
  // Chunks are counted together: a chunk that takes the total past the
  // limit is refused once its size is known, before its data.
  const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";
  // 0x400000 = 4194304: one chunk exactly at the limit, then the last chunk.
  o = ReadAll(chunked + "400000\r\n" + body + "\r\n0\r\n\r\n", 65536);
  EXPECT_EQ(o.progress, Progress::Done) << o.text;
  // 0x3fffff = 4194303 bytes of data, and a chunk of 2 then brings the total to 4194305. The input
  // ends after that size line, so the 413 cannot depend on the chunk's data.
  o = ReadAll(chunked + "3fffff\r\n" + body.substr(1) + "\r\n2\r\n", 65536);
  EXPECT_EQ(o.status, 413);
  EXPECT_EQ(o.text, "Request Entity Too Large");
}

// --- forms ----------------------------------------------------------------

TEST(BodyReader, ChecksMultipartForms) {
  // Builds a POST whose Content-Length is the exact size of the body, with optional extra header
  // lines placed before it.
  auto form = [](std::string content_type, std::string body, std::string extra = "") {
    return kPost + "Content-Type: " + content_type + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // One complete part: a disposition with a quoted name, an empty line, then "value" and its line
  // break.
  const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n";
  // A form that passes comes through with its body unchanged. The boundary parameter name matches
  // in any case and may be quoted, a delimiter line may carry trailing spaces, and text is allowed
  // before the first delimiter and after the closing one. The body is not checked when it has a
  // Content-Encoding, is chunked, names no boundary or an empty one, or has another multipart
  // type.
  ExpectBodies({
      {"one field", form("multipart/form-data; boundary=B", "--B\r\n" + part + "--B--\r\n"),
       "--B\r\n" + part + "--B--\r\n", 0},
      {"preamble, two parts, padding, epilogue",
       form("multipart/form-data; charset=x; Boundary=\"b c\"",
            "pre\r\n--b c \r\n" + part +
                "--b c\r\ncontent-disposition: FORM-DATA; filename=\"f\"; name=f\r\nContent-Type: "
                "text/plain\r\n\r\n\r\n--b c--epilogue"),
       "pre\r\n--b c \r\n" + part +
           "--b c\r\ncontent-disposition: FORM-DATA; filename=\"f\"; name=f\r\nContent-Type: "
           "text/plain\r\n\r\n\r\n--b c--epilogue",
       0},
      {"only the closing delimiter", form("multipart/form-data; boundary=B", "--B--"), "--B--", 0},
      {"encoded forms are not looked into",
       form("multipart/form-data; boundary=B", "junk", "Content-Encoding: gzip\r\n"), "junk", 0},
      {"no boundary named", form("multipart/form-data", "junk"), "junk", 0},
      {"an empty boundary", form("multipart/form-data; boundary=", "junk"), "junk", 0},
      {"other types", form("multipart/mixed; boundary=B", "junk"), "junk", 0},
      {"chunked forms are not looked into",
       kPost + "Content-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: "
               "chunked\r\n\r\n4\r\njunk\r\n0\r\n\r\n",
       "junk", 0},
  });
  const std::string failed = "cannot read multipart/form-data body: ";
  const std::string type = "multipart/form-data; boundary=B";
  // A part needs a form-data disposition that has a name. part.substr(0, 40) ends right after
  // name="a", before the first line break, so the header block of that part never reaches its
  // empty line.
  ExpectRefusals({
      {"no delimiter", form(type, "junk"), 400, failed + "cannot find the first boundary"},
      {"no closing delimiter", form(type, "--B\r\n" + part), 400,
       failed + "cannot find the closing boundary"},
      {"delimiter with a tail", form(type, "--Bx\r\n" + part + "--B--"), 400,
       failed + "malformed boundary line"},
      {"part without headers", form(type, "--B\r\n\r\nvalue\r\n--B--"), 400,
       failed + "part without a form-data name"},
      {"part that is no form-data",
       form(type,
            "--B\r\nContent-Disposition: attachment; "
            "name=\"a\"\r\n\r\nv\r\n--B--"),
       400, failed + "part without a form-data name"},
      {"form-data without a name",
       form(type,
            "--B\r\nContent-Disposition: form-data; "
            "filename=\"a\"\r\n\r\nv\r\n--B--"),
       400, failed + "part without a form-data name"},
      {"part header without a colon", form(type, "--B\r\nnonsense\r\n\r\nv\r\n--B--"), 400,
       failed + "malformed part header"},
      {"part headers never end", form(type, "--B\r\n" + part.substr(0, 40)), 400,
       failed + "unexpected end of part headers"},
  });
}

// The errno picks the answer: ETIMEDOUT gives 408, and ECONNRESET, standing here for other
// failures, gives 502.
TEST(NetworkRefusal, TimeOutIs408OtherFailures502) {
  EXPECT_EQ(http::NetworkRefusal(ETIMEDOUT).status(), 408);
  EXPECT_EQ(http::NetworkRefusal(ETIMEDOUT).text(), "Request Timeout");
  EXPECT_EQ(http::NetworkRefusal(ECONNRESET).status(), 502);
  EXPECT_EQ(http::NetworkRefusal(ECONNRESET).text(), "Bad Gateway");
}

}  // namespace
