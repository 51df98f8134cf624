// Writing a whole text to a descriptor: the one loop that retries
// interrupted and partial writes for the logs, the usage text and the banner.
// It is also the one place that turns a closed pipe back into the end of the
// process: the process ignores SIGPIPE, so that no socket write can raise it,
// and a pipe whose reader has gone ends it here by that signal instead.
#pragma once

#include <string_view>

namespace base {

// 0 when every byte went out, else the errno of the failure. A write that
// takes nothing would never finish, so it counts as an I/O failure. A pipe
// without a reader does not return: the process ends by SIGPIPE.
int WriteAll(int fd, std::string_view bytes);

}  // namespace base
