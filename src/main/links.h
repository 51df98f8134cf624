// The link record and the link list, read once at start-up and read-only
// afterwards.
#pragma once

#include <string>
#include <vector>

namespace linkpage {

struct urlmap {
  std::string Text;
  std::string Url;
};

using LinkList = std::vector<urlmap>;

}  // namespace linkpage
