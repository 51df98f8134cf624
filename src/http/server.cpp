// The server: event loops that drive HTTP connections over their sockets.
// Follow one request: the Acceptor (acceptor.cpp) takes the socket and
// Adopt() puts it on a loop; Drive() below asks the connection machine
// (connection.cpp) what to do and does it: recv() into its buffer, the route
// chain for a complete request (on a blocking worker when a handler asks),
// and Flush(), which writes the queued answers (output_queue.cpp) with one
// sendmsg, or a file body piece by piece (file_send.cpp). An answer whose job waits for a
// descriptor's bytes (Context::WaitReadable) is resumed from this loop.
#include "http/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/errno_text.h"
#include "http/acceptor.h"
#include "http/app.h"
#include "http/connection.h"
#include "http/file_send.h"
#include "net/event_loop.h"
#include "net/workers.h"

namespace http {

namespace {

// Workers for blocking handler work; more are started while all are busy.
constexpr size_t kMaxWorkers = 64;
// After a refusal, what the client still sends is read and dropped so that
// the answer is not lost to a reset; for this long without a byte at most,
// and this long in all.
constexpr auto kLingerQuiet = std::chrono::seconds(2);
constexpr auto kLingerTotal = std::chrono::seconds(30);
// The most of a file body that one turn of a connection sends: then the
// loop serves its other connections before this one goes on, so one fast
// download cannot hold its loop for a whole file.
constexpr size_t kFileSlice = 1 << 20;
constexpr uint32_t kConnEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// How often a loop with connections gives its pools' surplus back: a burst's
// memory returns to the system within about this long after it ends.
constexpr auto kTrimEvery = std::chrono::seconds(1);

class SocketConn;
struct Loop;

// Watches the descriptor that an answer's job waits on (a FIFO whose writer
// is silent), on its connection's loop.
class FileWait : public net::EventLoop::Watcher {
 public:
  FileWait(SocketConn* conn, int fd) : conn_(conn), fd_(fd) {}
  void OnEvents(net::EventLoop&, uint32_t) override;
  int fd() const { return fd_; }

 private:
  SocketConn* conn_;
  int fd_;
};

// Gives the pools' surplus back, and the allocator's free pages with it.
class Trimmer : public net::EventLoop::Watcher {
 public:
  explicit Trimmer(Loop* loop) : loop_(loop) {}
  void OnEvents(net::EventLoop&, uint32_t) override {}
  void OnTimer(net::EventLoop&) override;
  // Keeps the timer running while the loop has connections (on its thread).
  void Arm();

 private:
  Loop* loop_;
  bool armed_ = false;
};

// One event loop with what its connections share.
struct Loop {
  net::EventLoop events;
  ConnectionPools pools;
  Trimmer trimmer{this};
  size_t connections = 0;  // watched on this loop and not yet closed
  App* app = nullptr;
  net::Workers* workers = nullptr;
  std::atomic<size_t>* live = nullptr;
  // When each lingering connection began to linger.
  std::unordered_map<SocketConn*, net::EventLoop::Clock::time_point> linger_since;
  // The waits of the connections whose answer waits for a file's bytes.
  // Kept here, not in every connection, as few connections ever wait.
  std::unordered_map<SocketConn*, FileWait*> file_waits;
};

// Brings a finished blocking job back to its connection's loop.
class JobDoneTask : public net::EventLoop::Task {
 public:
  explicit JobDoneTask(SocketConn* conn) : conn_(conn) {}
  void Run() override;

 private:
  SocketConn* conn_;
};

// A connection's socket and its machine. The machine says what to do; this
// does it with the socket and tells the machine what happened.
class SocketConn : public net::EventLoop::Watcher {
 public:
  SocketConn(Loop* loop, int fd, uint32_t ip)
      : machine_(&loop->pools), loop_(loop), fd_(fd), ip_(ip) {}

