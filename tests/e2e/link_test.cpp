// Link paths through the real server: a listed URL comes back as its own
// redirect or, for a file URL, as the file; nothing unlisted or unparsable is
// ever redirected to or served, and a client that leaves while its file is
// read leaves the server whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "skip.h"

namespace {

// The answers as they must look on the wire, Date masked.
std::string Redirect(std::string_view location) {
  return "HTTP/1.1 302 Found\r\nDate: <date>\r\nContent-Length: 0\r\nLocation: " +
         std::string(location) + "\r\n\r\n";
}

std::string File(std::string_view name, std::string_view body) {
  std::string a = "HTTP/1.1 200 OK\r\nDate: <date>\r\n";
  if (!body.empty()) a += "Content-Type: text/plain; charset=utf-8\r\n";
  a += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  a += "Content-Disposition: attachment; filename=" + std::string(name) + "\r\n\r\n";
  return a + std::string(body);
}

std::string Text(std::string_view status, std::string_view text) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}

std::string Failed(std::string_view text) { return Text("500 Internal Server Error", text); }
const std::string kNotFound = Text("404 Not Found", "Not Found");

// One keep-alive connection to the server.
class Client {
 public:
  Client() : fd_(e2e::Connect()) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void Send(std::string_view path, std::string_view method = "GET") {
    e2e::SendAll(fd_,
                 std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::string Read(bool head = false, int timeout_ms = 5000) {
    return e2e::MaskDate(e2e::ReadAnswer(fd_, head, timeout_ms));
  }
  std::string Get(std::string_view path, std::string_view method = "GET") {
    Send(path, method);
    return Read(method == "HEAD");
  }

 private:
  int fd_;
};

struct Row {
  std::string path;
  std::string answer;
};

void ExpectAnswers(Client& c, const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(c.Get(r.path), r.answer) << r.path;
}

TEST(LinkRedirect, LocationIsTheListedTextAndNothingElseIsSent) {
  const std::vector<std::string> urls = {
      "https://example.org/a?b=1#c",
      "A",
      "word",
      "a b+c",
      "//other.example/p",
      "https://example.org/\xC3\xA4?q=\xE2\x82\xAC",
      "https://example.org/%7E%41",
      "mailto:someone@example.org",
      "https://example.org/#one\r\ntwo\nthree",
  };
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Client c;
  ASSERT_TRUE(c.ok());
  ExpectAnswers(
      c, {
             {e2e::LinkPath(urls[0]), Redirect("https://example.org/a?b=1#c")},
             // "%41" and "A" are the same value
             {"/A", Redirect("A")},
             {"/%41", Redirect("A")},
             // a bare word stays relative
             {"/word", Redirect("word")},
             // "+" is a space, "%2B" a plus
             {"/a+b%2Bc", Redirect("a b+c")},
             {"/a%20b%2bc", Redirect("a b+c")},
             {e2e::LinkPath(urls[4]), Redirect("//other.example/p")},
             // bytes outside ASCII and escapes of the URL itself go out as listed
             {e2e::LinkPath(urls[5]), Redirect("https://example.org/\xC3\xA4?q=\xE2\x82\xAC")},
             {e2e::LinkPath(urls[6]), Redirect("https://example.org/%7E%41")},
             {e2e::LinkPath(urls[7]), Redirect("mailto:someone@example.org")},
             // a line break from the fragment never reaches the wire raw
             {e2e::LinkPath(urls[8]), Redirect("https://example.org/#one  two three")},
         });
}

TEST(LinkRefusal, UnlistedAndMalformedValuesGetNotFoundAndServingGoesOn) {
  auto s = e2e::Server::WithLinks(e2e::LinkFile({"https://example.org/a", "A"}));
  Client c;
  ASSERT_TRUE(c.ok());
  ExpectAnswers(c, {
                       {"/nope", kNotFound},
                       {"/%", kNotFound},
                       {"/%4", kNotFound},
                       {"/%zz", kNotFound},
                       {"/A%", kNotFound},
                       {"/%4x", kNotFound},
                       // byte for byte: no case folding, no trailing-slash or escape leniency
                       {"/a", kNotFound},
                       {"/https%3A%2F%2Fexample.org%2FA", kNotFound},
                       {"/https%3A%2F%2Fexample.org%2Fa%2F", kNotFound},
                       {"/https%3A%2F%2Fexample.org%2F%2561", kNotFound},
                       {"/%2541", kNotFound},
                       {"/A+", kNotFound},
                       // still serving, on this connection and on a new one
                       {"/https%3A%2F%2Fexample.org%2Fa", Redirect("https://example.org/a")},
                   });
  Client again;
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.Get("/A"), Redirect("A"));
}

TEST(LinkRefusal, UnparsableListedUrlsGetNeitherRedirectNorFile) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/x%zz", "secret");
  const std::vector<std::string> urls = {
      "http://example.org:http/", "http://example.org/a%zz", "http://a b/",
      "file://" + dir + "/x%zz",  "https://example.org/ok",
  };
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Client c;
  ASSERT_TRUE(c.ok());
  ExpectAnswers(
      c, {
             {e2e::LinkPath(urls[0]), Failed(R"(invalid link URL: invalid port ":http")")},
             {e2e::LinkPath(urls[1]), Failed(R"(invalid link URL: invalid escape "%zz" in path)")},
             {e2e::LinkPath(urls[2]), Failed(R"(invalid link URL: invalid host "a b")")},
             {e2e::LinkPath(urls[3]), Failed(R"(invalid link URL: invalid escape "%zz" in path)")},
             {e2e::LinkPath(urls[4]), Redirect("https://example.org/ok")},
         });
}

