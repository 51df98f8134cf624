// Writing a whole text to a descriptor: the one loop that retries
// interrupted and partial writes for the logs, the usage text and the banner.
#pragma once

#include <string_view>

namespace base {

// 0 when every byte went out, else the errno of the failure. A write that
// takes nothing would never finish, so it counts as an I/O failure.
int WriteAll(int fd, std::string_view bytes);

}  // namespace base
