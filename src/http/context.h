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
#include "view/views.h"

namespace http {

class Router;

// What a route chain runs against: the route table and the views that pages
// are rendered with. Fixed before serving begins and read without locks.
struct Site {
  const Router* router = nullptr;
  view::Views* views = nullptr;
  std::string_view layout;  // the default layout of a render
};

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

  // Work that may block (a slow disk, a network file system) must not hold
  // an event-loop thread. A handler hands it over here and returns what this
  // returns. The chain then stops; the job runs with this context on a
  // thread that may block, and the request completes as if the handler had
  // returned the job's error. The handlers before it do not run again.
  using BlockingJob = std::function<base::Error(Context&)>;
  base::Error Block(BlockingJob job);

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
  // The body becomes the file at `path`, which the HTTP layer opens and reads
  // once the chain has returned, never on an event loop's time when it may
  // wait (file_body.h). When it opens and reads, the answer gets the header
  // "Content-Disposition" with `disposition` and the file's bytes; when not,
  // status 500 and the failure's text ("open PATH: reason", "read PATH:
  // reason") with no header.
  void SendFileAt(std::string path, std::string_view disposition);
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
  // Binds the context to one request and its peer's address; its buffers
  // are kept from request to request, so routing allocates nothing once warm.
  void Begin(const Site& site, const Request* request, Response* response,
             std::string_view client_ip);
  // Runs the route chain from its first entry. True when it has returned;
  // false when a blocking job waits for RunJob().
  bool Dispatch();
  bool JobPending() const { return bool(blocked_); }
  // Runs the waiting blocking job, on a thread that may block.
  void RunJob() noexcept;
  // The answer is made, its file body included: the hooks learn the chain's
  // outcome. Once per request, on whichever thread made the answer.
  void Finish() noexcept;
  // True when the complete answer could not be made (no memory even for
  // the error answer): the connection can only be closed.
  bool AnswerLost() const { return answer_lost_; }
  // Gives back buffer capacity beyond `keep` bytes (a pooled context).
  void Trim(size_t keep);

 private:
  Site site_;
  const Request* request_ = nullptr;
  Response* response_ = nullptr;
  std::string client_ip_;  // a copy: the hooks may run after the peer is gone
  std::string_view raw_path_;
  std::string routing_path_;  // reused buffer: no allocation once warm
  std::string_view param_name_;
  std::string_view param_value_;
  size_t position_ = 0;  // index of the next route entry to try
  bool may_block_ = false;
  BlockingJob blocked_;
  base::Error outcome_;  // what the chain returned, for the hooks
  std::vector<FinishHook> hooks_;
  std::string scratch_;
  bool answer_lost_ = false;

  template <typename Job>
  base::Error Guarded(Job&& job) noexcept;
  // The one place where the chain's result becomes the answer.
  void Complete(base::Error&& err) noexcept;
};

}  // namespace http
