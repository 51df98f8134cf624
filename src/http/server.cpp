// The serving loop. Follow one request: Accept() takes the connection and
// hands it to a Loop; Loop::Service() reads bytes into the connection's
// buffer, ServeBuffered() cuts requests out of it with ReadHead/BodyReader,
// Dispatch() runs the route chain, Queue() lays the answer into the output,
// and Flush() writes it with one sendmsg for all answers of a batch.
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/errno_text.h"
#include "http/answer.h"
#include "http/app.h"
#include "http/context.h"
#include "http/date_clock.h"
#include "http/request_reader.h"

namespace http {

namespace {

// Answers of a pipelined batch are kept together up to this much before a
// flush is forced, so deep pipelines cannot grow the output without bound.
constexpr size_t kFlushThreshold = 64 * 1024;
// Owned bodies up to this size are copied behind their header block; larger
// ones are written from their own buffer.
constexpr size_t kCopyBodyLimit = 4096;
// Workers for blocking handler work; more are started while all are busy.
constexpr size_t kMaxWorkers = 64;
constexpr int kKeepAliveSeconds = 15;

// ---------------------------------------------------------------------------
// Blocking workers: handler work that may block (reading a file) runs here,
// never on an event-loop thread.
class Workers {
 public:
  void Submit(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < kMaxWorkers) {
      ++threads_;
      std::thread([this] { Run(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

struct Loop;

// A request being read or handled. Taken from the loop's pool when a
// request begins and given back when its answer is queued.
struct InFlight {
  Request req;
  BodyReader body;
  enum class Stage { Head, Body } stage = Stage::Head;
  std::string head_copy;  // the head, when its body spans several reads
  bool close = false;
};

// Answers waiting to be written: header blocks (and small bodies) in `buf`,
// bodies by reference or owned in their own segments.
struct Output {
  struct Segment {
    enum class Kind { Buf, Ref, Owned } kind;
    const char* ref;  // Ref
    size_t off;       // Buf: offset into buf; Owned: index into owned
    size_t len;
  };
  std::string buf;
  std::vector<Segment> segments;
  std::vector<std::string> owned;
  size_t first = 0;        // first segment not yet fully written
  size_t first_done = 0;   // bytes of it already written
  size_t pending = 0;      // bytes not yet written

  void Clear() {
    buf.clear();
    segments.clear();
    owned.clear();
    first = first_done = pending = 0;
  }
};

// One accepted connection. While idle it holds no buffer: read and write
// buffers come from the loop's pools only while bytes are waiting.
struct Conn {
  int fd = -1;
  char ip[16] = {};
  uint8_t ip_len = 0;
  uint16_t roff = 0;  // start of unread bytes in rbuf
  uint16_t rlen = 0;  // end of buffered bytes in rbuf
  char* rbuf = nullptr;
  InFlight* inflight = nullptr;
  Output* out = nullptr;
  bool eof = false;            // the peer will send nothing more
  bool drained = false;        // the last read emptied the socket
  bool hung_up = false;        // the peer's end was reported: a read will tell
  bool offloaded = false;      // the route chain runs on a worker
  bool write_blocked = false;  // the socket's send buffer is full
  bool closing = false;        // close once the output is written
  bool dead = false;

  std::string_view ip_text() const { return std::string_view(ip, ip_len); }
};

// A route chain that runs again on a worker because a handler must block.
struct Job {
  Conn* conn;
  Response resp;
  Context ctx;
  lp::Error err;
};

struct Shared {
  App* app;
  std::atomic<size_t> live{0};
  Workers workers;
};

struct Loop {
  Shared* shared = nullptr;
  int ep = -1;
  int wake = -1;

  Context ctx;
  Response resp;

  std::vector<char*> free_bufs;
  std::vector<InFlight*> free_inflight;
  std::vector<Output*> free_out;
  std::vector<Conn*> graveyard;

  std::mutex mutex;  // guards incoming and done
  std::vector<Conn*> incoming;
  std::vector<Job*> done;
  std::vector<Conn*> incoming_batch;
  std::vector<Job*> done_batch;

  void Run();
  void Wake();

  void Service(Conn* c);
  enum class Step { NeedBytes, Paused, Closed };
  Step ServeBuffered(Conn* c);
  void Dispatch(Conn* c);
  void Finish(Conn* c, Context& ctx, Response& resp, const lp::Error& err);
  void Queue(Conn* c, Response& resp);
  bool Flush(Conn* c);
  void Refuse(Conn* c, const lp::Error& err);
  void Close(Conn* c);
  void Release(Conn* c);
  void OnWritable(Conn* c);
  void OnJobDone(Job* job);

  char* TakeBuf() {
    if (free_bufs.empty()) return new char[kReadBufferSize];
    char* b = free_bufs.back();
    free_bufs.pop_back();
    return b;
  }
  void GiveBuf(char* b) { free_bufs.push_back(b); }
  InFlight* TakeInFlight() {
    if (free_inflight.empty()) return new InFlight;
    InFlight* f = free_inflight.back();
    free_inflight.pop_back();
    return f;
  }
  void GiveInFlight(InFlight* f) {
    f->req.Reset();
    f->body = BodyReader();
    f->stage = InFlight::Stage::Head;
    f->head_copy.clear();
    f->close = false;
    free_inflight.push_back(f);
  }
  Output* TakeOutput() {
    if (free_out.empty()) {
      Output* o = new Output;
      o->buf.reserve(kReadBufferSize);
      return o;
    }
    Output* o = free_out.back();
    free_out.pop_back();
    return o;
  }
  void GiveOutput(Output* o) {
    o->Clear();
    if (o->buf.capacity() > 4 * kReadBufferSize) {
      std::string().swap(o->buf);
      o->buf.reserve(kReadBufferSize);
    }
    free_out.push_back(o);
  }
};

// Moves the views of a request that point into [from, from + n) to `to`.
void Rebase(Request& req, const char* from, size_t n, const char* to) {
  auto move = [&](std::string_view& v) {
    if (v.data() >= from && v.data() + v.size() <= from + n)
      v = std::string_view(to + (v.data() - from), v.size());
  };
  move(req.method);
  move(req.target);
  move(req.protocol);
  for (HeaderField& h : req.headers) {
    move(h.name);
    move(h.value);
  }
}

bool ListsKeepAlive(std::string_view v) {
  while (!v.empty()) {
    size_t comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == 10) {
      bool same = true;
      for (size_t i = 0; i < 10 && same; ++i) {
        char c = item[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        same = c == "keep-alive"[i];
      }
      if (same) return true;
    }
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return false;
}

// The close flag that the request itself asks for.
bool WantsClose(const Request& req) {
  std::string_view conn = req.Header("Connection");
  if (conn == "close") return true;
  return req.protocol != "HTTP/1.1" && !ListsKeepAlive(conn);
}

const Request& EmptyRequest() {
  static const Request empty;
  return empty;
}

// ---------------------------------------------------------------------------

void Loop::Wake() {
  uint64_t one = 1;
  ssize_t n = ::write(wake, &one, sizeof one);
  (void)n;
}

void Loop::Run() {
  epoll_event events[256];
  for (;;) {
    int n = ::epoll_wait(ep, events, 256, -1);
    if (n < 0) continue;  // EINTR
    for (int i = 0; i < n; ++i) {
      Conn* c = static_cast<Conn*>(events[i].data.ptr);
      if (c == nullptr) {
        uint64_t count;
        ssize_t r = ::read(wake, &count, sizeof count);
        (void)r;
        {
          std::lock_guard<std::mutex> lock(mutex);
          incoming_batch.swap(incoming);
          done_batch.swap(done);
        }
        for (Conn* nc : incoming_batch) {
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
          ev.data.ptr = nc;
          if (::epoll_ctl(ep, EPOLL_CTL_ADD, nc->fd, &ev) < 0) Close(nc);
        }
        incoming_batch.clear();
        for (Job* job : done_batch) OnJobDone(job);
        done_batch.clear();
        continue;
      }
      if (c->dead) continue;
      uint32_t ev = events[i].events;
      // A reset or a full hang-up: no answer can reach the peer any more,
      // whatever state the connection is in (waiting to write included).
      if (ev & (EPOLLERR | EPOLLHUP)) {
        Close(c);
        continue;
      }
      if (ev & EPOLLOUT) OnWritable(c);
      if (c->dead) continue;
      if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        c->drained = false;
        // The end may have come with the last bytes: then a short read does
        // not mean an empty socket, and no further event will come for it.
        if (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->hung_up = true;
        Service(c);
      }
    }
    for (Conn* c : graveyard) delete c;
    graveyard.clear();
  }
}

// Serves what is buffered, then reads more, until the socket has nothing
// left or the connection must wait (a worker, a full send buffer).
void Loop::Service(Conn* c) {
  for (;;) {
    if (c->dead || c->offloaded || c->write_blocked) return;
    Step step = ServeBuffered(c);
    if (step == Step::Closed) return;
    if (step == Step::Paused) {
      if (!c->write_blocked) Flush(c);
      return;
    }
    if (c->eof) {
      // Nothing more will come: a partial request was refused inside
      // ServeBuffered; between requests the connection closes quietly.
      if (c->out != nullptr && c->out->pending > 0) {
        c->closing = true;
        Flush(c);
      } else {
        Close(c);
      }
      return;
    }
    // Answers go out before waiting for more bytes.
    if (!Flush(c) || c->write_blocked) return;
    if (c->drained) break;

    if (c->rbuf == nullptr) {
      c->rbuf = TakeBuf();
      c->roff = c->rlen = 0;
    }
    size_t space = kReadBufferSize - c->rlen;
    ssize_t n = ::recv(c->fd, c->rbuf + c->rlen, space, 0);
    if (n > 0) {
      c->rlen = uint16_t(c->rlen + n);
      c->drained = size_t(n) < space && !c->hung_up;
      continue;
    }
    if (n == 0) {
      c->eof = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // A read that failed inside a request is refused; between requests the
    // connection just closes.
    if (c->inflight != nullptr || c->rlen > c->roff) Refuse(c, NetworkRefusal(errno));
    else Close(c);
    return;
  }
  if (c->rbuf != nullptr && c->roff == c->rlen && c->inflight == nullptr) {
    GiveBuf(c->rbuf);
    c->rbuf = nullptr;
    c->roff = c->rlen = 0;
  }
}

Loop::Step Loop::ServeBuffered(Conn* c) {
  for (;;) {
    if (c->inflight == nullptr) {
      if (c->rbuf == nullptr || c->roff == c->rlen) return Step::NeedBytes;
      c->inflight = TakeInFlight();
    }
    InFlight* f = c->inflight;
    if (f->stage == InFlight::Stage::Head) {
      size_t consumed = 0;
      lp::Error err;
      Progress p = ReadHead(c->rbuf + c->roff, size_t(c->rlen - c->roff), c->eof, f->req,
                            consumed, err);
      if (p == Progress::Failed) {
        Refuse(c, err);
        return Step::Closed;
      }
      if (p == Progress::NeedMore) {
        f->req.Reset();
        // Room for the rest of the head: move what there is to the front.
        if (c->roff > 0) {
          std::memmove(c->rbuf, c->rbuf + c->roff, size_t(c->rlen - c->roff));
          c->rlen = uint16_t(c->rlen - c->roff);
          c->roff = 0;
        }
        // The head is read again from the start once more bytes are in.
        GiveInFlight(f);
        c->inflight = nullptr;
        return Step::NeedBytes;
      }
      c->roff = uint16_t(c->roff + consumed);
      f->stage = InFlight::Stage::Body;
      if (f->req.Header("Expect") == "100-continue") {
        if (c->out == nullptr) c->out = TakeOutput();
        size_t off = c->out->buf.size();
        c->out->buf.append("HTTP/1.1 100 Continue\r\n\r\n");
        c->out->segments.push_back({Output::Segment::Kind::Buf, nullptr, off, 25});
        c->out->pending += 25;
        if (!Flush(c)) return Step::Closed;
      }
      if (lp::Error err2 = f->body.Begin(f->req)) {
        Refuse(c, err2);
        return Step::Closed;
      }
    }
    // Body.
    size_t consumed = 0;
    lp::Error err;
    Progress p = f->body.Feed(c->rbuf + c->roff, size_t(c->rlen - c->roff), c->eof, consumed,
                              f->req, err);
    c->roff = uint16_t(c->roff + consumed);
    if (p == Progress::Failed) {
      Refuse(c, err);
      return Step::Closed;
    }
    if (p == Progress::NeedMore) {
      // The body spans reads: keep the head apart so the whole buffer can
      // take body bytes.
      if (f->head_copy.empty() && !f->req.method.empty()) {
        const char* base = f->req.method.data();
        const char* end = c->rbuf + c->roff;
        f->head_copy.assign(base, size_t(end - base));
        Rebase(f->req, base, f->head_copy.size(), f->head_copy.data());
      }
      c->roff = c->rlen = 0;
      return Step::NeedBytes;
    }
    Dispatch(c);
    if (c->dead) return Step::Closed;
    if (c->offloaded || c->write_blocked) return Step::Paused;
    if (c->closing) {
      Flush(c);
      return Step::Closed;
    }
    if (c->out != nullptr && c->out->pending >= kFlushThreshold) {
      if (!Flush(c)) return Step::Closed;
      if (c->write_blocked) return Step::Paused;
    }
  }
}

void Loop::Dispatch(Conn* c) {
  InFlight* f = c->inflight;
  f->close = WantsClose(f->req);
  resp.Reset();
  ctx.Begin(shared->app, &f->req, &resp, c->ip_text(), false);
  lp::Error err = ctx.Dispatch();
  if (ctx.Offloaded()) {
    Job* job = new Job;
    job->conn = c;
    c->offloaded = true;
    Loop* self = this;
    shared->workers.Submit([self, job] {
      Conn* jc = job->conn;
      job->ctx.Begin(self->shared->app, &jc->inflight->req, &job->resp, jc->ip_text(), true);
      job->err = job->ctx.Dispatch();
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->done.push_back(job);
      }
      self->Wake();
    });
    return;
  }
  Finish(c, ctx, resp, err);
}

void Loop::OnJobDone(Job* job) {
  Conn* c = job->conn;
  c->offloaded = false;
  if (c->dead) {
    // The client went away while the worker ran: nobody to answer.
    delete job;
    Release(c);
    return;
  }
  Finish(c, job->ctx, job->resp, job->err);
  delete job;
  if (c->dead) return;
  if (c->closing) {
    Flush(c);
    return;
  }
  Service(c);
}

// Completes the answer of the request in flight and queues it.
void Loop::Finish(Conn* c, Context& context, Response& r, const lp::Error& err) {
  InFlight* f = c->inflight;
  if (err && ErrorAnswer(context, err)) context.SendStatus(500);
  if (f->req.method == "HEAD") r.skip_body = true;
  if (f->close || r.close) {
    r.close = true;
  } else if (f->req.protocol != "HTTP/1.1") {
    r.SetHeader("Connection", "keep-alive");
  }
  Queue(c, r);
  if (r.close) c->closing = true;
  GiveInFlight(f);
  c->inflight = nullptr;
}

void Loop::Queue(Conn* c, Response& r) {
  if (c->out == nullptr) c->out = TakeOutput();
  Output* o = c->out;
  size_t start = o->buf.size();
  AppendHead(r, CurrentDate().view(), o->buf);
  std::string_view body = r.skip_body ? std::string_view() : r.body();
  if (!body.empty() && !r.body_by_ref() && body.size() <= kCopyBodyLimit) {
    o->buf.append(body);
    body = {};
  }
  size_t head_len = o->buf.size() - start;
  if (!o->segments.empty() && o->segments.back().kind == Output::Segment::Kind::Buf &&
      o->segments.back().off + o->segments.back().len == start) {
    o->segments.back().len += head_len;
  } else {
    o->segments.push_back({Output::Segment::Kind::Buf, nullptr, start, head_len});
  }
  o->pending += head_len;
  if (!body.empty()) {
    if (r.body_by_ref()) {
      o->segments.push_back({Output::Segment::Kind::Ref, body.data(), 0, body.size()});
    } else {
      o->owned.push_back(r.TakeOwnedBody());
      o->segments.push_back({Output::Segment::Kind::Owned, nullptr, o->owned.size() - 1,
                             o->owned.back().size()});
    }
    o->pending += body.size();
  }
}

// Writes what the output holds. False when the connection was closed.
bool Loop::Flush(Conn* c) {
  Output* o = c->out;
  if (o == nullptr || o->pending == 0) {
    if (c->closing && !c->write_blocked) {
      Close(c);
      return false;
    }
    return true;
  }
  constexpr size_t kMaxIov = 64;
  iovec iov[kMaxIov];
  while (o->pending > 0) {
    size_t count = 0;
    for (size_t i = o->first; i < o->segments.size() && count < kMaxIov; ++i) {
      const Output::Segment& s = o->segments[i];
      const char* base = s.kind == Output::Segment::Kind::Buf   ? o->buf.data() + s.off
                         : s.kind == Output::Segment::Kind::Ref ? s.ref
                                                                : o->owned[s.off].data();
      size_t skip = i == o->first ? o->first_done : 0;
      iov[count].iov_base = const_cast<char*>(base + skip);
      iov[count].iov_len = s.len - skip;
      ++count;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n = ::sendmsg(c->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        c->write_blocked = true;
        return true;
      }
      Close(c);  // the peer has gone: only this connection ends
      return false;
    }
    size_t left = size_t(n);
    o->pending -= left;
    while (left > 0) {
      const Output::Segment& s = o->segments[o->first];
      size_t rest = s.len - o->first_done;
      if (left >= rest) {
        left -= rest;
        ++o->first;
        o->first_done = 0;
      } else {
        o->first_done += left;
        left = 0;
      }
    }
  }
  c->write_blocked = false;
  GiveOutput(o);
  c->out = nullptr;
  if (c->closing) {
    Close(c);
    return false;
  }
  return true;
}

void Loop::OnWritable(Conn* c) {
  if (!c->write_blocked) return;
  c->write_blocked = false;
  if (!Flush(c) || c->write_blocked) return;
  Service(c);
}

// A request that cannot be read: its error answer, then the connection ends.
void Loop::Refuse(Conn* c, const lp::Error& err) {
  resp.Reset();
  const Request& req = c->inflight != nullptr ? c->inflight->req : EmptyRequest();
  ctx.Begin(shared->app, &req, &resp, c->ip_text(), false);
  if (ErrorAnswer(ctx, err)) ctx.SendStatus(500);
  resp.close = true;
  Queue(c, resp);
  if (c->inflight != nullptr) {
    GiveInFlight(c->inflight);
    c->inflight = nullptr;
  }
  c->closing = true;
  Flush(c);
}

void Loop::Close(Conn* c) {
  if (c->dead) return;
  c->dead = true;
  ::close(c->fd);
  shared->live.fetch_sub(1, std::memory_order_relaxed);
  // A worker may still be reading the request through the connection's
  // buffers: OnJobDone releases them once it is done.
  if (!c->offloaded) Release(c);
}

void Loop::Release(Conn* c) {
  if (c->rbuf != nullptr) GiveBuf(c->rbuf);
  if (c->inflight != nullptr) GiveInFlight(c->inflight);
  if (c->out != nullptr) GiveOutput(c->out);
  c->rbuf = nullptr;
  c->inflight = nullptr;
  c->out = nullptr;
  graveyard.push_back(c);
}

void Configure(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int secs = kKeepAliveSeconds;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

void RefuseOverLimit(int fd) {
  std::string answer;
  AppendOverLimitAnswer(CurrentDate().view(), answer);
  ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
  ::close(fd);
}

}  // namespace

lp::Error Serve(App* app, int listen_fd, const ServerOptions& options) {
  std::string self = "0.0.0.0:0";
  sockaddr_in own{};
  socklen_t own_len = sizeof own;
  if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&own), &own_len) == 0) {
    char host[16] = {};
    ::inet_ntop(AF_INET, &own.sin_addr, host, sizeof host);
    self = std::string(host) + ":" + std::to_string(ntohs(own.sin_port));
  }
  auto* shared = new Shared;  // lives as long as the process
  shared->app = app;
  size_t count = options.loops;
  if (count == 0) {
    // One loop per core this process may run on (a cpuset or taskset can
    // give it fewer than the machine has).
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? size_t(CPU_COUNT(&cpus))
                                                             : std::thread::hardware_concurrency();
    if (count == 0) count = 1;
  }
  // A loop's thread is started when the first connection is handed to it,
  // so the first answer does not wait for threads that have nothing to do.
  std::vector<Loop*> loops;
  std::vector<bool> running(count, false);
  for (size_t i = 0; i < count; ++i) {
    Loop* loop = new Loop;
    loop->shared = shared;
    loop->ep = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(loop->ep, EPOLL_CTL_ADD, loop->wake, &ev);
    loops.push_back(loop);
  }

  size_t next = 0;
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      switch (err) {
        // Interrupted, or a connection aborted (or failed on the network)
        // before it was taken: try again at once.
        case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
        case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case ENETUNREACH: case EAGAIN:
          continue;
        // A time-out, or no descriptor or memory left for now: wait a second
        // while the open connections go on being served. Running out of
        // descriptors is what a client can cause, so it must not end serving.
        case ETIMEDOUT: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
          std::this_thread::sleep_for(std::chrono::seconds(1));
          continue;
        default:
          return lp::Error::New("accept tcp4 " + self + ": accept4: " + lp::ErrnoText(err));
      }
    }
    Configure(fd);
    if (shared->live.load(std::memory_order_relaxed) >= options.max_connections) {
      RefuseOverLimit(fd);
      continue;
    }
    shared->live.fetch_add(1, std::memory_order_relaxed);
    Conn* c = new Conn;
    c->fd = fd;
    ::inet_ntop(AF_INET, &peer.sin_addr, c->ip, sizeof c->ip);
    c->ip_len = uint8_t(std::strlen(c->ip));
    Loop* loop = loops[next];
    if (!running[next]) {
      running[next] = true;
      std::thread([loop] { loop->Run(); }).detach();
    }
    next = (next + 1) % loops.size();
    bool was_empty;
    {
      std::lock_guard<std::mutex> lock(loop->mutex);
      was_empty = loop->incoming.empty();
      loop->incoming.push_back(c);
    }
    if (was_empty) loop->Wake();
  }
}

}  // namespace http
