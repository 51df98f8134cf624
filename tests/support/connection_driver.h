// Drives one http::Connection the way the socket driver does, with the
// socket replaced by a byte string that arrives in slices: a Read takes the
// next slice, cut to the room the machine offers; a Write takes everything
// queued, file bodies included, or as much as the next write size allows
// (a socket that takes part and then blocks); a Dispatch runs the machine's
// route chain, whose one route answers at once or, when asked, hands its
// work to a "worker": the run then stops until the test calls Work(), as a
// worker thread would (or runs it at once when there is no worker at all).
// A Watch stops the run until the test reports the descriptor readable or
// the watch failed. What must hold at every step is checked here, and the
// first violation ends the run as `fault()`. Shared by the machine's unit
// tests and its fuzzer, so it reports rather than asserts.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "http/context.h"
#include "http/router.h"

namespace connection_driver {

// The peer address that the driver hands to the machine.
constexpr std::string_view kPeer = "192.0.2.7";

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request as the machine handed it over for its route chain.
struct Dispatched {
  std::string method, target, protocol;
  Fields headers;
  std::string body;
  size_t left = 0;  // bytes after it, buffered or still to arrive
};

// One answer cut from the written bytes.
struct WireAnswer {
  size_t at = 0;  // where in the output it begins
  int status = 0;
  std::string fields;  // the header lines, each ending in CR LF
  std::string body;

  // The value of the first header line with this name, or empty.
  std::string Header(std::string_view name) const {
    for (std::string_view rest = fields; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find("\r\n"));
      rest.remove_prefix(line.size() + 2);
      if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name &&
          line.substr(name.size(), 2) == ": ")
        return std::string(line.substr(name.size() + 2));
    }
    return {};
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (std::string_view rest = fields; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find("\r\n"));
      rest.remove_prefix(line.size() + 2);
      names.emplace_back(line.substr(0, line.find(':')));
    }
    return names;
  }
  bool Closes() const { return Header("Connection") == "close"; }
};

// Cuts `out` into answers: a status line, header lines, the empty line and
// Content-Length bytes of body, none for an interim 1xx or where `bodiless`
// says that the answer (its index, its head) is for HEAD. False when `out`
// is not such a sequence.
using Bodiless = std::function<bool(size_t index, const WireAnswer& head)>;
inline bool ParseAnswers(std::string_view out, std::vector<WireAnswer>& answers,
                         const Bodiless& bodiless = nullptr) {
  answers.clear();
  const size_t size = out.size();
  while (!out.empty()) {
    size_t end = out.find("\r\n\r\n");
    if (end == std::string_view::npos || out.substr(0, 9) != "HTTP/1.1 ") return false;
    WireAnswer a;
    a.at = size - out.size();
    std::string_view head = out.substr(0, end + 2);
    out.remove_prefix(end + 4);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(9, eol - 9);
    if (line.size() < 3) return false;
    for (char c : line.substr(0, 3)) {
      if (c < '0' || c > '9') return false;
      a.status = a.status * 10 + (c - '0');
    }
    a.fields = std::string(head.substr(eol + 2));
    for (std::string_view rest = a.fields; !rest.empty();) {
      std::string_view field = rest.substr(0, rest.find("\r\n"));
      if (field.find(": ") == std::string_view::npos) return false;
      rest.remove_prefix(field.size() + 2);
    }
    size_t length = 0;
    if (a.status >= 200 && !(bodiless && bodiless(answers.size(), a))) {
      for (char c : a.Header("Content-Length")) length = length * 10 + size_t(c - '0');
    }
    if (length > out.size()) return false;
    a.body = std::string(out.substr(0, length));
    out.remove_prefix(length);
    answers.push_back(std::move(a));
  }
  return true;
}

class Driver {
 public:
  enum class End {
    Closed,    // the machine said Close, and is done
    Starved,   // it asked for input that will not come (the peer has not ended)
    Waiting,   // the answer's work waits for Work()
    Watching,  // the answer waits for watched() to be Readable() or WatchFailed()
    Stopped,   // `stop_after` requests were answered, or a fault was found
  };

  // `slices`: the most that each read takes, the last size repeating; empty
  // means as much as fits. `peer_ends`: once all input is taken the peer's
  // end is reported (or, with `fail_errno` set, a failed read).
  explicit Driver(std::string input, std::vector<size_t> slices = {}, bool peer_ends = true)
      : input_(std::move(input)), slices_(std::move(slices)), peer_ends_(peer_ends) {
    router_.Add("", [this](http::Context& ctx) -> base::Error {
      size_t index = dispatched_.size() - 1;
      if (defer && defer(index))
        return ctx.Block([this, index](http::Context& ctx) { return Handle(ctx, index); });
      return Handle(ctx, index);
    });
    router_.Seal();
    site_.site.router = &router_;
    site_.date = http::FormatDate(784111777);  // a fixed Date: no clock
  }

