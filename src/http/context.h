// The per-request context: what a handler may read of the request and the
// operations that shape its answer. A handler never sees a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/handler.h"
#include "http/request.h"
#include "http/response.h"
#include "view/value.h"

namespace http {

class App;
class Router;

class Context {
 public:
  // --- the request -------------------------------------------------------
  std::string_view Method() const { return request_->method; }
  // The path part of the target as sent (escapes intact, case as sent), or
  // empty when the target or host cannot be read.
  std::string_view RawPath() const { return raw_path_; }
  // The value of the named parameter of the route now running (name compared
  // ignoring ASCII case), raw; empty when that route has no such parameter.
  std::string_view Param(std::string_view name) const;
  // The TCP peer's IPv4 address in dotted-decimal form.
  std::string_view ClientIP() const { return client_ip_; }

  // --- the route chain ---------------------------------------------------
  // Pass the request on: runs the next matching route after the one now
  // running and returns what its handler returned.
  base::Error Next();

  // Work that may block (opening or reading a file) must not hold an
  // event-loop thread. A handler hands it over here and returns what this
  // returns. The chain then stops; the job runs with this context on a
  // thread that may block, and the request completes as if the handler had
  // returned the job's error. The handlers before it do not run again.
  using BlockingJob = std::function<base::Error(Context&)>;
  base::Error Block(BlockingJob job);

  // A blocking job whose bytes have not all come (a FIFO whose writer is
  // slow) must not wait for them on its thread: it returns
  // WaitReadable(fd, more); no handler on the loop may call it. The
  // answer then stays open, and `more` runs with this context on the
  // connection's event-loop thread, with `err`:
  //   0          `fd` is readable, or its writer has gone;
  //   ECANCELED  the client has gone: the answer is dropped, and the request
  //              ends with whatever `more` makes of it;
  //   another    `fd` cannot be waited on, for this reason.
  // `more` must not block. It answers and returns as the job would have, or
  // waits again on the same descriptor (not after ECANCELED). It owns `fd`:
  // the context drops it once it has run for the last time.
  using WaitJob = std::function<base::Error(Context&, int err)>;
  base::Error WaitReadable(int fd, WaitJob more);

  // A stage that wraps the chain (the request logger) learns its outcome
  // here: `hook` runs once the answer is made, with the chain's error, on
  // whichever thread completes the request. Hooks run last-registered first.
  using FinishHook = std::function<void(Context&, const base::Error&)>;
  void OnFinish(FinishHook hook) { hooks_.push_back(std::move(hook)); }

  // --- the answer ----------------------------------------------------------
  // Sets a header: canonical name, CR and LF in the value become spaces;
  // "Content-Type" sets the content type (empty = unset).
  void Set(std::string_view name, std::string_view value);
  Context& Status(int code);
  // The body becomes a reference to bytes that stay unchanged until the
  // answer is written (built-in data).
  void SendBytes(std::string_view bytes);
  // The body becomes this buffer, handed over without a copy.
  void SendBuffer(std::string&& bytes);
  // The body becomes a copy of the text.
  void SendString(std::string_view text);
  // The body becomes the first `size` bytes of the open file `fd`, sent from
  // the file as the socket takes them; the answer owns the descriptor from
  // now on and closes it (unsent for HEAD).
  void SendFile(int fd, uint64_t size);
  // Sets the status; an empty body becomes the code's standard text.
  void SendStatus(int code);
  // 302 with "Location" set to the location as passed.
  void Redirect(std::string_view location);
  // Renders a template with the application's default layout into a copied
  // body with the type "text/html; charset=utf-8".
  base::Error Render(std::string_view name, const view::Value& data);
  // A buffer that a stage may use within one call of its own (it is not
  // kept across Next() or Render()). It stays with the context from request
  // to request, so that a warm request allocates nothing for it.
  std::string& Scratch() { return scratch_; }
  // The status of the answer so far: 200 while none has been set.
  int ResponseStatus() const { return response_->status == 0 ? 200 : response_->status; }
  Response& response() { return *response_; }

  // --- used by the HTTP layer ----------------------------------------------
  // Binds the context to one request; its buffers are kept from request to
  // request, so routing allocates nothing once warm.
  void Begin(App* app, const Request* request, Response* response, std::string_view client_ip);
  // Runs the route chain from its first entry. True when the answer is
  // complete; false when a blocking job waits for RunBlocked().
  bool Dispatch();
  // Runs the waiting blocking job, on a thread that may block, and
  // completes the answer unless the job waits for a descriptor.
  void RunBlocked() noexcept;
  // The descriptor that the open answer waits on (see WaitReadable); -1 when
  // the answer is complete.
  int WaitingOn() const { return wait_fd_; }
  // Runs the waiting job with `err` (see WaitReadable), on the connection's
  // loop. True when the answer is complete; false when it waits again.
  bool Resume(int err) noexcept;
  // True when the complete answer could not be made (no memory even for
  // the error answer): the connection can only be closed.
  bool AnswerLost() const { return answer_lost_; }
  // Gives back buffer capacity beyond `keep` bytes (a pooled context).
  void Trim(size_t keep);

 private:
  App* app_ = nullptr;
  const Request* request_ = nullptr;
  Response* response_ = nullptr;
  std::string_view client_ip_;
  std::string_view raw_path_;
  std::string routing_path_;  // reused buffer: no allocation once warm
  std::string_view param_name_;
  std::string_view param_value_;
  size_t position_ = 0;  // index of the next route entry to try
  bool may_block_ = false;
  BlockingJob blocked_;
  WaitJob wait_;
  int wait_fd_ = -1;
  std::vector<FinishHook> hooks_;
  std::string scratch_;
  bool answer_lost_ = false;

  template <typename Job>
  base::Error Guarded(Job&& job) noexcept;
  // The one place where the chain's result becomes the answer.
  void Complete(const base::Error& err) noexcept;
};

}  // namespace http
