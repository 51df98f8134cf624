// Follow one request: Start() watches the socket; each event is told to the
// machine and DriveSteps() does what it asks, step after step, until it asks
// for input that is not there or waits for its work or its watch.
#include "http/socket_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "http/date_clock.h"
#include "http/file_body.h"
#include "http/file_send.h"

namespace http {

namespace {

// After the last answer (one that closes, or a refusal), what the client
// still sends is read and dropped so that the answer is not lost to a
// reset; for this long without a byte at most, and this long in all.
constexpr auto kDrainQuiet = std::chrono::seconds(2);
constexpr auto kDrainTotal = std::chrono::seconds(30);
constexpr uint32_t kConnEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// The most iovecs that one sendmsg gathers.
constexpr size_t kMaxIov = 64;

}  // namespace

std::string_view Loop::PeerText(uint32_t ip) {
  if (ip != peer_ip || peer_text[0] == '\0') {
    in_addr addr{ip};
    ::inet_ntop(AF_INET, &addr, peer_text, sizeof peer_text);
    peer_ip = ip;
  }
  return peer_text;
}

void SocketConn::Start() {
  if (!loop_->events.Watch(fd_, this, kConnEvents)) {
    Discard();  // not watched, so no grave was taken for it either
    return;
  }
  ++loop_->watched;
  loop_->trimmer.Arm();
}

void SocketConn::Discard() {
  ::close(fd_);
  loop_->live->fetch_sub(1, std::memory_order_relaxed);
  delete this;
}

void SocketConn::OnEvents(net::EventLoop&, uint32_t ev) {
  // A reset or a full hang-up: no answer can reach the peer any more. A
  // draining connection still reads to the end, so that closing it with
  // input unread sends no reset that could take the answer with it.
  if ((ev & EPOLLERR) || ((ev & EPOLLHUP) && machine_.state() != Connection::State::Draining)) {
    Lose();
    return;
  }
  if (ev & EPOLLHUP) {
    socket_drained_ = false;
    end_reported_ = true;
  }
  if (ev & EPOLLOUT) write_blocked_ = false;
  if (ev & (EPOLLIN | EPOLLRDHUP)) {
    socket_drained_ = false;
    // The end may have come with the last bytes: then a short read does
    // not mean an empty socket, and no further event will come for it.
    if (ev & EPOLLRDHUP) {
      end_reported_ = true;
      machine_.HungUp();
    }
  }
  Drive([] {});
}

// The answer's file is readable, or its writer has gone.
void SocketConn::OnOtherEvents(net::EventLoop&, uint32_t) {
  Drive([this] { machine_.Readable(); });
}

void SocketConn::OnTimer(net::EventLoop&) {
  if (machine_.state() == Connection::State::Draining) {
    Lose();  // drained long enough
    return;
  }
  yielded_ = false;  // the other connections had their turn
  Drive([] {});
}

// Tells the machine one thing, then does what it asks.
template <typename Tell>
void SocketConn::Drive(Tell&& tell) {
  try {
    loop_->connections.date = CurrentDate();
    tell();
    DriveSteps();
  } catch (const std::bad_alloc&) {
    Lose();  // no memory for this connection's next step: only it ends
  }
}

void SocketConn::DriveSteps() {
  for (;;) {
    if (fd_ < 0 || write_blocked_ || yielded_) {
      // A connection whose socket is closed goes once its machine is done.
      if (fd_ < 0 && machine_.Done()) loop_->events.Retire(this);
      return;
    }
    switch (machine_.Step()) {
      case Connection::Action::Read:
        if (ReadSome() == Read::Later) return;
        break;
      case Connection::Action::Write:
        if (!Flush()) {
          Lose();
          return;
        }
        break;
      case Connection::Action::Dispatch: machine_.Dispatch(loop_->PeerText(ip_)); break;
      case Connection::Action::Work: StartWork(); break;
      case Connection::Action::Watch: StartWatch(); break;
      case Connection::Action::Wait: return;
      case Connection::Action::Drain: StartDrain(); break;
      case Connection::Action::Close: CloseSocket(); break;
    }
  }
}

// One recv into the machine's buffer. Later: nothing is there for now.
SocketConn::Read SocketConn::ReadSome() {
  if (socket_drained_) return Read::Later;
  char* space = machine_.ReadSpace();
  size_t room = machine_.ReadSpaceSize();
  ssize_t n = ::recv(fd_, space, room, 0);
  if (n > 0) {
    machine_.Received(size_t(n));
    socket_drained_ = size_t(n) < room && !end_reported_;
    if (machine_.state() == Connection::State::Draining) {
      auto now = net::EventLoop::Clock::now();
      loop_->events.SetTimer(this,
                             std::min(now + kDrainQuiet, loop_->drain_since[this] + kDrainTotal));
    }
    return Read::Got;
  }
  if (n == 0) {
    machine_.Ended();
    return Read::Done;
  }
  if (errno == EINTR) return Read::Got;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Later;
  machine_.ReadFailed(errno);
  return Read::Done;
}

// Writes what is queued. False when the connection has failed.
bool SocketConn::Flush() {
  OutputQueue* out = machine_.ToWrite();
  iovec iov[kMaxIov];
  size_t file_sent = 0;
  while (out != nullptr && !out->empty()) {
    int file;
    uint64_t offset, len;
    ssize_t n;
    if (out->FrontFile(file, offset, len)) {
      if (file_sent >= kFileSlice) {
        // Its turn is over: a timer due at once resumes it after the
        // events of this round.
        yielded_ = true;
        loop_->events.SetTimer(this, net::EventLoop::Clock::now());
        return true;
      }
      n = SendFilePiece(fd_, file, offset, size_t(std::min<uint64_t>(len, kFileSlice)),
                        out->FrontFileRoute());
      if (n > 0) file_sent += size_t(n);
      // The file ended before the length on the wire: nothing more can be
      // said on this connection.
      if (n == 0) return false;
    } else {
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = out->Gather(iov, kMaxIov);
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        write_blocked_ = true;
        return true;
      }
      return false;  // the peer has gone, or the file failed: only this connection ends
    }
    out->Consume(uint64_t(n));
  }
  machine_.ReleaseOutput();
  return true;
}

