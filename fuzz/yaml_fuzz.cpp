// Fuzzing the link file reader and decoder: any bytes must give either a
// link list or a decode error beginning with "yaml: ", without crashing,
// hanging or running out of memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/link_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  linkpage::LinkList links;
  base::Error err =
      linkpage::DecodeLinks(std::string_view(reinterpret_cast<const char*>(data), size), links);
  if (err && err.text().compare(0, 6, "yaml: ") != 0) std::abort();
  if (err && !links.empty()) std::abort();
  return 0;
}
