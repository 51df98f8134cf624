// Fuzzes URL parsing: any bytes parse or fail without a fault, and a parsed
// URL keeps the shape the link handler relies on: a lower-case scheme, and a
// path that is empty or absolute whenever there is a scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  url::Parts parts;
  if (url::Parse(text, parts)) return 0;
  for (char c : parts.scheme)
    if (c >= 'A' && c <= 'Z') std::abort();
  if (!parts.scheme.empty() && !parts.path.empty() && parts.path[0] != '/') std::abort();
  if (parts.scheme.size() >= text.size() && !parts.scheme.empty()) std::abort();
  return 0;
}
