// Faults that stop reading the link file, and the one place where a fault, or
// the collected type errors, become the decode error's text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace yaml {

// A position in the text: characters from the start, and the line and the
// column counted from 0.
struct Mark {
  size_t index = 0;
  size_t line = 0;
  size_t column = 0;
};

enum class FaultKind {
  kCharacter,   // malformed or disallowed characters; shown without a line
  kScanning,    // cutting the text into tokens; shown with the construct's line
  kStructure,   // matching tokens to the grammar; shown with the lines before it
  kDirectives,  // a document's directives and the start they need; shown without a line
  kDecoding,    // turning the tree into records; shown without a line
};

struct Fault {
  FaultKind kind = FaultKind::kDecoding;
  std::string message;
  bool has_context = false;
  Mark context;  // where the construct or the enclosing collection begins
  Mark problem;  // where scanning stopped, or the offending token
};

Fault DecodingFault(std::string message);

// "yaml: ", then "line N: " when the kind and the marks give a line, then the
// message.
std::string FaultText(const Fault& fault);

// "yaml: unmarshal errors:" and, for each error, a line feed, two spaces and
// the error.
std::string TypeErrorsText(const std::vector<std::string>& errors);

}  // namespace yaml
