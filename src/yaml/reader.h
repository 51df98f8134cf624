// The first layer of reading: the link file's bytes become characters. A
// byte-order mark picks the encoding, every character is checked against the
// allowed set, and the text is handed on as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "yaml/fault.h"

namespace yaml {

struct Text {
  // Valid UTF-8 up to `end`: the input itself when it is UTF-8, else the
  // converted text held in `converted`.
  const char* chars = nullptr;
  size_t end = 0;
  std::string converted;
  // A character fault right at `end`; it is reported only once reading gets
  // there, so that an earlier fault of another kind comes first.
  bool faulty = false;
  Fault fault;
};

// `bytes` must outlive the Text.
Text ReadCharacters(std::string_view bytes);

}  // namespace yaml
