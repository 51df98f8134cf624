// Follow one request through Step(): Idle takes the first byte into Head,
// ReadHeadStep() cuts the head out of the read buffer, ReadBodyStep() feeds
// the body, Routing asks for Dispatch(), which runs the route chain; an
// answer with blocking work goes OnWorker (Work() on a worker), one whose
// file has nothing for now goes Waiting (Readable() reads on), and
// Answered() queues the answer by the close and HEAD rules before the next
// request is read.
#include "http/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "http/answer.h"
#include "http/header_lines.h"
#include "text/ascii.h"

namespace http {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// What each pool keeps when its surplus is released.
constexpr size_t kPoolReserve = 16;
// The capacity of a context's scratch buffer that a pooled exchange keeps.
constexpr size_t kKeptScratch = 65536;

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

// The close flag that the request itself asks for.
bool WantsClose(const Request& req) {
  std::string_view conn = req.Header("Connection");
  if (conn == "close") return true;
  return req.protocol != "HTTP/1.1" && !AnyListItem(conn, [](std::string_view item) {
           return text::EqualFoldAscii(item, "keep-alive");
         });
}

// The one place that decides an answer's Connection line: "close" on an
// answer after which the connection closes, "keep-alive" on an answer to an
// older protocol whose connection stays open.
void DecideConnectionLine(Response& r, bool close, bool older_protocol) {
  r.close = close;
  if (close)
    r.connection = "close";
  else if (older_protocol)
    r.connection = "keep-alive";
}

}  // namespace

// --- pools ------------------------------------------------------------------

void Exchange::Reset() {
  req.Reset();
  body = BodyReader();
  resp.Reset();
  file.Reset();
  head_copy.clear();
  close = false;
  ctx.Trim(kKeptScratch);
}

ConnectionPools::~ConnectionPools() = default;

template <typename T>
ConnectionPools::Pool<T>::~Pool() {
  for (T* item : free_) delete item;
}

template <typename T>
T* ConnectionPools::Pool<T>::Take() {
  if (free_.empty()) return new T;
  T* item = free_.back();
  free_.pop_back();
  low_ = std::min(low_, free_.size());
  return item;
}

// Giving back never fails: what finds no room in its pool is freed.
template <typename T>
void ConnectionPools::Pool<T>::Give(T* item) noexcept {
  try {
    free_.push_back(item);
  } catch (const std::bad_alloc&) {
    delete item;
  }
}

// What lay unused since the last call, beyond the reserve, is not needed for
// the load there is: it goes. Under a steady load nothing does.
template <typename T>
bool ConnectionPools::Pool<T>::ReleaseUnused() noexcept {
  size_t unused = low_ > kPoolReserve ? low_ - kPoolReserve : 0;
  for (size_t i = 0; i < unused; ++i) {
    delete free_.back();
    free_.pop_back();
  }
  low_ = free_.size();
  // The vector's own room for the peak goes as well.
  size_t need = std::max(free_.size(), kPoolReserve);
  if (free_.capacity() <= 2 * need) return unused > 0;
  std::vector<T*> kept;
  try {
    kept.reserve(need);
  } catch (const std::bad_alloc&) {
    return unused > 0;
  }
  kept.assign(free_.begin(), free_.end());
  free_.swap(kept);
  return true;
}

template <typename T>
bool ConnectionPools::Pool<T>::HasSurplus() const {
  return free_.size() > kPoolReserve || free_.capacity() > 2 * kPoolReserve;
}

char* ConnectionPools::TakeBuffer() { return buffers_.Take()->bytes; }

void ConnectionPools::GiveBuffer(char* b) noexcept {
  buffers_.Give(reinterpret_cast<ReadBuffer*>(b));
}

Exchange* ConnectionPools::TakeExchange() { return exchanges_.Take(); }

void ConnectionPools::GiveExchange(Exchange* x) noexcept {
  x->Reset();
  exchanges_.Give(x);
}

OutputQueue* ConnectionPools::TakeOutput() { return outputs_.Take(); }

void ConnectionPools::GiveOutput(OutputQueue* o) noexcept {
  try {
    o->Trim();
  } catch (const std::bad_alloc&) {
    delete o;
    return;
  }
  outputs_.Give(o);
}

bool ConnectionPools::ReleaseSurplus() noexcept {
  bool freed = buffers_.ReleaseUnused();
  freed |= exchanges_.ReleaseUnused();
  freed |= outputs_.ReleaseUnused();
  return freed;
}

bool ConnectionPools::HasSurplus() const {
  return buffers_.HasSurplus() || exchanges_.HasSurplus() || outputs_.HasSurplus();
}

// --- the machine ------------------------------------------------------------

Connection::~Connection() {
  DropReadBuffer();
  if (x_ != nullptr) site_->pools.GiveExchange(x_);
  if (out_ != nullptr) site_->pools.GiveOutput(out_);
}

OutputQueue& Connection::HoldOutput() {
  if (out_ == nullptr) out_ = site_->pools.TakeOutput();
  return *out_;
}