TEST(LinkFile, ReadsTheDecodedPathAndNamesItByItsLastElement) {
  std::string dir = e2e::TempDir();
  std::string up = dir + "/../" + dir.substr(dir.rfind('/') + 1);
  e2e::WriteFile(dir + "/x.txt", "hello\n");
  e2e::WriteFile(dir + "/a b.txt", "spaced");
  e2e::WriteFile(dir + "/nl\nname", "lf");
  e2e::WriteFile(dir + "/empty", "");
  std::string big(300000, 'b');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  e2e::WriteFile(dir + "/big", big);
  const std::vector<Row> rows = {
      {"file://" + dir + "/x.txt", File("x.txt", "hello\n")},
      {"FILE://" + dir + "/x.txt", File("x.txt", "hello\n")},
      {"File:" + dir + "/x.txt", File("x.txt", "hello\n")},
      // the host is ignored, and so are the query and the fragment
      {"file://elsewhere.example:8080" + dir + "/x.txt", File("x.txt", "hello\n")},
      {"file://" + dir + "/x.txt?v=1#top", File("x.txt", "hello\n")},
      // dot segments are the system's to resolve
      {"file://" + up + "/x.txt", File("x.txt", "hello\n")},
      {"file://" + dir + "/a%20b.txt", File("a b.txt", "spaced")},
      {"file://" + dir + "/nl%0Aname", File("nl name", "lf")},
      {"file://" + dir + "/empty", File("empty", "")},
      {"file://" + dir + "/big", File("big", big)},
      // failures: the error's text, nothing else
      {"file://" + dir + "/", Failed("read " + dir + "/: is a directory")},
      {"file://" + dir, Failed("read " + dir + ": is a directory")},
      {"file:x", Failed("open : no such file or directory")},
      {"file://server", Failed("open : no such file or directory")},
      {"file://" + dir + "/missing", Failed("open " + dir + "/missing: no such file or directory")},
      {"file://" + dir + "/x.txt/y", Failed("open " + dir + "/x.txt/y: not a directory")},
      {"file://" + dir + "/a%00b",
       Failed("open " + dir + "/a" + std::string(1, '\0') + "b: invalid argument")},
  };
  std::vector<std::string> urls;
  for (const Row& r : rows) urls.push_back(r.path);
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Client c;
  ASSERT_TRUE(c.ok());
  for (const Row& r : rows) EXPECT_EQ(c.Get(e2e::LinkPath(r.path)), r.answer) << r.path;
}

TEST(LinkFile, HeadReadsTheFileAndSendsNoBody) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/x.txt", "hello\n");
  const std::string file = "file://" + dir + "/x.txt";
  const std::string folder = "file://" + dir + "/";
  auto s = e2e::Server::WithLinks(e2e::LinkFile({file, folder}));
  Client c;
  ASSERT_TRUE(c.ok());
  std::string ok = File("x.txt", "hello\n");
  EXPECT_EQ(c.Get(e2e::LinkPath(file), "HEAD"), ok.substr(0, ok.size() - 6));
  // The read happens for HEAD too: a folder fails on reading.
  std::string failed = Failed("read " + dir + "/: is a directory");
  EXPECT_EQ(c.Get(e2e::LinkPath(folder), "HEAD"), failed.substr(0, failed.find("\r\n\r\n") + 4));
  // Nothing of either body was left on the connection.
  EXPECT_EQ(c.Get(e2e::LinkPath(file)), ok);
}

TEST(LinkFile, PermissionDeniedIsTheErrorText) {
  std::string dir = e2e::TempDir();
  std::string secret = dir + "/secret";
  e2e::WriteFile(secret, "no");
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  std::string links = dir + "/links.yml";
  e2e::WriteFile(links, e2e::LinkFile({"file://" + secret}));

  // Root reads a mode-000 file, so as root the server runs as "nobody".
  std::unique_ptr<e2e::Server> s;
  if (::geteuid() != 0) {
    s = e2e::Server::WithLinks(e2e::LinkFile({"file://" + secret}));
  } else {
    const char* setpriv = "/usr/bin/setpriv";
    if (::access(setpriv, X_OK) != 0) LP_SKIP("running as root without /usr/bin/setpriv");
    std::string bin = e2e::ServerBinary();
    const char* old = std::getenv("LINKPAGE_BIN");
    std::string saved = old ? old : "";
    ::setenv("LINKPAGE_BIN", setpriv, 1);
    e2e::Options o;
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", bin, "-linkfile", links};
    o.cwd = dir;
    s = e2e::Server::Start(o);
    if (old)
      ::setenv("LINKPAGE_BIN", saved.c_str(), 1);
    else
      ::unsetenv("LINKPAGE_BIN");
  }
  Client c;
  ASSERT_TRUE(c.ok()) << s->Stderr();
  EXPECT_EQ(c.Get(e2e::LinkPath("file://" + secret)),
            Failed("open " + secret + ": permission denied"));
}