  void OnEvents(net::EventLoop&, uint32_t ev) override {
    // A reset or a full hang-up: no answer can reach the peer any more. A
    // lingering connection still reads to the end, so that closing it with
    // input unread sends no reset that could take the answer with it.
    if ((ev & EPOLLERR) || ((ev & EPOLLHUP) && !lingering_)) {
      Close();
      return;
    }
    if (ev & EPOLLHUP) {
      socket_drained_ = false;
      peer_hung_up_ = true;
    }
    if (ev & EPOLLOUT) write_blocked_ = false;
    if (ev & (EPOLLIN | EPOLLRDHUP)) {
      socket_drained_ = false;
      // The end may have come with the last bytes: then a short read does
      // not mean an empty socket, and no further event will come for it.
      if (ev & EPOLLRDHUP) peer_hung_up_ = true;
    }
    // A wait for a file's bytes may last for ever: a client that has ended
    // its side meanwhile is taken to have gone, so that nothing is held for
    // nobody.
    if (peer_hung_up_ && waiting_) {
      Close();
      return;
    }
    Drive();
  }

  void OnTimer(net::EventLoop&) override {
    if (lingering_) {
      Close();  // lingered long enough
      return;
    }
    yielded_ = false;  // the other connections had their turn
    Drive();
  }

  void Drive();
  void JobDone();
  void FileReadable();
  int fd() const { return fd_; }
  // A connection that could not be put on its loop: nothing names it yet.
  void Abandon() {
    ::close(fd_);
    loop_->live->fetch_sub(1, std::memory_order_relaxed);
    delete this;
  }

 private:
  enum class Read { Got, Later, Done };
  void DriveSteps();
  Read ReadSome();
  bool Flush();
  bool Dispatch();
  template <typename Step>
  void Guard(Step&& step);
  bool Settle();
  FileWait* CurrentWait();
  int StartWaiting(int fd);
  void StopWaiting();
  void StartLinger();
  void Close();

