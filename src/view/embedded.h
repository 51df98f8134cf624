// The files laid into the executable at build time from templates/ (the
// generated source is written by tools/embed.cmake).
#pragma once

#include <string_view>
#include <vector>

namespace view {

struct EmbeddedFile {
  std::string_view path;  // begins with "/", e.g. "/index.html"
  std::string_view bytes;
};

// Sorted by path, in ascending byte order.
const std::vector<EmbeddedFile>& EmbeddedTemplates();

}  // namespace view
