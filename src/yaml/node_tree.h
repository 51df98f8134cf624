// The first document of a link file as a tree of nodes. Nodes live in one
// flat store and point at each other by index, so that neither building nor
// freeing a tree 10000 levels deep recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "yaml/scanner.h"

namespace yaml {

inline constexpr size_t kNoNode = SIZE_MAX;

enum class NodeKind : uint8_t { kScalar, kSequence, kMapping, kAlias };

struct Node {
  Node() {}  // sets the members instead of clearing all bytes first

  std::string value;       // a scalar's content; an alias's anchor name
  size_t first = kNoNode;  // a collection's first child; an alias's anchored node
  size_t next = kNoNode;   // the next sibling (a mapping's children alternate key, value)
  size_t line = 0;         // where the node starts, counted from 1
  uint32_t tag = 0;        // index into Tree::tags; 0 for none
  NodeKind kind = NodeKind::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;
  // Anchored, or inside an anchored node: aliases may reach it again, so
  // its content must stay; the content of other nodes may be taken.
  bool shared = false;
};

// Nodes by index, in chunks of fixed size: a growing tree is never copied,
// and its memory comes in pieces small enough for the heap to reuse.
class NodeStore {
 public:
  Node& operator[](size_t i) { return chunks_[i >> kShift][i & kMask]; }
  const Node& operator[](size_t i) const { return chunks_[i >> kShift][i & kMask]; }
  size_t size() const { return size_; }
  Node& Add() {
    if ((size_ & kMask) == 0) chunks_.push_back(std::make_unique<Node[]>(kChunk));
    return (*this)[size_++];
  }

 private:
  static constexpr size_t kShift = 10;
  static constexpr size_t kChunk = size_t(1) << kShift;
  static constexpr size_t kMask = kChunk - 1;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t size_ = 0;
};

struct Tree {
  NodeStore nodes;
  // Explicit tags, with their handles resolved, each once; tags[0] is empty.
  std::vector<std::string> tags{std::string()};
  size_t root = kNoNode;  // kNoNode: the text holds no document

  const std::string& tag(const Node& n) const { return tags[n.tag]; }
};

}  // namespace yaml