  Connection machine_;
  Loop* loop_;
  int fd_;
  uint32_t ip_;                  // the peer's IPv4 address, network order
  bool socket_drained_ = false;  // the last read emptied the socket
  bool peer_hung_up_ = false;    // the peer's end was reported: reads tell the rest
  bool write_blocked_ = false;   // the send buffer is full: wait for EPOLLOUT
  bool in_job_ = false;          // a worker holds the exchange
  bool lingering_ = false;       // the sending side is shut down
  bool waiting_ = false;         // a FileWait of the loop watches for the job
  bool yielded_ = false;         // a file body waits for the loop's next round
};

// Idle keep-alive connections are the server's bulk: one costs this object
// and nothing else (a malloc chunk of 80 bytes).
static_assert(sizeof(SocketConn) <= 72, "an idle connection grows past its budget");

// Runs a step of this connection on its loop. No memory for the step ends
// this connection only.
template <typename Step>
void SocketConn::Guard(Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    Close();
  }
}

void SocketConn::Drive() {
  Guard([this] { DriveSteps(); });
}

void SocketConn::DriveSteps() {
  for (;;) {
    if (fd_ < 0 || write_blocked_ || yielded_) return;
    switch (machine_.Step()) {
      case Connection::Action::Read:
        if (ReadSome() == Read::Later) return;
        break;
      case Connection::Action::Write:
        if (!Flush()) {
          Close();
          return;
        }
        break;
      case Connection::Action::Dispatch:
        if (!Dispatch()) return;
        break;
      case Connection::Action::Wait: return;
      case Connection::Action::Linger:
        StartLinger();
        if (ReadSome() == Read::Later) return;
        break;
      case Connection::Action::Close: Close(); return;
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
    socket_drained_ = size_t(n) < room && !peer_hung_up_;
    if (lingering_) {
      auto now = net::EventLoop::Clock::now();
      loop_->events.SetTimer(
          this, std::min(now + kLingerQuiet, loop_->linger_since[this] + kLingerTotal));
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
  OutputQueue* out = machine_.output();
  constexpr size_t kMaxIov = 64;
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

// Runs the route chain of the complete request. False when it waits for a
// blocking worker.
bool SocketConn::Dispatch() {
  Exchange& x = machine_.exchange();
  // Pooled exchanges mostly serve the same few peers: format only anew.
  if (x.ip_of != ip_ || x.ip[0] == '\0') {
    in_addr addr{ip_};
    ::inet_ntop(AF_INET, &addr, x.ip, sizeof x.ip);
    x.ip_of = ip_;
  }
  x.ctx.Begin(loop_->app, &x.req, &x.resp, std::string_view(x.ip));
  if (x.ctx.Dispatch()) {
    machine_.Answered();
    return true;
  }
  // Its way back to the loop is taken now, so that a job that has run never
  // needs memory to say so.
  auto done = std::make_unique<JobDoneTask>(this);
  SocketConn* self = this;
  bool queued = loop_->workers->Submit([self, task = done.get()] {
    self->machine_.exchange().ctx.RunBlocked();
    self->loop_->events.Post(task);
  });
  if (queued) {
    done.release();  // the job posts it
  } else {
    // No worker could be had at all: the job runs here, slower for this
    // loop's other connections, but served.
    x.ctx.RunBlocked();
    return Settle();
  }
  in_job_ = true;
  return false;
}

void JobDoneTask::Run() {
  SocketConn* conn = conn_;
  delete this;
  conn->JobDone();
}

void SocketConn::JobDone() {
  in_job_ = false;
  if (fd_ < 0) {
    // The client went away while the worker ran: nobody to answer.
    Context& ctx = machine_.exchange().ctx;
    if (ctx.WaitingOn() >= 0) ctx.Resume(ECANCELED);
    loop_->events.Retire(this);
    return;
  }
  Guard([this] {
    if (Settle()) DriveSteps();
  });
}

// The answer's job has run: queue its answer, or go on waiting for the bytes
// it needs. True when the answer is queued.
bool SocketConn::Settle() {
  Context& ctx = machine_.exchange().ctx;
  for (;;) {
    int fd = ctx.WaitingOn();
    // A descriptor that is no longer waited on has been closed with its
    // job, and epoll forgets a closed descriptor by itself.
    FileWait* wait = CurrentWait();
    if (wait != nullptr && wait->fd() != fd) {
      StopWaiting();
      wait = nullptr;
    }
    if (fd < 0) {
      machine_.Answered();
      return true;
    }
    if (peer_hung_up_) {
      ctx.Resume(ECANCELED);
      StopWaiting();
      Close();
      return false;
    }
    if (wait != nullptr) return false;
    if (int err = StartWaiting(fd)) ctx.Resume(err);  // the job says why
  }
}

// Watches `fd` for the job. 0, or why it cannot be watched.
int SocketConn::StartWaiting(int fd) {
  FileWait*& slot = loop_->file_waits[this];  // may throw: nothing is taken yet
  // Level-triggered: a job that read only part of what is there is called
  // again at once.
  auto* wait = new (std::nothrow) FileWait(this, fd);
  int err = ENOMEM;
  if (wait != nullptr) {
    if (loop_->events.Watch(fd, wait, EPOLLIN)) {
      slot = wait;
      waiting_ = true;
      return 0;
    }
    err = errno;
    delete wait;
  }
  loop_->file_waits.erase(this);
  return err;
}

FileWait* SocketConn::CurrentWait() {
  if (!waiting_) return nullptr;
  auto it = loop_->file_waits.find(this);
  return it == loop_->file_waits.end() ? nullptr : it->second;
}

void SocketConn::StopWaiting() {
  if (!waiting_) return;
  waiting_ = false;
  auto it = loop_->file_waits.find(this);
  if (it == loop_->file_waits.end()) return;
  // An event for it may still stand in this round: it is freed after.
  loop_->events.Retire(it->second);
  loop_->file_waits.erase(it);
}

void FileWait::OnEvents(net::EventLoop&, uint32_t) { conn_->FileReadable(); }

void SocketConn::FileReadable() {
  if (!waiting_ || fd_ < 0) return;  // reported before the wait ended
  machine_.exchange().ctx.Resume(0);
  Guard([this] {
    if (Settle()) DriveSteps();
  });
}

void SocketConn::StartLinger() {
  if (lingering_) return;
  lingering_ = true;
  ::shutdown(fd_, SHUT_WR);
  auto now = net::EventLoop::Clock::now();
  loop_->linger_since[this] = now;
  loop_->events.SetTimer(this, now + kLingerQuiet);
}

void SocketConn::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (waiting_) {
    // Nobody is left to answer: the job lets its descriptor go.
    StopWaiting();
    machine_.exchange().ctx.Resume(ECANCELED);
  }
  loop_->live->fetch_sub(1, std::memory_order_relaxed);
  --loop_->connections;
  if (lingering_) loop_->linger_since.erase(this);
  // A worker may still be using the exchange and the read buffer that its
  // request points into: JobDone() retires the connection then.
  if (!in_job_) loop_->events.Retire(this);
}

void Trimmer::Arm() {
  if (armed_) return;
  try {
    loop_->events.SetTimer(this, net::EventLoop::Clock::now() + kTrimEvery);
    armed_ = true;
  } catch (const std::bad_alloc&) {
    // The next connection on this loop tries again.
  }
}

void Trimmer::OnTimer(net::EventLoop&) {
  armed_ = false;
  if (loop_->pools.ReleaseSurplus()) ::malloc_trim(0);
  if (loop_->connections > 0 || loop_->pools.HasSurplus()) Arm();
}

// The loops: the first runs on the serving thread, the others start on a
// thread of their own when their first connection comes. A loop whose
// thread cannot be started is passed over.
class Loops {
 public:
  Loops(App* app, size_t count) : workers_(kMaxWorkers) {
    for (size_t i = 0; i < count; ++i) {
      auto loop = std::make_unique<Loop>();
      if (!loop->events.ok()) continue;
      loop->app = app;
      loop->workers = &workers_;
      loop->live = &live_;
      loops_.push_back(std::move(loop));
    }
    running_.assign(loops_.size(), false);
    failed_.assign(loops_.size(), false);
    if (!loops_.empty()) running_[0] = true;
  }

  bool empty() const { return loops_.empty(); }
  std::atomic<size_t>& live() { return live_; }
  Loop& first() { return *loops_[0]; }

  // Puts a new connection on the next loop that runs.
  void Adopt(int fd, const sockaddr_in& peer) {
    Loop* target = Next();
    auto* c = new (std::nothrow) SocketConn(target, fd, peer.sin_addr.s_addr);
    if (c == nullptr) {
      // No memory for one more connection: it is closed, serving goes on.
      ::close(fd);
      live_.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    if (target == loops_[0].get()) {
      Watch(target, c);
      return;
    }
    try {
      target->events.Post([target, c] { Watch(target, c); });
    } catch (const std::bad_alloc&) {
      c->Abandon();  // never watched: it holds nothing of its loop's pools
    }
  }

 private:
  static void Watch(Loop* loop, SocketConn* c) {
    if (!loop->events.Watch(c->fd(), c, kConnEvents)) {
      c->Abandon();
      return;
    }
    ++loop->connections;
    loop->trimmer.Arm();
  }

  Loop* Next() {
    for (size_t tries = 0; tries < loops_.size(); ++tries) {
      size_t i = next_;
      next_ = (next_ + 1) % loops_.size();
      if (running_[i]) return loops_[i].get();
      if (failed_[i]) continue;
      try {
        Loop* loop = loops_[i].get();
        std::thread([loop] { loop->events.Run(); }).detach();
        running_[i] = true;
        return loop;
      } catch (...) {
        // No thread for it (std::system_error or std::bad_alloc): the
        // others serve.
        failed_[i] = true;
      }
    }
    return loops_[0].get();
  }

  std::atomic<size_t> live_{0};
  net::Workers workers_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<bool> running_;
  std::vector<bool> failed_;
  size_t next_ = 0;
};

size_t LoopCount(const ServerOptions& options) {
  if (options.loops != 0) return options.loops;
  // One loop per core this process may run on (a cpuset or taskset can give
  // it fewer than the machine has).
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  size_t count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
                     ? size_t(CPU_COUNT(&cpus))
                     : std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace

base::Error Serve(App* app, int listen_fd, const ServerOptions& options) {
  // Lives as long as the process: loops on other threads keep serving.
  auto* loops = new Loops(app, LoopCount(options));
  if (loops->empty()) return base::Error::New("epoll_create1: " + base::ErrnoText(errno));
  Acceptor acceptor(listen_fd, options.max_connections, &loops->live(),
                    [loops](int fd, const sockaddr_in& peer) { loops->Adopt(fd, peer); });
  if (!acceptor.Start(loops->first().events))
    return base::Error::New("epoll_ctl: " + base::ErrnoText(errno));
  loops->first().events.Run();
  return acceptor.error();
}

}  // namespace http
