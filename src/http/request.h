// One request as read from a connection: views into the connection's read
// buffer (the head) plus the body, which is stored with the request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// The body capacity that a request keeps for the next one: a larger body's
// buffer is given back, so that a pooled request never pins a burst's bodies.
constexpr size_t kKeptRequestBodyCapacity = 4096;

struct HeaderField {
  std::string_view name;   // canonical case
  std::string_view value;  // trailing spaces dropped, continuations joined
};

struct Request {
  std::string_view method;
  std::string_view target;
  std::string_view protocol;  // "HTTP/1.0" when the request line names none
  std::vector<HeaderField> headers;
  std::string body;

  // The value of the first header with this canonical name, or empty.
  std::string_view Header(std::string_view canonical_name) const {
    for (const HeaderField& h : headers)
      if (h.name == canonical_name) return h.value;
    return {};
  }
  bool HasHeader(std::string_view canonical_name) const {
    for (const HeaderField& h : headers)
      if (h.name == canonical_name) return true;
    return false;
  }

  void Reset() {
    method = target = protocol = {};
    headers.clear();
    body.clear();
    if (body.capacity() > kKeptRequestBodyCapacity) std::string().swap(body);
  }
};

}  // namespace http
