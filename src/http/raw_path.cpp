/*
 * Takes the path part of a request target and applies the host check to whichever host applies:
 * the authority of an absolute-form target, or otherwise the Host header. A target with a control
 * byte, or one that starts with a query or fragment, gives an empty result.
 */
#include "http/raw_path.h"

#include "url/host.h"

namespace http {

namespace {

std::string_view CutQuery(std::string_view s) {
  size_t end = s.find_first_of("?#");
  return end == std::string_view::npos ? s : s.substr(0, end);
}

// The host check on the host that applies; what precedes the first "@" is
// set aside first.
bool HostPasses(std::string_view host) {
  if (size_t at = host.find('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return url::ValidHost(host);
}

}  // namespace

std::string_view RawPath(std::string_view target, std::string_view host_header) {
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7f) return {};
  if (!target.empty() && (target[0] == '?' || target[0] == '#')) return {};

  size_t dslash = target.find("//");
  bool split = dslash != std::string_view::npos && target.find('/') == dslash &&
               (target.find("://") != std::string_view::npos || host_header.empty());
  if (!split) {
    if (!HostPasses(host_header)) return {};
    return CutQuery(target);
  }
  std::string_view rest = target.substr(dslash + 2);
  size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  if (!HostPasses(authority)) return {};
  if (auth_end == std::string_view::npos) return "/";
  rest.remove_prefix(auth_end);
  // A "?" right after the authority means there is no path, so the result is empty.
  if (rest[0] == '?') return {};
  return CutQuery(rest);
}

}  // namespace http
