// The route table: prefix routes tried in registration order, each for every
// accepted method, matched on the routing path (ASCII lower case, trailing
// slashes removed). Sealed before serving begins; read without locks after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace http {

class Router {
 public:
  enum class Kind { Root, Literal, Param };

  struct Entry {
    std::string path;     // as registered, after the two fixes
    std::string compare;  // lower case, trailing "/" removed
    Kind kind = Kind::Root;
    std::string param_name;  // case kept; only for Param routes
    Handler handler;
  };

  // Registers a prefix route: an empty path becomes "/", a path without a
  // leading "/" gets one. A ":" segment marks the one parameter.
  void Add(std::string_view path, Handler handler);
  // Ends registration before serving begins: from then on the event loops
  // read the table without a lock, so a later Add is ignored.
  void Seal() { sealed_ = true; }
  size_t HandlerCount() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Index of the first entry at or after `from` that matches `routing_path`,
  // or entries().size(). For a Param match, `value_begin`/`value_len` give the
  // parameter's place, which is the same in the raw path.
  size_t Match(size_t from, std::string_view routing_path, size_t& value_begin,
               size_t& value_len) const;

 private:
  std::vector<Entry> entries_;
  bool sealed_ = false;
};

// The routing path of a raw path: ASCII capitals lowered and, when it is
// longer than one byte, every trailing "/" removed. Written into `out`.
void RoutingPath(std::string_view raw_path, std::string& out);

// The nine methods that the routes accept, compared byte for byte.
bool KnownMethod(std::string_view method);

}  // namespace http
