// Parsing a URL text into its scheme (lower case) and its percent-decoded
// path. The other parts (user information, host and port, opaque part,
// query, fragment) are checked as far as the rules go and then dropped.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace url {

struct Parts {
  std::string scheme;  // lower case; empty when the URL has none
  std::string path;    // percent-decoded; empty for an opaque URL or none
};

// Parses `text` into `out`, reusing its buffers. On failure the error's text
// says what is wrong (for example `invalid port ":http"`) and `out` is
// unspecified.
base::Error Parse(std::string_view text, Parts& out);

}  // namespace url