  int fail_errno = 0;
  // The most that each write takes, the last size repeating; empty means
  // everything queued. A write that leaves bytes queued is followed by
  // Step(), as when a socket blocks and later takes more.
  std::vector<size_t> write_sizes;
  // From now on the peer ends once all input is taken.
  void PeerEnds() { peer_ends_ = true; }
  // Fills the answer to request `index` (from 0); by default its body is the
  // request's target. Runs in the route chain, or in the work when deferred.
  std::function<void(http::Response&, const http::Request&, size_t index)> respond =
      [](http::Response& r, const http::Request& req, size_t) { r.SetBodyCopy(req.target); };
  // Takes the place of `respond` with the whole context (to send a file).
  std::function<base::Error(http::Context&, size_t index)> handler;
  // Which requests hand their answer to a worker: Run() returns Waiting at
  // them, until Work().
  std::function<bool(size_t index)> defer;
  // No worker can be had: the work runs at once, on the driver's thread.
  bool no_worker = false;

  // Steps the machine until the run ends.
  End Run(size_t stop_after = SIZE_MAX) {
    while (fault_.empty()) {
      if (++steps_ > StepLimit()) return Fail("no end after " + std::to_string(steps_) + " steps");
      http::Connection::Action a = machine_.Step();
      if (machine_.read_offset() > machine_.read_end() ||
          machine_.read_end() > http::kReadBufferSize)
        return Fail("read offsets outside the buffer");
      // While the work or the watch is out, the machine only writes what is
      // queued, waits, or has the socket closed when the peer was lost.
      if ((working_ || watching_) && a != http::Connection::Action::Wait &&
          a != http::Connection::Action::Write && a != http::Connection::Action::Close)
        return Fail("a step other than Write, Wait or Close while a request is handled");
      if (draining_ && a != http::Connection::Action::Read && a != http::Connection::Action::Close)
        return Fail("a step other than Read or Close while draining");
      switch (a) {
        case http::Connection::Action::Read:
          trace_ += draining_ ? 'L' : 'R';
          if (machine_.ReadSpaceSize() == 0) return Fail("Read with no room to read into");
          if (machine_.HasOutput()) return Fail("Read with answers unwritten");
          if (!Feed(draining_)) return End::Starved;
          break;
        case http::Connection::Action::Drain:
          // The sending side is shut down, and the first read that drops
          // its bytes follows, as on a socket.
          trace_ += 'L';
          if (draining_) return Fail("Drain twice");
          draining_ = true;
          if (machine_.HasOutput()) return Fail("Drain with answers unwritten");
          if (!Feed(true)) return End::Starved;
          break;
        case http::Connection::Action::Write:
          trace_ += 'W';
          if (!machine_.HasOutput()) return Fail("Write with nothing queued");
          if (!Flush()) return Fail("a file body shorter than its length");
          break;
        case http::Connection::Action::Dispatch:
          trace_ += 'D';
          if (closed_) return Fail("Dispatch after Close");
          Capture();
          machine_.Dispatch(kPeer);
          if (dispatched_.size() >= stop_after && machine_.state() != State::OnWorker)
            return End::Stopped;
          break;
        case http::Connection::Action::Work:
          trace_ += 'J';
          if (working_ || watching_) return Fail("Work while work is out");
          working_ = true;
          if (no_worker) Work();
          break;
        case http::Connection::Action::Watch:
          trace_ += 'V';
          if (working_ || watching_) return Fail("Watch while work is out");
          if (machine_.watched_fd() < 0) return Fail("Watch with no descriptor");
          watching_ = true;
          watched_ = machine_.watched_fd();
          return End::Watching;
        case http::Connection::Action::Wait:
          trace_ += 'w';
          if (working_) return End::Waiting;
          if (watching_) return End::Watching;
          return Fail("Wait with nothing out");
        case http::Connection::Action::Close:
          trace_ += 'C';
          if (machine_.HasOutput()) return Fail("Close with answers unwritten");
          closed_ = true;
          watching_ = false;
          if (!machine_.Done()) {
            // The socket is closed; the connection stays until its work is back.
            if (!working_) return Fail("not done after Close with no work out");
            return End::Waiting;
          }
          if (working_) return Fail("done while the work is out");
          // Asked once more, a closed connection says nothing else.
          if (machine_.Step() != http::Connection::Action::Close || machine_.HasOutput())
            return Fail("a step after Close");
          return End::Closed;
      }
    }
    return End::Stopped;
  }

  // The worker's part: the answer's work, then its return to the loop;
  // `meanwhile` runs between the two, as the loop's own events may.
  void Work(const std::function<void()>& meanwhile = nullptr) {
    if (!working_) {
      Fail("Work with nothing handed out");
      return;
    }
    working_ = false;
    machine_.Work();
    if (meanwhile) meanwhile();
    machine_.WorkDone();
  }
  // The descriptor in the Watch, until the wait ends.
  int watched() const { return watching_ ? watched_ : -1; }
  void Readable() {
    if (!watching_) {
      Fail("Readable with nothing watched");
      return;
    }
    machine_.Readable();
    // Once the wait has ended, its watch goes with it.
    if (machine_.state() != State::Waiting) watching_ = false;
  }
  void WatchFailed(int err) {
    if (!watching_) {
      Fail("WatchFailed with nothing watched");
      return;
    }
    watching_ = false;
    machine_.WatchFailed(err);
  }

