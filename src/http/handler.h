// A request handler: a function over the per-request context that returns an
// error value (empty on success).
#pragma once

#include <functional>

#include "base/error.h"

namespace http {

class Context;
using Handler = std::function<base::Error(Context&)>;

}  // namespace http