void Connection::ReleaseOutput() {
  if (out_ != nullptr && out_->empty()) {
    site_->pools.GiveOutput(out_);
    out_ = nullptr;
  }
}

void Connection::DropReadBuffer() {
  if (rbuf_ != nullptr) site_->pools.GiveBuffer(rbuf_);
  rbuf_ = nullptr;
  roff_ = rlen_ = 0;
}

char* Connection::ReadSpace() {
  if (rbuf_ == nullptr) {
    rbuf_ = site_->pools.TakeBuffer();
    roff_ = rlen_ = 0;
  }
  return rbuf_ + rlen_;
}

void Connection::Received(size_t n) {
  if (state_ != State::Idle && state_ != State::Head && state_ != State::Body) {
    // Input after the last answer is read only so the answer is not lost
    // to a reset; none of it is served.
    roff_ = rlen_ = 0;
    return;
  }
  rlen_ = uint16_t(rlen_ + n);
  if (state_ == State::Idle && n > 0) state_ = State::Head;
}

void Connection::Ended() {
  input_ended_ = true;
  if (state_ == State::Draining) state_ = State::Closed;
}

void Connection::ReadFailed(int err) {
  // Inside a request the failure is refused like any other; between
  // requests, or while draining, the connection just closes.
  if (state_ == State::Head || state_ == State::Body) {
    Refuse(NetworkRefusal(err));
    return;
  }
  Lost();
}

void Connection::HungUp() {
  hung_up_ = true;
  if (state_ == State::Waiting) {
    Cancel();
    Drop();
  }
}

void Connection::Lost() {
  switch (state_) {
    case State::OnWorker:
      // Work handed out holds the exchange until it is back.
      if (asked_) {
        state_ = State::Orphaned;
        return;
      }
      break;
    case State::Orphaned:
    case State::Closed: return;
    case State::Waiting: Cancel(); break;
    default: break;
  }
  Drop();
}

// The answer in hand will reach nobody: a wait for its file ends, and the
// hooks learn of it as of any failed read.
void Connection::Cancel() noexcept {
  if (x_ == nullptr || x_->file.fd() < 0) return;
  x_->file.Fail(x_->resp, ECANCELED);
  x_->ctx.Finish();
}

void Connection::Drop() {
  if (out_ != nullptr) out_->Clear();
  state_ = State::Closed;
}

void Connection::Enter(State s) {
  state_ = s;
  asked_ = false;
}

// The action of a state that is asked for once; then answers queued before
// go out while the machine waits (the work touches only the exchange).
Connection::Action Connection::Ask(Action a) {
  if (!asked_) {
    asked_ = true;
    return a;
  }
  return HasOutput() ? Action::Write : Action::Wait;
}

Connection::Action Connection::Step() {
  switch (state_) {
    case State::Closed:
    case State::Orphaned: return Action::Close;
    case State::Routing: return Action::Dispatch;
    case State::OnWorker: return Ask(Action::Work);
    case State::Waiting: return Ask(Action::Watch);
    case State::Closing:
      if (HasOutput()) return Action::Write;
      // Closing now, with the client's further bytes unread, would send a
      // reset that can take the answer's tail with it: close in stages.
      DropReadBuffer();
      if (input_ended_) {
        state_ = State::Closed;
        return Action::Close;
      }
      state_ = State::Draining;
      return Action::Drain;
    case State::Draining: DropReadBuffer(); return Action::Read;
    case State::Idle:
      if (HasOutput()) return Action::Write;  // answers go out before waiting
      ReleaseOutput();
      DropReadBuffer();
      if (input_ended_) {
        state_ = State::Closed;
        return Action::Close;
      }
      return Action::Read;
    case State::Head:
      // A deep pipeline is written out in batches.
      if (out_ != nullptr && out_->pending() >= OutputQueue::kFlushThreshold) return Action::Write;
      return ReadHeadStep();
    case State::Body: return ReadBodyStep();
  }
  return Action::Close;
}

Connection::Action Connection::ReadHeadStep() {
  if (roff_ == rlen_) {
    // Every buffered byte was served: the next request starts afresh.
    roff_ = rlen_ = 0;
    state_ = State::Idle;
    return Step();
  }
  if (x_ == nullptr) x_ = site_->pools.TakeExchange();
  size_t consumed = 0;
  base::Error err;
  Progress p = ReadHead(rbuf_ + roff_, size_t(rlen_ - roff_), input_ended_, x_->req, consumed, err);
  if (p == Progress::Failed) {
    Refuse(err);
    return Step();
  }
  if (p == Progress::NeedMore) {
    // The head is read again from its start once more bytes are in: move
    // it to the front so the rest has room behind it.
    if (roff_ > 0) {
      std::memmove(rbuf_, rbuf_ + roff_, size_t(rlen_ - roff_));
      rlen_ = uint16_t(rlen_ - roff_);
      roff_ = 0;
    }
    site_->pools.GiveExchange(x_);
    x_ = nullptr;
    if (HasOutput()) return Action::Write;  // answers go out before waiting
    return Action::Read;
  }
  roff_ = uint16_t(roff_ + consumed);
  state_ = State::Body;
  x_->close = WantsClose(x_->req) || HasAmbiguousFraming(x_->req);
  // The client waits for this before it sends the body; a body that is
  // refused at once still gets it first.
  bool expects_continue = x_->req.Header("Expect") == "100-continue";
  if (expects_continue) HoldOutput().AppendRaw(kContinue);
  if (base::Error begin = x_->body.Begin(x_->req)) {
    Refuse(begin);
    return Step();
  }
  if (expects_continue) return Action::Write;
  return ReadBodyStep();
}

