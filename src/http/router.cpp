/*
 * Registers routes and finds the first one that matches a request's routing path. Add files each
 * route under one of three kinds: root, literal prefix or one-parameter. Match walks the entries
 * in order from a given index, so a caller can resume after a handler passes the request on. Both
 * registration and lookup compare against the same RoutingPath form.
 */
#include "http/router.h"

#include "text/ascii.h"

namespace http {

void RoutingPath(std::string_view raw, std::string& out) {
  out.assign(raw.data(), raw.size());
  for (char& c : out) c = text::LowerAscii(c);
  // The size check keeps "/" as it is; "/A//" becomes "/a".
  if (out.size() > 1)
    while (!out.empty() && out.back() == '/') out.pop_back();
}

bool KnownMethod(std::string_view m) {
  // Switching on the length first means each method is compared with at most two literals.
  switch (m.size()) {
    case 3: return m == "GET" || m == "PUT";
    case 4: return m == "HEAD" || m == "POST";
    case 5: return m == "PATCH" || m == "TRACE";
    case 6: return m == "DELETE";
    case 7: return m == "CONNECT" || m == "OPTIONS";
    default: return false;
  }
}

void Router::Add(std::string_view path, Handler handler) {
  // Once sealed, Add returns at once, so the table never changes under the event loops.
  if (sealed_) return;
  Entry e;
  e.path.assign(path);
  if (e.path.empty()) e.path = "/";
  if (e.path.front() != '/') e.path.insert(0, "/");
  // The compare form is lowered and trimmed exactly as request paths are, so byte comparison is
  // enough in Match.
  RoutingPath(e.path, e.compare);
  if (e.compare == "/") {
    e.kind = Kind::Root;
  } else if (size_t colon = e.path.find("/:"); colon != std::string::npos) {
    // Only the form "/:name" is needed: a constant "/" and one parameter.
    e.kind = Kind::Param;
    // For "/user/:id/x", colon is 5 and end is 9, so the name is substr(7, 2), "id"; without a
    // later "/" the name runs to the end.
    size_t end = e.path.find('/', colon + 1);
    e.param_name =
        e.path.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
  } else {
    e.kind = Kind::Literal;
  }
  e.handler = std::move(handler);
  entries_.push_back(std::move(e));
}

size_t Router::Match(size_t from, std::string_view path, size_t& value_begin,
                     size_t& value_len) const {
  for (size_t i = from; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    switch (e.kind) {
      // A root entry matches every path.
      case Kind::Root: return i;
      case Kind::Literal:
        // This is a byte prefix test: "/ab" also matches "/abc".
        if (path.substr(0, e.compare.size()) == e.compare) return i;
        break;
      case Kind::Param: {
        // Any path with a non-empty first segment matches; for "/abc/d" the value is at 1 with
        // length 3.
        if (path.empty() || path[0] != '/') break;
        size_t end = path.find('/', 1);
        if (end == std::string_view::npos) end = path.size();
        if (end == 1) break;
        value_begin = 1;
        value_len = end - 1;
        return i;
      }
    }
  }
  // entries_.size() means no entry at or after `from` matched.
  return entries_.size();
}

}  // namespace http
