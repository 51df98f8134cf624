// The error value that every layer returns instead of throwing. An empty Error
// means success and costs nothing to make, so it can be returned on hot paths.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
 public:
  Error() = default;

  // A plain failure with a text.
  static Error New(std::string text) {
    Error e;
    e.set_ = true;
    e.text_ = std::move(text);
    return e;
  }

  // A failure that carries an HTTP status code (a "status error").
  static Error Status(int code, std::string text) {
    Error e = New(std::move(text));
    e.status_ = code;
    return e;
  }

  // An error that wraps this one: the text gains a prefix, and the status code
  // of the wrapped error stays findable, as if searched along the chain.
  Error Wrap(std::string_view prefix) const {
    Error e;
    e.set_ = true;
    e.status_ = status_;
    e.text_.reserve(prefix.size() + text_.size());
    e.text_.append(prefix).append(text_);
    return e;
  }

  explicit operator bool() const { return set_; }
  const std::string& text() const { return text_; }
  // The status code found along the chain, or 0 when it carries none.
  int status() const { return status_; }

 private:
  bool set_ = false;
  int status_ = 0;
  std::string text_;
};

}  // namespace base