Connection::Action Connection::ReadBodyStep() {
  size_t consumed = 0;
  base::Error err;
  Progress p =
      x_->body.Feed(rbuf_ + roff_, size_t(rlen_ - roff_), input_ended_, consumed, x_->req, err);
  roff_ = uint16_t(roff_ + consumed);
  if (p == Progress::Failed) {
    Refuse(err);
    return Step();
  }
  if (p == Progress::NeedMore) {
    // The body spans reads: keep the head apart, so the whole buffer can
    // take body bytes.
    if (x_->head_copy.empty() && !x_->req.method.empty() && rbuf_ != nullptr) {
      const char* base = x_->req.method.data();
      if (base >= rbuf_ && base < rbuf_ + kReadBufferSize) {
        const char* end = rbuf_ + roff_;
        x_->head_copy.assign(base, size_t(end - base));
        Rebase(x_->req, base, x_->head_copy.size(), x_->head_copy.data());
      }
    }
    roff_ = rlen_ = 0;
    if (HasOutput()) return Action::Write;
    return Action::Read;
  }
  state_ = State::Routing;
  return Action::Dispatch;
}

// --- handling -----------------------------------------------------------------

void Connection::Dispatch(std::string_view peer) {
  if (state_ != State::Routing) return;
  Exchange& x = *x_;
  x.ctx.Begin(site_->site, &x.req, &x.resp, peer);
  bool returned = x.ctx.Dispatch();
  if (!returned || x.resp.body_is_path()) {
    Enter(State::OnWorker);
    return;
  }
  Finished();
}

void Connection::Work() noexcept {
  Exchange& x = *x_;
  if (x.ctx.JobPending()) x.ctx.RunJob();
  if (x.resp.body_is_path() && x.file.Open(x.resp) == FileBody::Status::Readable) return;
  x.ctx.Finish();
}

void Connection::WorkDone() {
  if (state_ == State::Orphaned) {
    // The peer went while the work was out: nobody to answer.
    Cancel();
    state_ = State::Closed;
    return;
  }
  if (state_ != State::OnWorker) return;
  asked_ = false;  // back: nothing holds the exchange elsewhere any more
  if (x_->file.fd() < 0) {
    Answered();
    return;
  }
  if (hung_up_) {
    Cancel();
    Drop();
    return;
  }
  Enter(State::Waiting);
}

int Connection::watched_fd() const { return state_ == State::Waiting ? x_->file.fd() : -1; }

void Connection::Readable() {
  if (state_ != State::Waiting) return;  // reported after the wait ended
  if (x_->file.Read(x_->resp) == FileBody::Status::Readable) return;
  Finished();
}

void Connection::WatchFailed(int err) {
  if (state_ != State::Waiting) return;
  x_->file.Fail(x_->resp, err);
  Finished();
}

// The answer is made: the hooks learn the outcome, and it is queued.
void Connection::Finished() {
  x_->ctx.Finish();
  Answered();
}

void Connection::Answered() {
  if (x_->ctx.AnswerLost()) {
    // No memory even for an error answer: the answers before it go out,
    // then the connection closes.
    site_->pools.GiveExchange(x_);
    x_ = nullptr;
    state_ = State::Closing;
    return;
  }
  Response& r = x_->resp;
  if (x_->req.method == "HEAD") r.skip_body = true;
  DecideConnectionLine(r, x_->close || r.close, x_->req.protocol != "HTTP/1.1");
  HoldOutput().Append(r, site_->date.view());
  bool close = r.close;
  site_->pools.GiveExchange(x_);
  x_ = nullptr;
  if (close) {
    roff_ = rlen_ = 0;  // what came after it is never read as a request
    state_ = State::Closing;
  } else {
    state_ = State::Head;
  }
}

void Connection::Refuse(const base::Error& err) {
  if (x_ == nullptr) x_ = site_->pools.TakeExchange();
  Response& r = x_->resp;
  r.Reset();
  ErrorAnswer(r, err);
  DecideConnectionLine(r, true, false);
  HoldOutput().Append(r, site_->date.view());
  site_->pools.GiveExchange(x_);
  x_ = nullptr;
  roff_ = rlen_ = 0;
  state_ = State::Closing;
}

}  // namespace http
