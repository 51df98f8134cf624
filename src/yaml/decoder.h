// Decoding a YAML text into a list of records whose fields are texts: the
// text's root must be a sequence of mappings, and each mapping's keys name
// the fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace yaml {

struct RecordShape {
  // Field i is filled from the key keys[i], matched exactly; at most 64.
  std::vector<std::string_view> keys;
  // The names of the three target types, as type errors show them.
  std::string_view list_type;
  std::string_view record_type;
  std::string_view text_type;
};

// One decoded record: a text for each key of the shape, in the keys' order.
using Record = std::vector<std::string>;

// Appends the decoded records to `records`, one per mapping of the root
// sequence that is kept. On failure the error's text is the decode error's
// text and `records` is unchanged.
base::Error DecodeRecords(std::string_view bytes, const RecordShape& shape,
                          std::vector<Record>& records);

}  // namespace yaml
