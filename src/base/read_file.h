// Reading a whole file from the host's file system, with the system's own
// failure texts: "open PATH: reason" or "read PATH: reason".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Opens `path` read-only, reads it to its end into `out` and closes it. There
// is no size limit. A path holding a zero byte fails with "invalid argument"
// without reaching the operating system. On failure `out` is left empty.
Error ReadFile(std::string_view path, std::string& out);

}  // namespace base
