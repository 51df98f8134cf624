// The connection machine: every request answered once and in order however
// its bytes arrive, the close rules, HEAD, refusals and the draining after
// them, when answers are flushed, and an answer's work on a worker and the
// wait for its file, with the peer leaving at each point. Each case runs the machine through the
// driver of connection_driver.h, which also checks at every step that the
// machine never reads into a full buffer, never waits with answers unwritten
// and does nothing after a close.
#include "http/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "connection_driver.h"
#include "temp_dir.h"

namespace {

using connection_driver::Driver;
using connection_driver::WireAnswer;
using End = Driver::End;

constexpr size_t kBuffer = http::kReadBufferSize;

// The bytes of a Get() besides the value of its one header.
constexpr size_t kGetFraming = 46;

// A GET of exactly `size` bytes whose target names `index`.
std::string Get(size_t size, size_t index) {
  char target[32];
  std::snprintf(target, sizeof target, "/favicon.ico?n=%05zu", index);
  std::string head = "GET " + std::string(target) + " HTTP/1.1\r\nX-Pad: ";
  return head + std::string(size - kGetFraming, 'p') + "\r\n\r\n";
}

std::string TargetOf(size_t index) { return Get(64, index).substr(4, 20); }

std::vector<WireAnswer> Answers(const Driver& d,
                                const connection_driver::Bodiless& bodiless = nullptr) {
  std::vector<WireAnswer> answers;
  EXPECT_TRUE(connection_driver::ParseAnswers(d.written(), answers, bodiless)) << d.written();
  return answers;
}

// Every request of `targets` was handed over once, in order, and answered
// once, in order (the default answer's body is the target).
void ExpectAllAnswered(const Driver& d, const std::vector<std::string>& targets) {
  ASSERT_EQ(d.fault(), "");
  std::vector<std::string> handed, answered;
  for (const connection_driver::Dispatched& r : d.dispatched()) handed.push_back(r.target);
  for (const WireAnswer& a : Answers(d))
    answered.push_back(a.status == 200 ? a.body : "status " + std::to_string(a.status));
  EXPECT_EQ(handed, targets);
  EXPECT_EQ(answered, targets);
}

// Slices of every size a read can take; 0 stands for as much as fits.
std::vector<size_t> EverySlice() {
  std::vector<size_t> s;
  for (size_t n = 0; n <= kBuffer; ++n) s.push_back(n);
  return s;
}

std::vector<size_t> SlicesOf(size_t n) {
  return n == 0 ? std::vector<size_t>{} : std::vector<size_t>{n};
}

// --- every request answered, however the bytes arrive ------------------------

// Requests whose sizes divide the buffer end exactly at its end; a machine
// that gives no room back then reads 0 bytes and takes them for the end.
class Pipeline : public ::testing::TestWithParam<size_t> {};

TEST_P(Pipeline, EveryRequestIsAnsweredOnceInOrder) {
  const size_t size = GetParam();
  std::string input;
  std::vector<std::string> targets;
  for (size_t i = 0; i < 200; ++i) {
    input += Get(size, i);
    targets.push_back(TargetOf(i));
  }
  for (size_t slice : EverySlice()) {
    SCOPED_TRACE("slices of " + std::to_string(slice));
    // All answered while the connection stays open, and nothing more once
    // the peer ends.
    Driver d(input, SlicesOf(slice), false);
    EXPECT_EQ(d.Run(), End::Starved);
    ExpectAllAnswered(d, targets);
    size_t written = d.written().size();
    d.PeerEnds();
    EXPECT_EQ(d.Run(), End::Closed);
    EXPECT_EQ(d.fault(), "");
    EXPECT_EQ(d.written().size(), written) << "written after the end";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(SizesThatDivideTheBuffer, Pipeline, ::testing::Values(64, 128, 512, 1024));

TEST(Connection, HeadsThatFillTheBuffer) {
  // A head of exactly the buffer's size, its empty line included, alone in
  // the buffer or after a request that must first be moved out of the way.
  ASSERT_EQ(Get(kBuffer, 1).size(), kBuffer);
  const struct {
    const char* name;
    std::vector<std::string> requests;
  } cases[] = {
      {"first, then more", {Get(kBuffer, 0), Get(64, 1), Get(100, 2)}},
      {"after a small one", {Get(100, 0), Get(kBuffer, 1), Get(64, 2)}},
      {"two in a row", {Get(kBuffer, 0), Get(kBuffer, 1), Get(64, 2)}},
  };
  for (const auto& c : cases) {
    std::string input;
    std::vector<std::string> targets;
    for (size_t i = 0; i < c.requests.size(); ++i) {
      input += c.requests[i];
      targets.push_back(TargetOf(i));
    }
    for (size_t slice : EverySlice()) {
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      Driver d(input, SlicesOf(slice));
      EXPECT_EQ(d.Run(), End::Closed);
      ExpectAllAnswered(d, targets);
      for (size_t i = 0; i < c.requests.size() && !HasFailure(); ++i) {
        size_t pad = c.requests[i].size() - kGetFraming;
        EXPECT_EQ(d.dispatched()[i].headers.at(0).second, std::string(pad, 'p'));
      }
      if (HasFailure()) return;
    }
  }
}

std::string Post(size_t index, const std::string& body) {
  return "POST " + TargetOf(index) + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Bytes that no slicing can reorder unnoticed.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i * 7 % 26);
  return s;
}

TEST(Connection, BodiesThatSpanReadsKeepTheirHead) {
  // The head of a request whose body spans reads is kept apart from the
  // buffer, wherever in the buffer it began.
  const std::string body = Pattern(10000);
  const std::string chunked = "PUT " + TargetOf(1) +
                              " HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX-After: kept\r\n\r\n" +
                              "2710\r\n" + body + "\r\n0\r\nX-Sum: 1\r\n\r\n";
  const std::string input = Get(100, 0) + Post(1, body) + Get(64, 2) + chunked;
  std::vector<std::string> targets = {TargetOf(0), TargetOf(1), TargetOf(2), TargetOf(1)};
  for (size_t slice : EverySlice()) {
    SCOPED_TRACE("slices of " + std::to_string(slice));
    Driver d(input, SlicesOf(slice));
    EXPECT_EQ(d.Run(), End::Closed);
    ExpectAllAnswered(d, targets);
    if (HasFailure()) return;
    EXPECT_EQ(d.dispatched()[1].method, "POST");
    EXPECT_EQ(d.dispatched()[1].headers, (connection_driver::Fields{{"Content-Length", "10000"}}));
    EXPECT_EQ(d.dispatched()[1].body, body);
    EXPECT_EQ(d.dispatched()[3].protocol, "HTTP/1.1");
    EXPECT_EQ(d.dispatched()[3].headers,
              (connection_driver::Fields{{"Transfer-Encoding", "chunked"}, {"X-After", "kept"}}));
    EXPECT_EQ(d.dispatched()[3].body, body);
    if (HasFailure()) return;
  }
}

TEST(Connection, LargestBodyThenAnotherRequest) {
  const std::string body = Pattern(http::kMaxBodySize);
  const std::string first = Post(0, body);
  const size_t head = first.size() - body.size();
  const std::string input = first + Get(64, 1);
  // Ways for the body's last bytes to arrive: with the head alone in the
  // first read, every later read ends at the buffer's end, and the body's
  // last byte is the buffer's last.
  const struct {
    const char* name;
    std::vector<size_t> slices;
  } cases[] = {
      {"as much as fits", {}},
      {"the head alone, then the rest", {head, kBuffer}},
      {"the head and one byte, then the rest", {head + 1, kBuffer}},
      {"the head alone, then one byte short of the buffer", {head, kBuffer - 1}},
      {"slices of 1000", {1000}},
      {"slices of 7", {7}},
      {"slices larger than the buffer", {65536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(input, c.slices);
    EXPECT_EQ(d.Run(), End::Closed);
    ExpectAllAnswered(d, {TargetOf(0), TargetOf(1)});
    if (HasFailure()) return;
    EXPECT_TRUE(d.dispatched()[0].body == body) << "the body differs";
  }
}

TEST(Connection, EqualRepeatedLengthsAreOneLength) {
  Driver d(
      "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabcGET /2 "
      "HTTP/1.1\r\n\r\n");
  EXPECT_EQ(d.Run(), End::Closed);
  ExpectAllAnswered(d, {"/", "/2"});
  EXPECT_EQ(d.dispatched()[0].body, "abc");
}

TEST(Connection, LaterAnswersKeepTheirOrder) {
  // While a request's answer is made elsewhere, the machine writes the
  // answers before it and waits: it reads and answers nothing else.
  std::string input = Get(64, 0) + Get(64, 1) + Get(64, 2);
  Driver d(input);
  d.defer = [](size_t i) { return i == 1; };
  ASSERT_EQ(d.Run(), End::Waiting);
  EXPECT_EQ(d.dispatched().size(), 2u);
  EXPECT_EQ(Answers(d).size(), 1u) << "the answer before it waits with it";
  EXPECT_EQ(d.machine().Step(), http::Connection::Action::Wait);
  d.Work();
  EXPECT_EQ(d.Run(), End::Closed);
  ExpectAllAnswered(d, {TargetOf(0), TargetOf(1), TargetOf(2)});
}

// --- blocking work and waits for a file -------------------------------------

// What the hooks of a request learned: once each, with the answer's status.
struct Finishes {
  std::vector<int> statuses;
  std::vector<std::string> bodies;
};

// Every request answers with the file at `path`, as the link handler does,
// behind a hook that notes how it finished.
void SendFile(Driver& d, const std::string& path, Finishes& f) {
  d.handler = [&f, path](http::Context& ctx, size_t) -> base::Error {
    ctx.OnFinish([&f](http::Context& c, const base::Error&) {
      f.statuses.push_back(c.ResponseStatus());
      f.bodies.emplace_back(c.response().body());
    });
    ctx.SendFileAt(path, "attachment; filename=f");
    return {};
  };
}

// A FIFO with its writing end open, so that its reader waits for bytes.
struct Fifo {
  Fifo() {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    int r = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ::close(r);
    EXPECT_GE(writer, 0);
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~Fifo() {
    if (writer >= 0) ::close(writer);
  }
  void Write(const std::string& bytes) const {
    EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void Close() {
    ::close(writer);
    writer = -1;
  }
  // Whether the server's end is still open: a writer without a reader fails.
  bool Read() const { return ::write(writer, "", 0) == 0 && ::write(writer, "x", 1) == 1; }

  TempDir dir;
  std::string path = dir.path + "/fifo";
  int writer = -1;
};

TEST(ConnectionWork, AJobOnAWorkerIsAnsweredInOrderAndFinishesOnce) {
  // With a worker, and with none at all (the work runs where the machine is).
  for (bool no_worker : {false, true}) {
    SCOPED_TRACE(no_worker ? "no worker" : "a worker");
    std::string input = Get(64, 0) + Get(64, 1) + Get(64, 2);
    Driver d(input);
    d.no_worker = no_worker;
    d.defer = [](size_t i) { return i == 1; };
    int finished = 0;
    auto respond = d.respond;
    d.handler = [&](http::Context& ctx, size_t i) -> base::Error {
      ctx.OnFinish([&](http::Context&, const base::Error&) { ++finished; });
      respond(ctx.response(), d.machine().exchange().req, i);
      return {};
    };
    if (!no_worker) {
      ASSERT_EQ(d.Run(), End::Waiting);
      EXPECT_EQ(d.dispatched().size(), 2u);
      EXPECT_EQ(d.machine().state(), http::Connection::State::OnWorker);
      EXPECT_EQ(d.Run(), End::Waiting) << "the machine only waits";
      d.Work();
    }
    EXPECT_EQ(d.Run(), End::Closed);
    ExpectAllAnswered(d, {TargetOf(0), TargetOf(1), TargetOf(2)});
    EXPECT_EQ(finished, 3);
    EXPECT_NE(d.trace().find("DJ"), std::string::npos) << d.trace();
  }
}

TEST(ConnectionWork, AFileIsOpenedByTheWorkAndWaitedForWhenItHasNothing) {
  TempDir dir;
  const std::string file = dir.Write("f", "hello");
  Fifo fifo;
  const std::string request = "GET /f HTTP/1.1\r\n\r\n";
  const struct {
    const char* name;
    std::string path;
    bool waits;
    int status;
    std::string body;
  } cases[] = {
      {"a small file", file, false, 200, "hello"},
      {"a missing file", dir.path + "/missing", false, 500,
       "open " + dir.path + "/missing: no such file or directory"},
      {"a FIFO whose writer is slow", fifo.path, true, 200, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(request + request, {}, false);
    Finishes f;
    SendFile(d, c.path, f);
    ASSERT_EQ(d.Run(), End::Waiting) << "a file is opened on a worker";
    d.Work();
    if (c.waits) {
      ASSERT_EQ(d.Run(), End::Watching);
      ASSERT_GE(d.watched(), 0);
      EXPECT_TRUE(f.statuses.empty()) << "finished before its file";
      fifo.Write("abc");
      d.Readable();
      EXPECT_EQ(d.Run(), End::Watching) << "the rest of the file is still to come";
      fifo.Write("def");
      fifo.Close();
      d.Readable();
    }
    ASSERT_EQ(d.Run(), End::Waiting) << "the next request's file";
    EXPECT_EQ(f.statuses, std::vector<int>{c.status});
    std::vector<WireAnswer> answers = Answers(d);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_EQ(answers[0].body, c.body);
    EXPECT_EQ(answers[0].Header("Content-Disposition"),
              c.status == 200 ? "attachment; filename=f" : "");
    if (HasFailure()) return;
  }
}

TEST(ConnectionWork, APeerThatLeavesWhileTheAnswerIsOutGetsNothing) {
  enum class When { JobRuns, JobReturning, WaitOpen };
  enum class How { HalfClose, Reset };
  const struct {
    const char* name;
    When when;
    How how;
    bool fifo;     // the answer is a FIFO whose writer is silent
    int answered;  // answers written to the peer
    int finished;  // the status that the hooks saw; 0: they never ran
  } cases[] = {
      {"a reset while a job runs", When::JobRuns, How::Reset, false, 0, 200},
      {"a reset after the job, before its answer is queued", When::JobReturning, How::Reset, false,
       0, 200},
      {"a half-close while a job runs: the answer still goes out", When::JobRuns, How::HalfClose,
       false, 1, 200},
      {"a reset while its file is opened", When::JobRuns, How::Reset, true, 0, 500},
      {"a half-close while its file is opened", When::JobRuns, How::HalfClose, true, 0, 500},
      {"a half-close after the file is open, before the wait", When::JobReturning, How::HalfClose,
       true, 0, 500},
      {"a reset while the wait is open", When::WaitOpen, How::Reset, true, 0, 500},
      {"a half-close while the wait is open", When::WaitOpen, How::HalfClose, true, 0, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Fifo fifo;
    const std::string file = dir.Write("f", "hello");
    Driver d("GET /f HTTP/1.1\r\n\r\n", {}, false);
    Finishes f;
    SendFile(d, c.fifo ? fifo.path : file, f);
    auto leave = [&] {
      if (c.how == How::Reset) {
        d.machine().Lost();
      } else {
        d.machine().HungUp();
        d.PeerEnds();
      }
    };
    ASSERT_EQ(d.Run(), End::Waiting);
    if (c.when == When::JobRuns) {
      leave();
      // A reset closes the socket at once; the machine stays for its work.
      EXPECT_EQ(d.Run(), End::Waiting);
      d.Work();
    } else if (c.when == When::JobReturning) {
      d.Work(leave);
    } else {
      d.Work();
    }
    if (c.when == When::WaitOpen) {
      ASSERT_EQ(d.Run(), End::Watching);
      EXPECT_TRUE(fifo.Read()) << "the FIFO was not opened";
      leave();
    }
    EXPECT_EQ(d.Run(), End::Closed);
    EXPECT_EQ(d.fault(), "");
    EXPECT_EQ(Answers(d).size(), size_t(c.answered));
    EXPECT_EQ(f.statuses, std::vector<int>{c.finished});
    if (c.finished == 500) {
      EXPECT_EQ(f.bodies, std::vector<std::string>{"read " + fifo.path + ": operation canceled"});
    }
    if (c.fifo) {
      EXPECT_FALSE(fifo.Read()) << "the FIFO is still open";
    }
    if (HasFailure()) return;
  }
}

TEST(ConnectionWork, AWatchThatFailsAnswersWithTheReasonAndServingGoesOn) {
  Fifo fifo;
  const std::string request = "GET /f HTTP/1.1\r\n\r\n";
  Driver d(request + request, {}, false);
  Finishes f;
  SendFile(d, fifo.path, f);
  d.defer = nullptr;
  ASSERT_EQ(d.Run(), End::Waiting);
  d.Work();
  ASSERT_EQ(d.Run(), End::Watching);
  d.WatchFailed(EPERM);
  ASSERT_EQ(d.Run(), End::Waiting) << "the next request";
  EXPECT_FALSE(fifo.Read()) << "the FIFO is still open";
  std::vector<WireAnswer> answers = Answers(d);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 500);
  EXPECT_EQ(answers[0].body, "read " + fifo.path + ": operation not permitted");
  EXPECT_EQ(f.statuses, std::vector<int>{500});
  EXPECT_FALSE(answers[0].Closes());
}

// --- 100-continue -----------------------------------------------------------

TEST(Connection, ContinueIsWrittenBeforeTheBodyIsRead) {
  const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  const struct {
    const char* name;
    std::string head, body;
    std::vector<int> statuses;
  } cases[] = {
      {"a body that is read",
       "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "hello",
       {100, 200}},
      {"a body over the limit",
       "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4194305\r\n\r\n",
       "hello",
       {100, 413}},
      {"a chunked body",
       "POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n0\r\n\r\n",
       {100, 200}},
      {"no body", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "", {100, 200}},
      {"another expectation",
       "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n",
       "hello",
       {200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(c.head + c.body, {c.head.size(), kBuffer});
    d.Run();
    EXPECT_EQ(d.fault(), "");
    std::vector<WireAnswer> answers = Answers(d);
    std::vector<int> statuses;
    for (const WireAnswer& a : answers) statuses.push_back(a.status);
    EXPECT_EQ(statuses, c.statuses);
    if (c.statuses[0] == 100) {
      ASSERT_FALSE(d.writes().empty());
      EXPECT_EQ(d.writes()[0].fed, c.head.size()) << "written before the body was read";
      EXPECT_EQ(d.writes()[0].bytes.substr(0, kContinue.size()), kContinue);
    }
  }
}

// --- the close rules and HEAD -----------------------------------------------

TEST(Connection, CloseRules) {
  const struct {
    const char* name;
    std::string request;
    bool closes;
    const char* connection;  // the answer's Connection header
    bool handler_closes = false;
  } cases[] = {
      {"HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", false, ""},
      {"HTTP/1.1, close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true, "close"},
      {"HTTP/1.1, close in other case", "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false, ""},
      {"HTTP/1.1, keep-alive", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false, ""},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true, "close"},
      {"no protocol", "GET /\r\n\r\n", true, "close"},
      {"HTTP/1.0, keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
       "keep-alive"},
      {"HTTP/1.0, keep-alive in a list", "GET / HTTP/1.0\r\nConnection: TE, Keep-Alive\r\n\r\n",
       false, "keep-alive"},
      {"HTTP/1.0, close", "GET / HTTP/1.0\r\nConnection: close\r\n\r\n", true, "close"},
      {"another protocol, keep-alive", "GET / HTTP/2\r\nConnection: keep-alive\r\n\r\n", false,
       "keep-alive"},
      {"chunked with a length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", true,
       "close"},
      {"identity, then chunked, with a length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: "
       "chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       true, "close"},
      {"identity with a length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nx", false, ""},
      {"the handler asks", "GET / HTTP/1.1\r\n\r\n", true, "close", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(c.request + "GET /next HTTP/1.1\r\n\r\n", {}, false);
    d.respond = [&](http::Response& r, const http::Request& req, size_t) {
      r.SetHeader("X-Handler", "1");
      r.SetBodyCopy(req.target);
      r.close = c.handler_closes;
    };
    // A closing answer is followed by lingering, which waits for the end.
    EXPECT_EQ(d.Run(), End::Starved);
    EXPECT_EQ(d.fault(), "");
    EXPECT_EQ(d.trace().back(), c.closes ? 'L' : 'R') << d.trace();
    std::vector<WireAnswer> answers = Answers(d);
    ASSERT_EQ(answers.size(), c.closes ? 1u : 2u);
    EXPECT_EQ(answers[0].Header("Connection"), c.connection);
    // The Connection header comes after every other.
    if (!std::string(c.connection).empty()) {
      EXPECT_EQ(answers[0].Names().back(), "Connection");
    }
  }
}

// After an answer that closes, the connection closes in stages as after a
// refusal: the answer is written, then what the client still sends is read
// and dropped until its end, none of it served.
TEST(Connection, ClosingAnswersAreWrittenThenInputIsDropped) {
  const struct {
    const char* name;
    std::string request;
    bool handler_closes = false;
  } cases[] = {
      {"HTTP/1.0", "GET /last HTTP/1.0\r\n\r\n"},
      {"Connection: close", "GET /last HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"HEAD over HTTP/1.0", "HEAD /last HTTP/1.0\r\n\r\n"},
      // Read as chunked the body ends at once; the rest that its length
      // declares comes behind it and is dropped.
      {"a length with chunked",
       "POST /last HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 12\r\n\r\n0\r\n\r\n"
       "1234567"},
      {"the handler asks", "GET /last HTTP/1.1\r\n\r\n", true},
  };
  const std::string before = "GET /before HTTP/1.1\r\n\r\n";
  std::string after;
  for (int i = 0; i < 300; ++i) after += "GET /after HTTP/1.1\r\n\r\n";
  for (const auto& c : cases) {
    for (size_t slice : {size_t(1), size_t(100)}) {
      SCOPED_TRACE(std::string(c.name) + ", then slices of " + std::to_string(slice));
      // The closing request arrives with the one before it; more follow.
      Driver d(before + c.request + after, {before.size() + c.request.size(), slice});
      d.respond = [&](http::Response& r, const http::Request& req, size_t) {
        r.SetBodyCopy(req.target);
        r.close = c.handler_closes && req.target == "/last";
      };
      EXPECT_EQ(d.Run(), End::Closed);
      EXPECT_EQ(d.fault(), "");
      EXPECT_EQ(d.fed(), before.size() + c.request.size() + after.size()) << "all input is read";
      ASSERT_EQ(d.dispatched().size(), 2u);
      bool head = c.request.starts_with("HEAD");
      std::vector<WireAnswer> answers =
          Answers(d, [&](size_t i, const WireAnswer&) { return i == 1 && head; });
      ASSERT_EQ(answers.size(), 2u) << d.written();
      EXPECT_FALSE(answers[0].Closes());
      EXPECT_TRUE(answers[1].Closes());
      // Both answers go out in one write; lingering follows it to the end.
      const std::string& t = d.trace();
      size_t linger = t.find('L');
      ASSERT_NE(linger, std::string::npos) << t;
      EXPECT_EQ(t.substr(0, linger), "RDDW") << t;
      EXPECT_EQ(t.substr(linger), std::string(t.size() - linger - 2, 'L') + "EC") << t;
    }
  }
  // A client that has already ended is closed once the answer is written.
  Driver d("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(d.Run(), End::Closed);
  EXPECT_EQ(d.trace(), "RDWLEC");
}

TEST(Connection, HeadLeavesTheBodyOut) {
  Driver d("HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  d.respond = [](http::Response& r, const http::Request&, size_t) { r.SetBodyCopy("hello"); };
  EXPECT_EQ(d.Run(), End::Closed);
  EXPECT_EQ(d.fault(), "");
  std::vector<WireAnswer> answers = Answers(d, [](size_t i, const WireAnswer&) { return i == 0; });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].Header("Content-Length"), "5");
  EXPECT_EQ(answers[0].body, "");
  EXPECT_EQ(answers[1].body, "hello");
}

// --- refusals -----------------------------------------------------------------

TEST(Connection, RefusalsAreWrittenThenInputIsDropped) {
  const std::string failed = "error when reading request headers: ";
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string text;
  } cases[] = {
      {"a head over the buffer", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a'), 431,
       "Request Header Fields Too Large"},
      {"a request line without a space", "GARBAGE\r\n\r\n", 400,
       failed + "cannot find http request method in \"GARBAGE\\r\\n\\r\\n\". Buffer size=11, "
                "contents: \"GARBAGE\\r\\n\\r\\n\""},
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       400,
       failed + "conflicting Content-Length values. Buffer size=57, contents: \"POST / "
                "HTTP/1.1\\r\\nContent-Length: 1\\r\\nContent-Length: 2\\r\\n\\r\\n\""},
      {"a refused HEAD gets its body", "HEAD / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400,
       failed + "cannot parse Content-Length: unexpected first char found. Expecting 0-9. Buffer "
                "size=38, contents: \"HEAD / HTTP/1.1\\r\\nContent-Length: x\\r\\n\\r\\n\""},
      {"a bad chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
       "empty hex number"},
      {"a declared length over the limit", "POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
       413, "Request Entity Too Large"},
      {"a chunk over the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n",
       413, "Request Entity Too Large"},
  };
  const std::string before = "GET /before HTTP/1.1\r\n\r\n";
  std::string after;
  for (int i = 0; i < 300; ++i) after += "GET /after HTTP/1.1\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused bytes arrive with the request before them; more requests
    // follow in later reads.
    Driver d(before + c.request + after, {before.size() + c.request.size(), 100});
    EXPECT_EQ(d.Run(), End::Closed);
    EXPECT_EQ(d.fault(), "");
    EXPECT_EQ(d.fed(), before.size() + c.request.size() + after.size()) << "all input is read";
    ASSERT_EQ(d.dispatched().size(), 1u);
    std::vector<WireAnswer> answers = Answers(d);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].body, "/before");
    EXPECT_EQ(answers[1].status, c.status);
    EXPECT_EQ(answers[1].body, c.text);
    EXPECT_EQ(answers[1].Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(answers[1].Closes());
    // Draining starts once the refusal is written, and lasts until the end.
    const std::string& t = d.trace();
    size_t linger = t.find('L');
    ASSERT_NE(linger, std::string::npos) << t;
    EXPECT_EQ(t[linger - 1], 'W') << t;
    EXPECT_EQ(t.substr(linger), std::string(t.size() - linger - 2, 'L') + "EC") << t;
  }
}

// --- the peer's end and failed reads ---------------------------------------

TEST(Connection, EndOfInput) {
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  const std::string failed = "error when reading request headers: ";
  const struct {
    const char* name;
    std::string input;
    int err;     // the end is a read that fails so, or the peer's end
    int status;  // of the refusal after the answered requests; 0 = none
    std::string text;
    size_t answered;
  } cases[] = {
      {"before any byte", "", 0, 0, "", 0},
      {"between requests", request + request, 0, 0, "", 2},
      {"inside a head", request + "GET / HT", 0, 400,
       failed + "EOF. Buffer size=8, contents: \"GET / HT\"", 1},
      {"after empty lines", "\r\n", 0, 400, failed + "EOF. Buffer size=2, contents: \"\\r\\n\"", 0},
      {"inside a body", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", 0, 400, "unexpected EOF",
       0},
      {"inside a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 0,
       400, "unexpected EOF", 0},
      {"a failed read between requests", request, ECONNRESET, 0, "", 1},
      {"a failed read inside a head", "GET /", ECONNRESET, 502, "Bad Gateway", 0},
      {"a timed-out read inside a body", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel",
       ETIMEDOUT, 408, "Request Timeout", 0},
  };
  for (const auto& c : cases) {
    for (size_t slice : {size_t(0), size_t(1), size_t(5)}) {
      SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
      Driver d(c.input, SlicesOf(slice));
      d.fail_errno = c.err;
      EXPECT_EQ(d.Run(), End::Closed);
      EXPECT_EQ(d.fault(), "");
      EXPECT_EQ(d.dispatched().size(), c.answered);
      std::vector<WireAnswer> answers = Answers(d);
      ASSERT_EQ(answers.size(), c.answered + (c.status != 0 ? 1 : 0));
      if (c.status != 0) {
        EXPECT_EQ(answers.back().status, c.status);
        EXPECT_EQ(answers.back().body, c.text);
      }
    }
  }
}

// --- when answers are flushed -----------------------------------------------

TEST(Connection, FlushesBeforeWaitingAndBatchesAPipeline) {
  // R read, E the end reported, D dispatch, W write, C close.
  const std::string get = "GET / HTTP/1.1\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const struct {
    const char* name;
    std::string input;
    std::vector<size_t> slices;
    bool peer_ends;
    const char* trace;
  } cases[] = {
      {"one request", get, {}, false, "RDWR"},
      {"three in one read", get + get + get, {}, false, "RDDDWR"},
      {"three in three reads", get + get + get, {get.size()}, false, "RDWRDWRDWR"},
      {"an answer goes out before the rest of the next head",
       get + get,
       {get.size() + 5, 100},
       false,
       "RDWRDWR"},
      {"an answer goes out before the rest of a body",
       get + post + "hello",
       {get.size() + post.size() + 2, 100},
       false,
       "RDWRDWR"},
      {"the peer ends after the answer", get, {}, true, "RDWREC"},
      {"the peer ends after a pipeline", get + get, {}, true, "RDDWREC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d(c.input, c.slices, c.peer_ends);
    d.Run();
    EXPECT_EQ(d.fault(), "");
    EXPECT_EQ(d.trace(), c.trace);
  }
}

TEST(Connection, AnswersAreWholeHoweverTheSocketTakesThem) {
  // Bodies of every kind the output holds (a short copy, a long owned
  // buffer, a reference, a file), pipelined, and a socket that takes a few
  // bytes at a time: each answer arrives whole and in order.
  static const std::string kShared = Pattern(7000);
  auto body_of = [](size_t i) { return Pattern(i % 4 == 0 ? 10 : 4097 + i * 301); };
  std::string input;
  for (size_t i = 0; i < 8; ++i) input += Get(64, i);
  for (size_t size : {size_t(1), size_t(7), size_t(4096), size_t(0)}) {
    SCOPED_TRACE("writes of " + std::to_string(size));
    Driver d(input, {}, true);
    if (size != 0) d.write_sizes = {size};
    d.respond = [&](http::Response& r, const http::Request&, size_t i) {
      std::string body = body_of(i);
      switch (i % 4) {
        case 0: r.SetBodyCopy(body); break;
        case 1: r.SetBodyOwned(std::move(body)); break;
        case 2: r.SetBodyRef(std::string_view(kShared).substr(0, body.size())); break;
        case 3: {
          int fd = ::memfd_create("body", 0);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(::write(fd, body.data(), body.size()), ssize_t(body.size()));
          r.SetBodyFile(fd, body.size());
          break;
        }
      }
    };
    EXPECT_EQ(d.Run(), End::Closed);
    EXPECT_EQ(d.fault(), "");
    std::vector<WireAnswer> answers = Answers(d);
    ASSERT_EQ(answers.size(), 8u);
    for (size_t i = 0; i < answers.size(); ++i)
      EXPECT_TRUE(answers[i].body == body_of(i)) << "answer " << i;
    if (size != 0) {
      for (const Driver::Write& w : d.writes()) EXPECT_LE(w.bytes.size(), size);
    }
  }
}

TEST(Connection, DeepPipelinesAreWrittenIn64KiBBatches) {
  // 64 requests in one read, each answered with 2000 bytes: the answers are
  // written as soon as 64 KiB are queued, while requests are still buffered.
  std::string input;
  for (size_t i = 0; i < 64; ++i) input += Get(64, i);
  Driver d(input, {}, false);
  d.respond = [](http::Response& r, const http::Request&, size_t) {
    r.SetBodyCopy(std::string(2000, 'x'));
  };
  EXPECT_EQ(d.Run(), End::Starved);
  EXPECT_EQ(d.fault(), "");
  std::vector<WireAnswer> answers = Answers(d);
  ASSERT_EQ(answers.size(), 64u);
  const size_t answer = d.written().size() / 64;
  const size_t batch = (http::OutputQueue::kFlushThreshold + answer - 1) / answer;
  ASSERT_GT(d.writes().size(), 1u);
  for (size_t i = 0; i < d.writes().size(); ++i) {
    size_t expected = i + 1 < d.writes().size() ? batch : 64 - i * batch;
    EXPECT_EQ(d.writes()[i].bytes.size(), expected * answer) << "write " << i;
  }
}

}  // namespace

// The pools give back what a burst left unused, and nothing of what a steady
// load keeps using.
TEST(ConnectionPools, ReleaseWhatLayUnusedBeyondAReserve) {
  http::ConnectionPools pools;
  auto burst = [&](size_t n) {
    std::vector<char*> taken;
    for (size_t i = 0; i < n; ++i) taken.push_back(pools.TakeBuffer());
    for (char* b : taken) pools.GiveBuffer(b);
  };
  burst(100);
  // The burst itself took them all in this period: none lay unused yet.
  EXPECT_FALSE(pools.ReleaseSurplus());
  EXPECT_TRUE(pools.HasSurplus());
  // Unused for a whole period: all but the reserve go.
  EXPECT_TRUE(pools.ReleaseSurplus());
  EXPECT_FALSE(pools.HasSurplus());
  EXPECT_FALSE(pools.ReleaseSurplus());

  // A steady load of 40 at a time keeps its 40.
  burst(40);
  pools.ReleaseSurplus();
  for (int period = 0; period < 3; ++period) {
    burst(40);
    EXPECT_FALSE(pools.ReleaseSurplus()) << "period " << period;
  }
}
