// The system's own texts for operating-system error numbers: fixed, lower-case
// descriptions that never depend on the C library's locale or wording.
#pragma once

#include <string>

namespace base {

// "no such file or directory" for ENOENT and so on; "errno N" for a number
// without a description.
std::string ErrnoText(int err);

}  // namespace base
