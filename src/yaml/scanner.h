// The second layer of reading: characters become tokens, each with the marks
// where it starts and ends. The scanner keeps the indentation stack (which
// turns indentation into block start and end tokens) and the simple-key stack
// (which finds out, once a ':' comes, that an earlier token began a key).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "yaml/fault.h"
#include "yaml/reader.h"

namespace yaml {

enum class TokenKind : uint8_t {
  kStreamStart,
  kStreamEnd,
  kVersionDirective,  // major, minor
  kTagDirective,      // value: handle, suffix: prefix
  kDocumentStart,
  kDocumentEnd,
  kBlockSequenceStart,
  kBlockMappingStart,
  kBlockEnd,
  kFlowSequenceStart,
  kFlowSequenceEnd,
  kFlowMappingStart,
  kFlowMappingEnd,
  kBlockEntry,
  kFlowEntry,
  kKey,
  kValue,
  kAlias,   // value: name
  kAnchor,  // value: name
  kTag,     // value: handle, suffix: suffix
  kScalar,  // value: content, style
};

enum class ScalarStyle : uint8_t { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

struct Token {
  // User-provided, so that making one sets its members rather than clearing
  // all its bytes first (a measurable cost at a million tokens).
  Token() {}

  TokenKind kind = TokenKind::kStreamStart;
  ScalarStyle style = ScalarStyle::kPlain;
  Mark start;
  Mark end;
  std::string value;
  std::string suffix;
  int major = 0;
  int minor = 0;
};

class Scanner {
 public:
  explicit Scanner(const Text& text);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The next token, or nullptr once a fault has stopped scanning. The token
  // stays valid until Skip(); its strings may be moved out.
  Token* Peek();
  void Skip();
  const Fault& fault() const;

  // A fault found above the scanner (in the grammar or the tree) gives way
  // to a character fault that reading has already come up to.
  Fault Outranked(Fault later) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace yaml
