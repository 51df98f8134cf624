// The third layer of reading: tokens are matched to the YAML grammar of block
// and flow collections, documents and directives, and the first document is
// built into a node tree.
#pragma once

#include <string_view>

#include "yaml/fault.h"
#include "yaml/node_tree.h"

namespace yaml {

// Reads `bytes` up to the end of the first document into `tree`. On a fault
// (of reading, or an alias to an unknown anchor) returns false with `fault`.
bool ReadFirstDocument(std::string_view bytes, Tree& tree, Fault& fault);

}  // namespace yaml
