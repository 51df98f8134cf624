// What a scalar stands for: the standard tags, the tag that a plain
// scalar's content implies, and the base64 of binary scalars.
#pragma once

#include <string>
#include <string_view>

namespace yaml {

enum class ScalarKind { kNull, kBool, kInt, kFloat, kTimestamp, kStr, kBinary, kMerge, kOther };

// The tag implied by the content of a plain scalar without explicit tag
// (never kBinary, kMerge or kOther).
ScalarKind ImpliedKind(std::string_view content);

// The standard tag that a full tag names, or kOther.
ScalarKind KindOfTag(std::string_view tag);

// The short form of a standard tag ("!!int"); other tags stay as they are.
std::string ShortTag(std::string_view tag);
std::string_view KindName(ScalarKind kind);  // "!!null", "!!bool", ...

// Standard base64 with padding; line breaks are skipped. False when the
// content is no valid base64.
bool DecodeBase64(std::string_view content, std::string& out);

}  // namespace yaml
