// One HTTP/1 connection as a machine without a socket, a clock or a thread:
// it is told which bytes arrived, that the peer ended or was lost, and how
// the work it asked for went, and answers what to do next: read more, write
// what is queued, run a request's route chain, hand the answer's blocking
// work to a worker, watch the answer's file for readiness, drain or close.
// The rules of the protocol live here: reading heads and bodies,
// 100-continue, when a connection closes and what its Connection line says,
// what HEAD leaves out, refusals, and when answers are flushed. The socket,
// epoll and threads are the driver's (socket_conn.cpp); tests and the fuzzer
// drive this same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/context.h"
#include "http/date_clock.h"
#include "http/file_body.h"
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
  FileBody file;          // the answer's file, while it is opened and read
  std::string head_copy;  // the head, when its body spans reads
  bool close = false;     // the request itself asks for the close

  void Reset();
};

// A connection holds a read buffer, an exchange and an output queue only
// while it needs them, taken from its loop's pools, so an idle keep-alive
// connection holds none of them.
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

// What the connections of one loop share: the pools, the site that their
// requests are routed on, and the Date value of the answers queued now,
// which the driver keeps fresh (the machine reads no clock).
struct ConnectionSite {
  ConnectionPools pools;
  Site site;
  DateText date = {};
};

class Connection {
 public:
  enum class State : uint8_t {
    Idle,      // between requests: no byte of the next one is buffered
    Head,      // bytes of a head are buffered; it is read again from its start
    Body,      // the head is read; its body is being fed
    Routing,   // the request is complete: its route chain is to run
    OnWorker,  // a thread that may block does the answer's work: a handler's
               // blocking job, opening the answer's file
    Waiting,   // the answer's file has nothing for now: wait until it is readable
    Orphaned,  // the peer was lost while a worker holds the exchange: the
               // socket closes now, the connection once the work is back
    Closing,   // the last answer (one that closes, or a refusal) is queued:
               // write it, then drain
    Draining,  // the sending side is shut down: input is read and dropped
               // until the peer ends
    Closed,
  };
  enum class Action : uint8_t {
    Read,      // recv into ReadSpace(), then Received(), Ended() or ReadFailed()
    Write,     // write ToWrite(), then Step() again once it is empty
    Dispatch,  // call Dispatch() now
    Work,      // call Work() on a thread that may block (here, when none can
               // be had), then WorkDone() here
    Watch,     // report when watched_fd() is readable or its writer has gone
               // (Readable()), or that it cannot be watched (WatchFailed())
    Wait,      // nothing until the work or the watch reports
    Drain,     // shut down the sending side; reads asked for from now on are
               // dropped
    Close,     // close the socket; nothing is left to write
  };

  explicit Connection(ConnectionSite* site) : site_(site) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // What to do next. Read is only asked for with room in the read space.
  Action Step();

  // Where the next bytes go, and how many fit: never 0 when Step() said Read.
  char* ReadSpace();
  size_t ReadSpaceSize() const { return kReadBufferSize - rlen_; }
  void Received(size_t n);
  // The peer will send nothing more, and all it sent is read (a read
  // returned 0).
  void Ended();
  // A read failed with `err` (an errno value).
  void ReadFailed(int err);
  // The peer has ended its sending side, though its last bytes may not all
  // be read yet. An answer that waits for its file is given up then: the
  // wait could last for ever, for nobody.
  void HungUp();
  // Nothing more can be read or written (a reset, a full hang-up, a failed
  // write, draining for too long): whatever is in hand is dropped.
  void Lost();

  // Runs the route chain of the complete request, with the peer's address
  // as text for the context.
  void Dispatch(std::string_view peer);
  // The answer's blocking work. Touches nothing but the exchange, so it may
  // run on another thread while this one goes on with the socket.
  void Work() noexcept;
  // Work() has returned (on this thread, after it).
  void WorkDone();
  // The descriptor to watch, while Waiting.
  int watched_fd() const;
  void Readable();
  void WatchFailed(int err);

  // The request in hand, from Dispatch on.
  Exchange& exchange() { return *x_; }

  // What waits to be written; null when nothing is queued.
  OutputQueue* ToWrite() { return out_; }
  bool HasOutput() const { return out_ != nullptr && !out_->empty(); }
  // The output has been written and is no longer needed.
  void ReleaseOutput();

  State state() const { return state_; }
  // Closed, with nothing held by another thread: the driver may let it go.
  bool Done() const { return state_ == State::Closed; }
  // Offsets of the unread bytes in the read buffer, for tests.
  size_t read_offset() const { return roff_; }
  size_t read_end() const { return rlen_; }

 private:
  Action ReadHeadStep();
  Action ReadBodyStep();
  Action Ask(Action a);
  void Enter(State s);
  void Answered();
  void Finished();
  void Cancel() noexcept;
  void Drop();
  void Refuse(const base::Error& err);
  // The output queue to append to, taken from the pools when none is held.
  OutputQueue& HoldOutput();
  void DropReadBuffer();

  ConnectionSite* site_;
  char* rbuf_ = nullptr;
  Exchange* x_ = nullptr;
  OutputQueue* out_ = nullptr;
  uint16_t roff_ = 0;  // start of the unread bytes in rbuf_
  uint16_t rlen_ = 0;  // end of the buffered bytes in rbuf_
  State state_ = State::Idle;
  bool input_ended_ = false;  // a read returned the end: what is buffered is all
  bool hung_up_ = false;      // HungUp() came: a wait for the answer's file is given up
  bool asked_ = false;        // the Work or Watch of this state was asked for
};

static_assert(kReadBufferSize <= UINT16_MAX, "read offsets are 16 bits wide");

}  // namespace http
