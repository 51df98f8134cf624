// The request log through the real binary: one line per served request with
// its fields as sent, none for a refused one, colour codes only on a colour
// terminal, whole lines under load, and the local time of day.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// Two links: one that redirects, and one file that cannot be read, so the handler answers 500.
const char kLinks[] =
    "- text: web\n  url: https://example.org/\n"
    "- text: gone\n  url: file:///nonexistent/x.txt\n";
// Each listed url is escaped whole into a single path segment.
const char kRedirectPath[] = "/https%3A%2F%2Fexample.org%2F";
const char kMissingFilePath[] = "/file%3A%2F%2F%2Fnonexistent%2Fx.txt";

// ANSI select-graphic codes: bright green, blue, yellow, red, cyan, magenta and white, then the
// reset.
const std::string G = "\x1b[92m", B = "\x1b[94m", Y = "\x1b[93m", R = "\x1b[91m", C = "\x1b[96m",
                  M = "\x1b[95m", W = "\x1b[97m", Z = "\x1b[0m";

// Characters, the micro sign counting as one.
size_t Chars(const std::string& s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For example, "µs" is three
  // bytes and two characters.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The lines after the banner's closing empty line.
std::vector<std::string> LogLines(const std::string& out) {
  std::vector<std::string> lines;
  // The banner ends with a box corner, and the first blank line after it ends the banner. A last
  // line with no newline is not taken.
  size_t corner = out.find("┘");
  if (corner == std::string::npos) return lines;
  size_t start = out.find("\n\n", corner);
  if (start == std::string::npos) return lines;
  start += 2;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  return lines;
}

// Checks the time and latency fields' form and replaces them with "TIME" and
// "LATENCY", so that the rest can be compared byte for byte.
std::string Mask(const std::string& line) {
  // The lazy second group stops at the first " | ", so it holds only the status. The latency sits
  // right-aligned after its padding, and m[5] is the rest: address, method, path and the last
  // field.
  static const std::regex kLine(R"(^(\d\d:\d\d:\d\d) \| (.*?) \| ( *)([^ ]+) \| (.*)$)");
  // Accepts forms such as "1h2m3.5s", "12.3s", "850µs", "1.2ms" and "42ns".
  static const std::regex kDuration(R"(^((\d+h)?(\d+m)?\d+(\.\d+)?s|\d+(\.\d+)?(ms|µs)|\d+ns)$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return "MALFORMED: " + line;
  std::string spaces = m[3], latency = m[4];
  if (!std::regex_match(latency, kDuration)) return "BAD LATENCY: " + line;
  size_t width = Chars(spaces + latency);
  // Padding plus latency must fill exactly 13 characters, for example seven spaces before
  // "12.5µs". A latency longer than 13 characters has no padding at all.
  if (Chars(latency) <= 13 ? width != 13 : !spaces.empty()) return "BAD WIDTH: " + line;
  return "TIME | " + m[2].str() + " | LATENCY | " + m[5].str();
}

std::string Get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A 4097-byte head: one over the limit.
std::string OversizedHead() {
  std::string head = "GET /favicon.ico HTTP/1.1\r\nX: ";
  head.append(4097 - head.size() - 4, 'x').append("\r\n\r\n");
  return head;
}

// One request from a chosen loopback address; the answer's first line.
std::string ExchangeFrom(const char* source, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  a.sin_port = htons(3333);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  e2e::SendAll(fd, request);
  std::string answer = e2e::ReadAnswer(fd);
  ::close(fd);
  // If the answer has no CRLF, the whole answer is returned.
  return answer.substr(0, answer.find("\r\n"));
}

struct Row {
  const char* name;
  std::string request;
  // head is passed to Exchange so that an answer to HEAD is read without a body.
  bool head;
  std::string line;  // masked; empty: no line
};

// Sends each request and compares the lines that came out, in order.
void CheckLines(e2e::Server& s, const std::vector<Row>& rows) {
  std::vector<std::string> want;
  for (const Row& r : rows) {
    ASSERT_NE(e2e::Exchange(r.request, r.head), "") << r.name;
    if (!r.line.empty()) want.push_back(r.line);
  }
  // Each line is written before its answer is sent, so all are out by now.
  std::vector<std::string> got;
  for (const std::string& line : LogLines(s.Stdout())) got.push_back(Mask(line));
  EXPECT_EQ(got, want);
}

// A path is logged as sent: its case kept, escapes and the trailing slash left alone, and the
// query cut off. An unknown method, a head over 4096 bytes and an unparsable request line are
// answered but not logged.
TEST(RequestLog, FieldsAsSentAndNoLineForARefusal) {
  auto s = e2e::Server::WithLinks(kLinks);
  const std::vector<Row> rows = {
      {"icon", Get("/favicon.ico"), false,
       "TIME | 200 | LATENCY | 127.0.0.1 | GET | /favicon.ico | -"},
      {"case as sent, no query", Get("/favicon.ICO?x=1"), false,
       "TIME | 200 | LATENCY | 127.0.0.1 | GET | /favicon.ICO | -"},
      {"HEAD", Get("/favicon.ico", "HEAD"), true,
       "TIME | 200 | LATENCY | 127.0.0.1 | HEAD | /favicon.ico | -"},
      {"escapes and trailing slash", Get("/favicon.ico/a%20b/"), false,
       "TIME | 200 | LATENCY | 127.0.0.1 | GET | /favicon.ico/a%20b/ | -"},
      {"method outside the nine", Get("/favicon.ico", "BREW"), false, ""},
      {"head over the limit", OversizedHead(), false, ""},
      {"unparsable request line", "GET\r\n\r\n", false, ""},
      {"redirect", Get(kRedirectPath), false,
       "TIME | 302 | LATENCY | 127.0.0.1 | GET | " + std::string(kRedirectPath) + " | -"},
      // The handler sets the 500 itself and returns no error.
      {"unreadable file", Get(kMissingFilePath), false,
       "TIME | 500 | LATENCY | 127.0.0.1 | GET | " + std::string(kMissingFilePath) + " | -"},
      {"unlisted", Get("/nope"), false, "TIME | 404 | LATENCY | 127.0.0.1 | GET | /nope | -"},
  };
  CheckLines(*s, rows);
  // Here stdout is a pipe, not a terminal.
  EXPECT_EQ(s->Stdout().find('\x1b'), std::string::npos) << "a pipe gets no colour codes";
}

// The target "?x=1" has an empty path, so the path field is blank between its bars.
TEST(RequestLog, EmptyRawPathLeavesTwoSpacesBetweenBars) {
  auto s = e2e::Server::WithLinks(kLinks);
  ASSERT_NE(e2e::Exchange(Get("?x=1")), "");
  std::vector<std::string> lines = LogLines(s->Stdout());
  ASSERT_EQ(lines.size(), 1u);
  // The page's own status is not this test's business.
  EXPECT_TRUE(std::regex_match(
      Mask(lines[0]), std::regex(R"(TIME \| \d{3} \| LATENCY \| 127\.0\.0\.1 \| GET \|  \| -)")))
      << lines[0];
}

TEST(RequestLog, ShowsThePeerAddressNotAForwardingHeader) {
  auto s = e2e::Server::WithLinks(kLinks);
  // The request has no Host line, and its X-Forwarded-For must not replace the peer 127.0.0.2.
  std::string first =
      ExchangeFrom("127.0.0.2", "GET /favicon.ico HTTP/1.1\r\nX-Forwarded-For: 10.1.2.3\r\n\r\n");
  ASSERT_EQ(first, "HTTP/1.1 200 OK");
  std::vector<std::string> lines = LogLines(s->Stdout());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Mask(lines[0]), "TIME | 200 | LATENCY | 127.0.0.2 | GET | /favicon.ico | -");
}

// Statuses are coloured by class: 2xx green, 3xx blue, 4xx yellow, 5xx red. Each method has its
// own colour, and CONNECT and TRACE are wrapped in reset codes only.
TEST(RequestLog, ColourCodesOnATerminal) {
  e2e::Options o;
  o.stdout_pty = true;
  o.env = {"TERM=xterm-256color"};
  auto s = e2e::Server::WithLinks(kLinks, o);
  auto line = [](const std::string& status, const std::string& method, const std::string& path) {
    return "TIME | " + status + " | LATENCY | 127.0.0.1 | " + method + " | " + path + " | -";
  };
  const std::vector<Row> rows = {
      {"GET", Get("/favicon.ico"), false, line(G + "200" + Z, C + "GET" + Z, "/favicon.ico")},
      {"HEAD", Get("/favicon.ico", "HEAD"), true,
       line(G + "200" + Z, M + "HEAD" + Z, "/favicon.ico")},
      {"POST", Get("/favicon.ico", "POST"), false,
       line(G + "200" + Z, G + "POST" + Z, "/favicon.ico")},
      {"PUT", Get("/favicon.ico", "PUT"), false,
       line(G + "200" + Z, Y + "PUT" + Z, "/favicon.ico")},
      {"DELETE", Get("/favicon.ico", "DELETE"), false,
       line(G + "200" + Z, R + "DELETE" + Z, "/favicon.ico")},
      {"PATCH", Get("/favicon.ico", "PATCH"), false,
       line(G + "200" + Z, W + "PATCH" + Z, "/favicon.ico")},
      {"OPTIONS", Get("/favicon.ico", "OPTIONS"), false,
       line(G + "200" + Z, B + "OPTIONS" + Z, "/favicon.ico")},
      {"CONNECT", Get("/favicon.ico", "CONNECT"), false,
       line(G + "200" + Z, Z + "CONNECT" + Z, "/favicon.ico")},
      {"TRACE", Get("/favicon.ico", "TRACE"), false,
       line(G + "200" + Z, Z + "TRACE" + Z, "/favicon.ico")},
      {"302", Get(kRedirectPath), false, line(B + "302" + Z, C + "GET" + Z, kRedirectPath)},
      {"404", Get("/nope"), false, line(Y + "404" + Z, C + "GET" + Z, "/nope")},
      {"500", Get(kMissingFilePath), false, line(R + "500" + Z, C + "GET" + Z, kMissingFilePath)},
  };
  CheckLines(*s, rows);
}

TEST(RequestLog, ColourSwitchOnATerminal) {
  struct SwitchRow {
    std::vector<std::string> env;
    bool colour;
  };
  // Colour is off only for TERM exactly "dumb" or NO_COLOR exactly "1". "dumber", "true", "0" and
  // an empty NO_COLOR leave it on, and so does an empty environment on a terminal.
  const SwitchRow rows[] = {
      {{}, true},
      {{"TERM=dumb"}, false},
      {{"NO_COLOR=1"}, false},
      {{"TERM=xterm", "NO_COLOR=1"}, false},
      {{"NO_COLOR=true"}, true},
      {{"NO_COLOR=0"}, true},
      {{"NO_COLOR="}, true},
      {{"TERM=dumber"}, true},
  };
  for (const SwitchRow& r : rows) {
    e2e::Options o;
    o.stdout_pty = true;
    o.env = r.env;
    auto s = e2e::Server::WithLinks(kLinks, o);
    // Failures are labelled by the first environment entry only.
    std::string what = r.env.empty() ? "(none)" : r.env[0];
    ASSERT_NE(e2e::Exchange(Get("/favicon.ico")), "") << what;
    std::string out = s->Stdout();
    std::vector<std::string> lines = LogLines(out);
    ASSERT_EQ(lines.size(), 1u) << what << ": " << out;
    std::string want = r.colour ? G + "200" + Z + " | LATENCY | 127.0.0.1 | " + C + "GET" + Z
                                : "200 | LATENCY | 127.0.0.1 | GET";
    EXPECT_EQ(Mask(lines[0]), "TIME | " + want + " | /favicon.ico | -") << what;
    // The banner follows the same switch.
    EXPECT_EQ(out.find('\x1b') != std::string::npos, r.colour) << what;
  }
}

// Eight keep-alive clients each send 50 requests, each client to its own path. Every line must
// match the whole pattern, so a line broken or mixed with another fails, and the counts per client
// show that each request was logged once. A single digit in the pattern is enough for eight
// clients.
TEST(RequestLog, LinesStayWholeUnderConcurrentRequests) {
  auto s = e2e::Server::WithLinks(kLinks);
  constexpr int kClients = 8, kEach = 50;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([c] {
      int fd = e2e::Connect();
      std::string path = "/favicon.ico/client" + std::to_string(c);
      for (int i = 0; i < kEach && fd >= 0; ++i) {
        e2e::SendAll(fd, Get(path));
        if (e2e::ReadAnswer(fd).empty()) break;
      }
      if (fd >= 0) ::close(fd);
    });
  for (std::thread& t : clients) t.join();
  std::vector<std::string> lines = LogLines(s->Stdout());
  ASSERT_EQ(lines.size(), size_t(kClients * kEach));
  std::vector<int> per_client(kClients);
  for (const std::string& line : lines) {
    static const std::regex kWant(
        R"(TIME \| 200 \| LATENCY \| 127\.0\.0\.1 \| GET \| /favicon\.ico/client(\d) \| -)");
    std::smatch m;
    std::string masked = Mask(line);
    ASSERT_TRUE(std::regex_match(masked, m, kWant)) << line;
    ++per_client[std::stoi(m[1])];
  }
  for (int n : per_client) EXPECT_EQ(n, kEach);
}

// Seconds since midnight of a "HH:MM:SS" text.
long SecondOfDay(const std::string& t) {
  // For example, "01:02:03" gives 3723.
  return std::stol(t.substr(0, 2)) * 3600 + std::stol(t.substr(3, 2)) * 60 +
         std::stol(t.substr(6, 2));
}

// POSIX time has no leap seconds, so the epoch seconds modulo 86400 give the UTC second of the
// day.
long UtcSecondOfDay(time_t at) { return long(at % 86400); }

TEST(RequestLog, TimeOfDayIsLocalAndRefreshed) {
  // A zone 5 h 45 min east of UTC, written out so no zone file is needed.
  constexpr long kOffset = 5 * 3600 + 45 * 60;
  e2e::Options o;
  // In a POSIX TZ value the offset is what is added to local time to get UTC, so "-05:45" means
  // east.
  o.env = {"TZ=LPT-05:45"};
  auto s = e2e::Server::WithLinks(kLinks, o);
  std::vector<long> shown;
  for (int i = 0; i < 2; ++i) {
    // Sleeping 1.6 s lets the second line show a later second, even with the cached text's
    // half-second lag.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    time_t before = ::time(nullptr);
    ASSERT_NE(e2e::Exchange(Get("/favicon.ico")), "");
    time_t after = ::time(nullptr);
    std::vector<std::string> lines = LogLines(s->Stdout());
    ASSERT_EQ(lines.size(), size_t(i + 1));
    shown.push_back(SecondOfDay(lines.back().substr(0, 8)));
    // The cached text lags by up to half a second, so it may show the
    // second before the request; it never runs ahead of the request's end.
    long offset = (shown.back() - (UtcSecondOfDay(before) + kOffset) + 2 * 86400) % 86400;
    if (offset > 43200) offset -= 86400;
    EXPECT_GE(offset, -1) << lines.back();
    // The time shown may not be later than the expected second plus the seconds the request took.
    EXPECT_LE(offset, long(after - before)) << lines.back();
  }
  // The modulo keeps this difference positive across midnight.
  EXPECT_GE((shown[1] - shown[0] + 86400) % 86400, 1) << "the cached time was not refreshed";
}

}  // namespace
