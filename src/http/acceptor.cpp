#include "http/acceptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <string>

#include "base/errno_text.h"
#include "http/answer.h"
#include "http/date_clock.h"

namespace http {

namespace {

constexpr int kKeepAliveSeconds = 15;
constexpr auto kRetryPause = std::chrono::seconds(1);

void Configure(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int secs = kKeepAliveSeconds;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

void RefuseOverLimit(int fd) {
  try {
    std::string answer;
    AppendOverLimitAnswer(CurrentDate().view(), answer);
    ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
  } catch (const std::bad_alloc&) {
    // No memory for the answer: the connection is only closed.
  }
  ::close(fd);
}

}  // namespace

Acceptor::Acceptor(int listen_fd, size_t max_connections, std::atomic<size_t>* live,
                   Handoff handoff)
    : listen_fd_(listen_fd),
      max_connections_(max_connections),
      live_(live),
      handoff_(std::move(handoff)),
      self_("0.0.0.0:0") {
  sockaddr_in own{};
  socklen_t own_len = sizeof own;
  if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&own), &own_len) == 0) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &own.sin_addr, host, sizeof host);
    self_ = std::string(host) + ":" + std::to_string(ntohs(own.sin_port));
  }
}

bool Acceptor::Start(net::EventLoop& loop) {
  int flags = ::fcntl(listen_fd_, F_GETFL);
  if (flags < 0 || ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  // Connections that waited in the backlog before serving began have
  // already raised the edge: take them now.
  if (!loop.Watch(listen_fd_, this, EPOLLIN | EPOLLET)) return false;
  AcceptAll(loop);
  return true;
}

void Acceptor::OnEvents(net::EventLoop& loop, uint32_t) {
  if (!paused_) AcceptAll(loop);
}

void Acceptor::OnTimer(net::EventLoop& loop) {
  paused_ = false;
  AcceptAll(loop);
}

void Acceptor::AcceptAll(net::EventLoop& loop) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      switch (err) {
        case EAGAIN: return;
        // Interrupted, or a connection aborted (or failed on the network)
        // before it was taken: try again at once.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH: continue;
        // A time-out, or no descriptor or memory left for now: wait a second
        // while the open connections go on being served. Running out of
        // descriptors is what a client can cause, so it must not end serving.
        case ETIMEDOUT:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          try {
            loop.SetTimer(this, net::EventLoop::Clock::now() + kRetryPause);
            paused_ = true;
          } catch (const std::bad_alloc&) {
            // No pause can be timed: the next connection's edge tries again.
          }
          return;
        default:
          error_ = base::Error::New("accept tcp4 " + self_ + ": accept4: " + base::ErrnoText(err));
          loop.Stop();
          return;
      }
    }
    Configure(fd);
    if (live_->load(std::memory_order_relaxed) >= max_connections_) {
      RefuseOverLimit(fd);
      continue;
    }
    live_->fetch_add(1, std::memory_order_relaxed);
    handoff_(fd, peer);
  }
}

}  // namespace http
