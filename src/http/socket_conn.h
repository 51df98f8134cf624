// A connection's socket and its machine. The machine (connection.h) says
// what to do; this does it with the socket, its event loop and the blocking
// workers, and tells the machine what happened: recv() into its buffer,
// sendmsg() of the queued answers or sendfile() of a file body a slice per
// turn, the route chain, the answer's blocking work on a worker, the watch
// of the answer's file, and the staged close after the last answer (shut
// down the sending side, read and drop what still comes for a bounded time,
// close).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "http/connection.h"
#include "net/event_loop.h"
#include "net/workers.h"

namespace http {

class SocketConn;
struct Loop;

// Gives a loop's pools' surplus back, and the allocator's free pages with
// it, about once a second while the loop has connections (server.cpp).
class Trimmer : public net::EventLoop::Watcher {
 public:
  explicit Trimmer(Loop* loop) : loop_(loop) {}
  void OnEvents(net::EventLoop&, uint32_t) override {}
  void OnTimer(net::EventLoop&) override;
  // Keeps the timer running (on the loop's thread).
  void Arm();

 private:
  Loop* loop_;
  bool armed_ = false;
};

// One event loop with what its connections share.
struct Loop {
  net::EventLoop events;
  ConnectionSite connections;
  Trimmer trimmer{this};
  size_t watched = 0;  // connections watched on this loop and not yet closed
  net::Workers* workers = nullptr;
  std::atomic<size_t>* live = nullptr;  // connections served, on every loop
  // When each draining connection began to drain.
  std::unordered_map<SocketConn*, net::EventLoop::Clock::time_point> drain_since;

  // The peer address as text for the context. Connections on one loop mostly
  // come from the same few peers: it is formatted only anew.
  std::string_view PeerText(uint32_t ip);
  uint32_t peer_ip = 0;
  char peer_text[16] = {};
};

class SocketConn : public net::EventLoop::Watcher {
 public:
  // `fd`: a connected, non-blocking socket counted in loop->live, from the
  // IPv4 address `ip` (network order).
  SocketConn(Loop* loop, int fd, uint32_t ip)
      : machine_(&loop->connections), loop_(loop), fd_(fd), ip_(ip) {}

  // Starts serving on the loop's thread; a socket that the loop cannot watch
  // is closed at once.
  void Start();
  // For a connection that was never watched (nothing names it yet): closes
  // the socket and frees the connection at once.
  void Discard();

  void OnEvents(net::EventLoop&, uint32_t ev) override;
  void OnOtherEvents(net::EventLoop&, uint32_t ev) override;
  void OnTimer(net::EventLoop&) override;

 private:
  enum class Read { Got, Later, Done };
  template <typename Tell>
  void Drive(Tell&& tell);
  void DriveSteps();
  Read ReadSome();
  bool Flush();
  void StartWork();
  void StartWatch();
  void StartDrain();
  void Lose();
  void CloseSocket();

  Connection machine_;
  Loop* loop_;
  int fd_;
  uint32_t ip_;                  // the peer's IPv4 address, network order
  bool socket_drained_ = false;  // the last read emptied the socket
  bool end_reported_ = false;    // epoll reported the peer's end: a short read
                                 // no longer means an empty socket
  bool write_blocked_ = false;   // the send buffer is full: wait for EPOLLOUT
  bool yielded_ = false;         // a file body waits for the loop's next round
};

// Idle keep-alive connections are the server's bulk: one costs this object
// and nothing else (a malloc chunk of 80 bytes).
static_assert(sizeof(SocketConn) <= 72, "an idle connection grows past its budget");

}  // namespace http