  http::Connection& machine() { return machine_; }
  const std::string& fault() const { return fault_; }
  const std::vector<Dispatched>& dispatched() const { return dispatched_; }
  // Everything written, and each write.
  struct Write {
    size_t fed;    // input bytes handed to the machine before it
    size_t taken;  // of those, the bytes the machine had used up (not buffered)
    std::string bytes;
  };
  const std::string& written() const { return written_; }
  const std::vector<Write>& writes() const { return writes_; }
  // One letter per step: R read, L drain (then read and drop), W write,
  // D dispatch, J work handed out, V watch, w wait, C close; E where the
  // end of input was reported.
  const std::string& trace() const { return trace_; }
  size_t fed() const { return pos_; }

 private:
  using State = http::Connection::State;

  base::Error Handle(http::Context& ctx, size_t index) {
    if (handler) return handler(ctx, index);
    respond(ctx.response(), machine_.exchange().req, index);
    return {};
  }

  End Fail(std::string what) {
    if (fault_.empty()) fault_ = std::move(what) + " (steps: " + TraceTail() + ")";
    return End::Stopped;
  }

  std::string TraceTail() const {
    return trace_.size() <= 64 ? trace_ : "..." + trace_.substr(trace_.size() - 64);
  }

  // A generous bound on the steps a run may take: every step but a few
  // consumes input, writes or completes an answer.
  size_t StepLimit() const { return 64 + 8 * (input_.size() + written_.size()); }

  // One read. False when nothing will come.
  bool Feed(bool draining) {
    if (pos_ < input_.size()) {
      size_t slice = slices_.empty() ? SIZE_MAX : slices_[std::min(reads_, slices_.size() - 1)];
      size_t n = std::min({slice, machine_.ReadSpaceSize(), input_.size() - pos_});
      std::memcpy(machine_.ReadSpace(), input_.data() + pos_, n);
      pos_ += n;
      ++reads_;
      machine_.Received(n);
      return true;
    }
    if (!peer_ends_) return false;
    // A socket reports its end again to every read; only a draining
    // connection may read on after it.
    if (ended_ && !draining) {
      Fail("Read after the end of input");
      return false;
    }
    ended_ = true;
    trace_ += 'E';
    if (fail_errno != 0)
      machine_.ReadFailed(fail_errno);
    else
      machine_.Ended();
    return true;
  }

  // One write: false when a file body ends before its length.
  bool Flush() {
    http::OutputQueue* out = machine_.ToWrite();
    size_t limit = SIZE_MAX;
    if (!write_sizes.empty()) limit = write_sizes[std::min(write_count_, write_sizes.size() - 1)];
    ++write_count_;
    Write w{pos_, pos_ - (machine_.read_end() - machine_.read_offset()), {}};
    std::string& bytes = w.bytes;
    bool sound = true;
    while (!out->empty() && bytes.size() < limit) {
      size_t room = limit - bytes.size();
      int fd;
      uint64_t offset, len;
      if (out->FrontFile(fd, offset, len)) {
        size_t n = size_t(std::min<uint64_t>({len, room, 65536}));
        size_t at = bytes.size();
        bytes.resize(at + n);
        ssize_t got = ::pread(fd, bytes.data() + at, n, off_t(offset));
        bytes.resize(at + size_t(got > 0 ? got : 0));
        if (got <= 0) {
          sound = false;
          break;
        }
        out->Consume(uint64_t(got));
        continue;
      }
      iovec iov[64];
      size_t count = out->Gather(iov, 64);
      uint64_t n = 0;
      for (size_t i = 0; i < count && n < room; ++i) {
        size_t take = std::min(iov[i].iov_len, size_t(room - n));
        bytes.append(static_cast<const char*>(iov[i].iov_base), take);
        n += take;
      }
      out->Consume(n);
    }
    if (out->empty()) machine_.ReleaseOutput();
    written_ += bytes;
    writes_.push_back(std::move(w));
    return sound;
  }

  void Capture() {
    const http::Request& req = machine_.exchange().req;
    Dispatched& d = dispatched_.emplace_back();
    d.method = req.method;
    d.target = req.target;
    d.protocol = req.protocol;
    for (const http::HeaderField& h : req.headers) d.headers.emplace_back(h.name, h.value);
    d.body = req.body;
    d.left = machine_.read_end() - machine_.read_offset() + input_.size() - pos_;
  }

  http::Router router_;
  http::ConnectionSite site_;  // outlives the machine
  http::Connection machine_{&site_};
  std::string input_;
  std::vector<size_t> slices_;
  bool peer_ends_;
  size_t pos_ = 0, reads_ = 0, steps_ = 0, write_count_ = 0;
  bool ended_ = false, working_ = false, watching_ = false, draining_ = false, closed_ = false;
  int watched_ = -1;
  std::string fault_, trace_, written_;
  std::vector<Write> writes_;
  std::vector<Dispatched> dispatched_;
};

}  // namespace connection_driver