namespace {

// Brings the work back to its connection's loop. Taken before the work is
// handed out, so that work that has run never needs memory to say so.
class WorkDoneTask : public net::EventLoop::Task {
 public:
  explicit WorkDoneTask(std::function<void()> done) : done_(std::move(done)) {}
  void Run() override {
    std::function<void()> done = std::move(done_);
    delete this;
    done();
  }

 private:
  std::function<void()> done_;
};

}  // namespace

// The answer's blocking work goes to a worker, which hands it back to this
// loop. The connection stays while the worker holds its exchange.
void SocketConn::StartWork() {
  Loop* loop = loop_;
  SocketConn* self = this;
  bool queued = false;
  try {
    auto done = std::make_unique<WorkDoneTask>(
        [self] { self->Drive([self] { self->machine_.WorkDone(); }); });
    queued = loop->workers->Submit([loop, self, task = done.get()] {
      self->machine_.Work();
      loop->events.Post(task);
    });
    if (queued) done.release();  // the worker posts it
  } catch (const std::bad_alloc&) {
    // No memory to hand the work out: it is done here as well.
  }
  if (!queued) {
    // No worker could be had at all: the work runs here, slower for this
    // loop's other connections, but served.
    machine_.Work();
    machine_.WorkDone();
  }
}

void SocketConn::StartWatch() {
  // Level-triggered: a read that took only part of what is there is called
  // again at once.
  if (!loop_->events.WatchOther(machine_.watched_fd(), this, EPOLLIN)) machine_.WatchFailed(errno);
}

void SocketConn::StartDrain() {
  ::shutdown(fd_, SHUT_WR);
  auto now = net::EventLoop::Clock::now();
  loop_->drain_since[this] = now;
  loop_->events.SetTimer(this, now + kDrainQuiet);
}

// Nothing more can be done with the socket: it closes now, and the
// connection with it unless a worker still holds its exchange.
void SocketConn::Lose() {
  machine_.Lost();
  CloseSocket();
  if (machine_.Done()) loop_->events.Retire(this);
}

void SocketConn::CloseSocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  loop_->live->fetch_sub(1, std::memory_order_relaxed);
  --loop_->watched;
  loop_->drain_since.erase(this);
}

}  // namespace http
