// The decode error's text. Scanning faults name the line of the construct
// (counted from 1), structure faults the number of lines before it; either
// falls back to the position where reading stopped, and a position on the
// first line gives no line part at all.
#include "yaml/fault.h"

namespace yaml {

namespace {

constexpr char kPrefix[] = "yaml: ";
constexpr char kTypeErrorsHead[] = "yaml: unmarshal errors:";
constexpr char kTypeErrorLead[] = "\n  ";

// The line number to show, or 0 for none.
size_t ShownLine(const Fault& f) {
  size_t offset;
  switch (f.kind) {
    case FaultKind::kScanning: offset = 1; break;
    case FaultKind::kStructure: offset = 0; break;
    default: return 0;
  }
  if (f.has_context && f.context.line > 0) return f.context.line + offset;
  if (f.problem.line > 0) return f.problem.line + offset;
  return 0;
}

}  // namespace

Fault DecodingFault(std::string message) {
  Fault f;
  f.kind = FaultKind::kDecoding;
  f.message = std::move(message);
  return f;
}

std::string FaultText(const Fault& fault) {
  std::string out = kPrefix;
  if (size_t line = ShownLine(fault)) {
    out += "line ";
    out += std::to_string(line);
    out += ": ";
  }
  out += fault.message;
  return out;
}

std::string TypeErrorsText(const std::vector<std::string>& errors) {
  size_t size = sizeof kTypeErrorsHead;
  for (const std::string& e : errors) size += e.size() + 3;
  std::string out;
  out.reserve(size);
  out = kTypeErrorsHead;
  for (const std::string& e : errors) {
    out += kTypeErrorLead;
    out += e;
  }
  return out;
}

}  // namespace yaml
