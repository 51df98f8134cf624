#include "main/link_file.h"

// Placeholder until the YAML reader lands: every file decodes to no links.
lp::Error DecodeLinks(std::string_view, LinkList& out) {
  out.clear();
  return {};
}
