// Follow one request through Step(): Idle takes the first byte into Head,
// ReadHeadStep() cuts the head out of the read buffer, ReadBodyStep() feeds
// the body, Dispatch hands the exchange to the driver, and Answered() queues
// the answer by the close and HEAD rules before the next request is read.
#include "http/connection.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "http/answer.h"
#include "http/date_clock.h"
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

}  // namespace

// --- pools ------------------------------------------------------------------

void Exchange::Reset() {
  req.Reset();
  body = BodyReader();
  resp.Reset();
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
  if (x_ != nullptr) pools_->GiveExchange(x_);
  if (out_ != nullptr) pools_->GiveOutput(out_);
}

OutputQueue& Connection::Out() {
  if (out_ == nullptr) out_ = pools_->TakeOutput();
  return *out_;
}

void Connection::ReleaseOutput() {
  if (out_ != nullptr && out_->empty()) {
    pools_->GiveOutput(out_);
    out_ = nullptr;
  }
}

void Connection::DropReadBuffer() {
  if (rbuf_ != nullptr) pools_->GiveBuffer(rbuf_);
  rbuf_ = nullptr;
  roff_ = rlen_ = 0;
}

char* Connection::ReadSpace() {
  if (rbuf_ == nullptr) {
    rbuf_ = pools_->TakeBuffer();
    roff_ = rlen_ = 0;
  }
  return rbuf_ + rlen_;
}

void Connection::Received(size_t n) {
  if (state_ == State::Closing || state_ == State::Lingering || state_ == State::Closed) {
    // Input after the last answer is read only so the answer is not lost
    // to a reset; none of it is served.
    roff_ = rlen_ = 0;
    return;
  }
  rlen_ = uint16_t(rlen_ + n);
  if (state_ == State::Idle && n > 0) state_ = State::Head;
}

void Connection::Ended() {
  peer_ended_ = true;
  if (state_ == State::Lingering) state_ = State::Closed;
}

void Connection::ReadFailed(int err) {
  // Inside a request the failure is refused like any other; between
  // requests the connection just closes.
  if (state_ == State::Head || state_ == State::Body) {
    Refuse(NetworkRefusal(err));
    return;
  }
  if (state_ != State::Handling) {
    if (out_ != nullptr) out_->Clear();
    state_ = State::Closed;
  }
}

Connection::Action Connection::Step() {
  {
    switch (state_) {
      case State::Closed: return Action::Close;
      case State::Handling: return Action::Wait;
      case State::Closing:
        if (HasOutput()) return Action::Write;
        // Closing now, with the client's further bytes unread, would send a
        // reset that can take the answer's tail with it: close in stages,
        // as after a refusal.
        state_ = State::Lingering;
        [[fallthrough]];
      case State::Lingering:
        if (HasOutput()) return Action::Write;
        DropReadBuffer();
        if (peer_ended_) {
          state_ = State::Closed;
          return Action::Close;
        }
        return Action::Linger;
      case State::Idle:
        if (HasOutput()) return Action::Write;  // answers go out before waiting
        ReleaseOutput();
        DropReadBuffer();
        if (peer_ended_) {
          state_ = State::Closed;
          return Action::Close;
        }
        return Action::Read;
      case State::Head:
        // A deep pipeline is written out in batches.
        if (out_ != nullptr && out_->pending() >= OutputQueue::kFlushThreshold)
          return Action::Write;
        return ReadHeadStep();
      case State::Body: return ReadBodyStep();
    }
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
  if (x_ == nullptr) x_ = pools_->TakeExchange();
  size_t consumed = 0;
  base::Error err;
  Progress p = ReadHead(rbuf_ + roff_, size_t(rlen_ - roff_), peer_ended_, x_->req, consumed, err);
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
    pools_->GiveExchange(x_);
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
  if (expects_continue) Out().AppendRaw(kContinue);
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
      x_->body.Feed(rbuf_ + roff_, size_t(rlen_ - roff_), peer_ended_, consumed, x_->req, err);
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
  state_ = State::Handling;
  return Action::Dispatch;
}

void Connection::Answered() {
  if (x_->ctx.AnswerLost()) {
    // No memory even for an error answer: the answers before it go out,
    // then the connection closes.
    pools_->GiveExchange(x_);
    x_ = nullptr;
    state_ = State::Closing;
    return;
  }
  Response& r = x_->resp;
  if (x_->req.method == "HEAD") r.skip_body = true;
  if (x_->close || r.close) {
    r.close = true;
  } else if (x_->req.protocol != "HTTP/1.1") {
    r.SetHeader("Connection", "keep-alive");
  }
  Out().Append(r, CurrentDate().view());
  bool close = r.close;
  pools_->GiveExchange(x_);
  x_ = nullptr;
  if (close) {
    roff_ = rlen_ = 0;  // what came after it is never read as a request
    state_ = State::Closing;
  } else {
    state_ = State::Head;
  }
}

void Connection::Refuse(const base::Error& err) {
  if (x_ == nullptr) x_ = pools_->TakeExchange();
  Response& r = x_->resp;
  r.Reset();
  ErrorAnswer(r, err);
  r.close = true;
  Out().Append(r, CurrentDate().view());
  pools_->GiveExchange(x_);
  x_ = nullptr;
  roff_ = rlen_ = 0;
  state_ = State::Lingering;
}

}  // namespace http
