// The acceptor: takes connections from the listening socket on its event
// loop and hands each one on. While the connection limit is reached, a new
// connection gets the fixed 503 answer and is closed at once. Failures that
// say nothing about the listening socket are retried; any other ends
// serving with the accept error.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "net/event_loop.h"

namespace http {

class Acceptor : public net::EventLoop::Watcher {
 public:
  // `handoff` takes an accepted, configured, non-blocking connection that
  // has been counted in `live`; whoever closes it uncounts it.
  using Handoff = std::function<void(int fd, const sockaddr_in& peer)>;

  Acceptor(int listen_fd, size_t max_connections, std::atomic<size_t>* live, Handoff handoff);

  // Starts watching the listening socket on `loop`.
  bool Start(net::EventLoop& loop);
  // Why accepting ended; set when it stopped the loop.
  const base::Error& error() const { return error_; }

  void OnEvents(net::EventLoop& loop, uint32_t events) override;
  void OnTimer(net::EventLoop& loop) override;

 private:
  void AcceptAll(net::EventLoop& loop);

  int listen_fd_;
  size_t max_connections_;
  std::atomic<size_t>* live_;
  Handoff handoff_;
  std::string self_;  // the socket's own address, for the error text
  bool paused_ = false;
  base::Error error_;
};

}  // namespace http