TEST(LinkRoute, LinksWhoseLinkPathStartsWithTheIconNameGetTheIcon) {
  const std::vector<std::string> urls = {"favicon.ico", "FAVICON.ICO.bak", "favicon.ico/x"};
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Client c;
  ASSERT_TRUE(c.ok());
  for (const std::string& u : {urls[0], urls[1]}) {
    std::string a = c.Get(e2e::LinkPath(u));
    EXPECT_NE(a.find("\r\nContent-Type: image/svg+xml; charset=us-ascii\r\n"), std::string::npos)
        << u;
    EXPECT_EQ(a.find("Location"), std::string::npos) << u;
  }
  // "favicon.ico/x" escapes its slash, so its link path starts with
  // "/favicon.ico%2F" and still goes to the icon.
  EXPECT_EQ(c.Get(e2e::LinkPath(urls[2])).find("Location"), std::string::npos);
}

// Opens the FIFO's writing end once the server has opened its reading end.
int OpenWriter(const std::string& fifo) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

TEST(LinkFile, AClientThatGoesAwayWhileItsFileIsReadLeavesTheServerWhole) {
  std::string dir = e2e::TempDir();
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  e2e::WriteFile(dir + "/big", std::string(16 << 20, 'b'));
  const std::string big = "file://" + dir + "/big";
  const std::string file = "file://" + fifo;
  const std::string web = "https://example.org/";
  auto s = e2e::Server::WithLinks(e2e::LinkFile({big, file, web}));

  // A small receive window, so the big answer stays unwritten while the
  // FIFO request waits on a worker; then the client resets the connection.
  int fd = e2e::ConnectWithReceiveBuffer(4096);
  ASSERT_GE(fd, 0);
  e2e::SendAll(fd, "GET " + e2e::LinkPath(big) + " HTTP/1.1\r\nHost: x\r\n\r\nGET " +
                       e2e::LinkPath(file) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // If the reset came while the big file was still being read, the FIFO
  // request is never started (its client has gone); otherwise a worker
  // waits on the FIFO and is released here.
  if (int writer = OpenWriter(fifo); writer >= 0) {
    ASSERT_EQ(::write(writer, "piped", 5), 5);
    ::close(writer);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Client c;
  ASSERT_TRUE(c.ok()) << s->Stderr();
  EXPECT_EQ(c.Get(e2e::LinkPath(web)), Redirect(web)) << s->Stderr();
  EXPECT_TRUE(s->Running()) << s->Stderr();
}

TEST(LinkRoundTrip, EveryLinkPathReachesItsOwnUrl) {
  std::string dir = e2e::TempDir();
  e2e::WriteFile(dir + "/sp ace+plus%.txt", "round trip");
  e2e::WriteFile(dir + "/\xC3\xA4\"'.txt", "umlaut");
  const std::vector<std::string> urls = {
      "https://example.org/a b/c d",
      "https://example.org/?q=a+b&r=%2B&s=100%",
      "https://example.org/path/?x=/y?z#frag/ment?",
      "https://example.org/\"quoted\" and 'single'",
      "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x91\xE3\x82\xB9?\xC3\xBC=\xE2\x82\xAC",
      "https://user:pa%20ss@example.org:8443/~me/",
      "relative/path?x=1#y",
      "mailto:someone@example.org?subject=Hi there&body=a+b",
      "#only-a-fragment",
      "https://example.org/#cr\rlf\n",
      "https://example.org/<>{}|^`;,$!*()",
      "file://" + dir + "/sp%20ace+plus%25.txt",
      "file://" + dir + "/\xC3\xA4\"'.txt",
  };
  auto s = e2e::Server::WithLinks(e2e::LinkFile(urls));
  Client c;
  ASSERT_TRUE(c.ok());
  for (size_t i = 0; i + 2 < urls.size(); ++i) {
    std::string location = urls[i];
    for (char& ch : location)
      if (ch == '\r' || ch == '\n') ch = ' ';
    EXPECT_EQ(c.Get(e2e::LinkPath(urls[i])), Redirect(location)) << urls[i];
  }
  EXPECT_EQ(c.Get(e2e::LinkPath(urls[urls.size() - 2])), File("sp ace+plus%.txt", "round trip"));
  EXPECT_EQ(c.Get(e2e::LinkPath(urls.back())), File("\xC3\xA4\"'.txt", "umlaut"));
}

}  // namespace
