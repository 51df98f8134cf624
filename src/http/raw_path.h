// The raw path of a request: the path part of its target as sent, which
// routing matches and the request log shows.
#pragma once

#include <string_view>

namespace http {

// A view into `target`: up to the first "?" or "#"; an absolute-form target
// is split at its first "//" (when it holds "://", or when `host_header` is
// empty). Empty when the target begins with "?" or "#", holds a control byte,
// or when the host that applies fails the host check.
std::string_view RawPath(std::string_view target, std::string_view host_header);

}  // namespace http
