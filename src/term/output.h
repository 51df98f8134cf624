// Where the request log and the banner go: straight to standard output, or
// through the colour-stripping writer over it, as the colour switch decided.
#pragma once

#include <string_view>

#include "base/error.h"

namespace term {

struct Output {
  int fd = 1;
  std::string_view name = "/dev/stdout";  // for the text of a failed write
  bool strip = false;
};

// Standard output, stripped unless the colour switch is on now.
Output StdoutOutput();

// Hands `text` to the output in one call. Straight: every byte is written or
// the failure is returned as "write NAME: reason". Stripped: the pieces that
// survive stripping go out together in one write, a failure drops what is
// left, and no error is ever returned.
base::Error Write(const Output& out, std::string_view text);

}  // namespace term
