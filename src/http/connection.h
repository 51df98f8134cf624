// One HTTP/1 connection as a machine without a socket: it is told which bytes
// arrived, that the peer ended, or that a handler finished, and answers what
// to do next: read more, write what is queued, run a request's route chain,
// wait, linger or close. The rules of the protocol live here: reading heads
// and bodies, 100-continue, when a connection closes, what HEAD leaves out,
// refusals, and when answers are flushed. The socket, epoll and threads are
// the driver's (server.cpp); tests and the fuzzer drive this same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/context.h"
#include "http/output_queue.h"
#include "http/read_limits.h"
#include "http/request.h"
#include "http/request_reader.h"
#include "http/response.h"

namespace http {

// A request in flight: read, handled and answered. Pooled per loop and reused.
struct Exchange {
  Request req;
  BodyReader body;
  Response resp;
  Context ctx;
  std::string head_copy;  // the head, when its body spans reads
  bool close = false;     // the request itself asks for the close
  char ip[16] = {};       // the peer's address as text, for the context
  uint32_t ip_of = 0;     // the address `ip` was written for (kept when pooled)

  void Reset();
};

// What the connections of one loop share: a connection holds a read buffer,
// an exchange and an output queue only while it needs them, so an idle
// keep-alive connection holds none of them.
class ConnectionPools {
 public:
  ConnectionPools() = default;
  ConnectionPools(const ConnectionPools&) = delete;
  ConnectionPools& operator=(const ConnectionPools&) = delete;
  ~ConnectionPools();

  char* TakeBuffer();
  void GiveBuffer(char* b) noexcept;
  Exchange* TakeExchange();
  void GiveExchange(Exchange* x) noexcept;
  OutputQueue* TakeOutput();
  void GiveOutput(OutputQueue* o) noexcept;

  // Frees what lay unused in the pools since the last call, beyond a small
  // reserve of each kind that serves the loop's next requests without
  // allocating. True when anything was freed.
  bool ReleaseSurplus() noexcept;
  // True while a call to ReleaseSurplus() may still free something.
  bool HasSurplus() const;

 private:
  struct ReadBuffer {
    char bytes[kReadBufferSize];
  };
  template <typename T>
  class Pool {
   public:
    Pool() = default;
    ~Pool();
    T* Take();
    void Give(T* item) noexcept;
    bool ReleaseUnused() noexcept;
    bool HasSurplus() const;

   private:
    std::vector<T*> free_;
    size_t low_ = 0;  // the fewest free since the last release
  };

  Pool<ReadBuffer> buffers_;
  Pool<Exchange> exchanges_;
  Pool<OutputQueue> outputs_;
};

class Connection {
 public:
  enum class State : uint8_t {
    Idle,       // between requests: no byte of the next one is buffered
    Head,       // bytes of a head are buffered; it is read again from its start
    Body,       // the head is read; its body is being fed
    Handling,   // the route chain runs, or waits for a blocking job
    Closing,    // the last answer is queued: write it, then linger
    Lingering,  // a refusal is queued, or the last answer is written: write
                // what is left, stop sending, discard input until the end
    Closed,
  };
  enum class Action : uint8_t {
    Read,      // recv into ReadSpace(), then Received(), Ended() or ReadFailed()
    Write,     // write output(), then Step() again once it is empty
    Dispatch,  // run the route chain of exchange(), then Answered()
    Wait,      // nothing until Answered()
    Linger,    // everything is written: shut down the sending side, then keep
               // reading and reporting (the bytes are dropped) until Close
    Close,     // close the socket; nothing is left to write
  };

  explicit Connection(ConnectionPools* pools) : pools_(pools) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What to do next. Read is only asked for with room in the read space.
  Action Step();

  // Where the next bytes go, and how many fit: never 0 when Step() said Read.
  char* ReadSpace();
  size_t ReadSpaceSize() const { return kReadBufferSize - rlen_; }
  void Received(size_t n);
  // The peer will send nothing more (a read returned 0).
  void Ended();
  // A read failed with `err` (an errno value).
  void ReadFailed(int err);

  // The request whose route chain is to run (valid from Dispatch to Answered).
  Exchange& exchange() { return *x_; }
  // The exchange's answer is complete: it is queued by the connection rules.
  void Answered();

  // What waits to be written; null when nothing is queued.
  OutputQueue* output() { return out_; }
  bool HasOutput() const { return out_ != nullptr && !out_->empty(); }
  // The output has been written and is no longer needed.
  void ReleaseOutput();

  State state() const { return state_; }
  // Offsets of the unread bytes in the read buffer, for tests.
  size_t read_offset() const { return roff_; }
  size_t read_end() const { return rlen_; }

 private:
  Action ReadHeadStep();
  Action ReadBodyStep();
  void Refuse(const base::Error& err);
  OutputQueue& Out();
  void DropReadBuffer();

  ConnectionPools* pools_;
  char* rbuf_ = nullptr;
  Exchange* x_ = nullptr;
  OutputQueue* out_ = nullptr;
  uint16_t roff_ = 0;  // start of the unread bytes in rbuf_
  uint16_t rlen_ = 0;  // end of the buffered bytes in rbuf_
  State state_ = State::Idle;
  bool peer_ended_ = false;
};

static_assert(kReadBufferSize <= UINT16_MAX, "read offsets are 16 bits wide");

}  // namespace http
