// The server: the event loops that serve connections, their threads, and
// how many there are. Follow one request: the Acceptor (acceptor.cpp) takes
// the socket on the first loop and Adopt() puts it on the next loop that
// runs, where its SocketConn (socket_conn.cpp) drives the connection machine
// (connection.cpp) over it.
#include "http/server.h"

#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errno_text.h"
#include "http/acceptor.h"
#include "http/socket_conn.h"
#include "net/event_loop.h"
#include "net/workers.h"

namespace http {

namespace {

// Workers for blocking handler work; more are started while all are busy.
constexpr size_t kMaxWorkers = 64;
// How often a loop with connections gives its pools' surplus back: a burst's
// memory returns to the system within about this long after it ends.
constexpr auto kTrimEvery = std::chrono::seconds(1);

}  // namespace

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
  if (loop_->connections.pools.ReleaseSurplus()) ::malloc_trim(0);
  if (loop_->watched > 0 || loop_->connections.pools.HasSurplus()) Arm();
}

namespace {

// The loops: the first runs on the serving thread, the others start on a
// thread of their own when their first connection comes. A loop whose
// thread cannot be started is passed over.
class Loops {
 public:
  Loops(const Site& site, size_t count) : workers_(kMaxWorkers) {
    for (size_t i = 0; i < count; ++i) {
      auto loop = std::make_unique<Loop>();
      if (!loop->events.ok()) continue;
      loop->connections.site = site;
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
      c->Start();
      return;
    }
    try {
      target->events.Post([c] { c->Start(); });
    } catch (const std::bad_alloc&) {
      c->Discard();  // never watched: it holds nothing of its loop's pools
    }
  }

 private:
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

base::Error Serve(const Site& site, int listen_fd, const ServerOptions& options) {
  // Lives as long as the process: loops on other threads keep serving.
  auto* loops = new Loops(site, LoopCount(options));
  if (loops->empty()) return base::Error::New("epoll_create1: " + base::ErrnoText(errno));
  Acceptor acceptor(listen_fd, options.max_connections, &loops->live(),
                    [loops](int fd, const sockaddr_in& peer) { loops->Adopt(fd, peer); });
  if (!acceptor.Start(loops->first().events))
    return base::Error::New("epoll_ctl: " + base::ErrnoText(errno));
  loops->first().events.Run();
  return acceptor.error();
}

}  // namespace http
