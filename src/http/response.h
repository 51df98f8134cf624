// The response under construction for one request. Handlers shape it through
// the per-request context; the connection writes it once the route chain has
// returned. It is emptied, keeping its capacity, before the next request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct HeaderLine {
  std::string name;   // canonical case
  std::string value;
};

class Response {
 public:
  int status = 0;            // 0 = not set, written as 200
  std::string content_type;  // empty = not set
  std::vector<HeaderLine> headers;  // ordinary headers, each name at most once
  bool close = false;        // close the connection after this answer
  bool skip_body = false;    // HEAD: the body is not written

  std::string_view body() const { return by_ref_ ? ref_ : std::string_view(owned_); }
  bool body_by_ref() const { return by_ref_; }

  // The body becomes a reference to bytes that outlive the answer.
  void SetBodyRef(std::string_view bytes) {
    by_ref_ = true;
    ref_ = bytes;
    owned_.clear();
  }
  // The body becomes a copy owned by the response.
  void SetBodyCopy(std::string_view bytes) {
    by_ref_ = false;
    owned_.assign(bytes.data(), bytes.size());
  }
  // The body becomes a buffer handed over by the caller, without a copy.
  void SetBodyOwned(std::string&& bytes) {
    by_ref_ = false;
    owned_ = std::move(bytes);
  }
  // Hands the owned body out (for writing it after the response is reused).
  std::string TakeOwnedBody() { return std::move(owned_); }

  // Replaces the value of `name` where it stands, else appends the pair.
  // `name` must already be in canonical case.
  void SetHeader(std::string_view name, std::string_view value);

  void Reset();

 private:
  bool by_ref_ = false;
  std::string_view ref_;
  std::string owned_;
};

}  // namespace http
