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

// The failure of `op` ("open" or "read") on `path`: "OP PATH: reason", the
// reason being the text of the errno value `err`.
Error FileError(std::string_view op, std::string_view path, int err);

}  // namespace base
