#include "http/context.h"

#include <cerrno>
#include <new>

#include "base/errno_text.h"
#include "http/answer.h"
#include "http/header_lines.h"
#include "http/raw_path.h"
#include "http/router.h"
#include "text/ascii.h"

namespace http {

namespace {

// Header values never carry a raw line break onto the wire.
void AssignClean(std::string& out, std::string_view value) {
  out.assign(value.data(), value.size());
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
}

}  // namespace

void Context::Begin(const Site& site, const Request* request, Response* response,
                    std::string_view client_ip) {
  site_ = site;
  request_ = request;
  response_ = response;
  client_ip_.assign(client_ip.data(), client_ip.size());
  may_block_ = false;
  blocked_ = nullptr;
  outcome_ = {};
  hooks_.clear();
  answer_lost_ = false;
  raw_path_ = {};
  routing_path_.clear();
  param_name_ = {};
  param_value_ = {};
  position_ = 0;
}

bool Context::Dispatch() {
  if (!KnownMethod(request_->method)) {
    Status(400).SendString("Invalid http method");
    return true;
  }
  raw_path_ = http::RawPath(request_->target, request_->Header("Host"));
  RoutingPath(raw_path_, routing_path_);
  position_ = 0;
  base::Error err = Next();
  if (blocked_) return false;
  Complete(std::move(err));
  return true;
}

// Memory that runs out inside a job fails that request, not the process.
template <typename Job>
base::Error Context::Guarded(Job&& job) noexcept {
  try {
    return job();
  } catch (const std::bad_alloc&) {
  }
  try {
    return base::Error::New(base::ErrnoText(ENOMEM));
  } catch (const std::bad_alloc&) {
    answer_lost_ = true;  // not even the error's text could be had
    return {};
  }
}

void Context::RunJob() noexcept {
  may_block_ = true;
  BlockingJob job = std::move(blocked_);
  blocked_ = nullptr;
  base::Error err = Guarded([&] { return job(*this); });
  may_block_ = false;
  Complete(std::move(err));
}

void Context::Complete(base::Error&& err) noexcept {
  try {
    if (err) ErrorAnswer(*response_, err);
  } catch (const std::bad_alloc&) {
    answer_lost_ = true;
  }
  outcome_ = std::move(err);  // moved: keeping it for the hooks takes no memory
}

void Context::Finish() noexcept {
  // What the hooks see of an answer that is lost: a failure.
  if (answer_lost_) response_->status = 500;
  for (size_t i = hooks_.size(); i-- > 0;) {
    try {
      hooks_[i](*this, outcome_);
    } catch (const std::bad_alloc&) {
      // That stage's record of the request is lost, not the answer.
    }
  }
  hooks_.clear();
}

void Context::Trim(size_t keep) {
  if (scratch_.capacity() > keep) std::string().swap(scratch_);
  if (routing_path_.capacity() > keep) std::string().swap(routing_path_);
}

base::Error Context::Next() {
  const Router& router = *site_.router;
  size_t begin = 0, len = 0;
  size_t i = router.Match(position_, routing_path_, begin, len);
  if (i >= router.entries().size()) return {};
  const Router::Entry& entry = router.entries()[i];
  position_ = i + 1;
  if (entry.kind == Router::Kind::Param) {
    param_name_ = entry.param_name;
    param_value_ = raw_path_.substr(begin, len);
  }
  return entry.handler(*this);
}

std::string_view Context::Param(std::string_view name) const {
  if (!param_name_.empty() && text::EqualFoldAscii(name, param_name_)) return param_value_;
  return {};
}

base::Error Context::Block(BlockingJob job) {
  if (may_block_) return job(*this);
  blocked_ = std::move(job);
  return {};
}

void Context::Set(std::string_view name, std::string_view value) {
  std::string canonical(name);
  CanonicalizeName(canonical);
  if (canonical == "Content-Type") {
    AssignClean(response_->content_type, value);
    return;
  }
  std::string clean;
  AssignClean(clean, value);
  response_->SetHeader(canonical, clean);
}

Context& Context::Status(int code) {
  response_->status = code;
  return *this;
}

void Context::SendBytes(std::string_view bytes) { response_->SetBodyRef(bytes); }
void Context::SendBuffer(std::string&& bytes) { response_->SetBodyOwned(std::move(bytes)); }
void Context::SendString(std::string_view text) { response_->SetBodyCopy(text); }
void Context::SendFileAt(std::string path, std::string_view disposition) {
  std::string clean;
  AssignClean(clean, disposition);
  response_->SetBodyPath(std::move(path), std::move(clean));
}

void Context::SendStatus(int code) {
  response_->status = code;
  if (response_->body().empty()) response_->SetBodyCopy(StatusText(code));
}

void Context::Redirect(std::string_view location) {
  // A line break in a location would end the header line: it goes out as a
  // space, as with every other header.
  std::string clean;
  AssignClean(clean, location);
  response_->SetHeader("Location", clean);
  response_->status = 302;
}

base::Error Context::Render(std::string_view name, const view::Value& data) {
  // The render buffer is the context's scratch, so a render allocates
  // nothing once warm; the body is a copy, and the buffer is free again at
  // once.
  std::string& buffer = Scratch();
  view::Views* views = site_.views;
  if (views == nullptr) return base::Error::New("failed to render: no view engine");
  std::string_view layout = site_.layout;
  buffer.clear();
  base::Error err =
      views->Render(buffer, name, data, std::span<const std::string_view>(&layout, 1));
  if (err) return err.Wrap("failed to render: ");
  response_->content_type = "text/html; charset=utf-8";
  response_->SetBodyCopy(buffer);
  buffer.clear();
  return {};
}

}  // namespace http
