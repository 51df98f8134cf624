// The decoding rules: root and item shapes, the duplicate-key check, fields
// matched by key, merge keys, aliases with their ratio rule, and the
// collection of type errors. Merges are followed with an explicit stack of
// frames, since chains of merged aliases can be as long as the text.
#include "yaml/decoder.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "text/quote.h"
#include "yaml/fault.h"
#include "yaml/node_tree.h"
#include "yaml/parser.h"
#include "yaml/resolve.h"

namespace yaml {

namespace {

constexpr size_t kMaxFields = 64;

// The alias ratio rule: checked once there are more than this many alias
// decodings and decodings in all.
constexpr size_t kRatioMinAliases = 100;
constexpr size_t kRatioMinDecodings = 1000;

// Without aliases, what decoding produces is no bigger than the text (the
// duplicate-key report aside, which grows with the square of a mapping's
// keys). Texts copied through aliases, and type errors, may reach this much
// before copying stops with the aliasing fault and further type errors are
// left out.
constexpr size_t kOutputAllowance = size_t(4) << 20;
constexpr size_t kOutputPerInputByte = 16;

// Mappings with at most this many keys compare every pair directly.
constexpr size_t kFewKeys = 8;

constexpr char kExcessiveAliasing[] = "document contains excessive aliasing";

double AllowedAliasRatio(size_t decodings) {
  constexpr double kHigh = 0.99, kLow = 0.10;
  constexpr double kFrom = 400000, kTo = 4000000;
  if (decodings <= kFrom) return kHigh;
  if (decodings >= kTo) return kLow;
  return kHigh - (kHigh - kLow) * (double(decodings) - kFrom) / (kTo - kFrom);
}

enum class Outcome { kText, kNull, kMismatch };

class Decoder {
 public:
  Decoder(Tree& tree, const RecordShape& shape, size_t input_size)
      : tree_(tree),
        nodes_(tree.nodes),
        root_(tree.root),
        shape_(shape),
        budget_(kOutputAllowance + kOutputPerInputByte * input_size),
        active_(tree.nodes.size(), false),
        unique_state_(tree.nodes.size(), kUnknown) {}

  base::Error Run(std::vector<yaml::Record>& records) {
    if (root_ == kNoNode) return {};
    if (!Root()) return base::Error::New(FaultText(fault_));
    if (!errors_.empty()) return base::Error::New(TypeErrorsText(errors_));
    records.insert(records.end(), std::make_move_iterator(records_.begin()),
                   std::make_move_iterator(records_.end()));
    return {};
  }

 private:
  enum : uint8_t { kUnknown, kUniqueKeys, kDuplicateKeys };

  // One mapping being decoded into the current record.
  struct Frame {
    size_t map;
    size_t entered;                // the alias it was reached through, or kNoNode
    size_t merge = kNoNode;        // the merge key's value
    size_t merge_entry = kNoNode;  // the next entry of a merge sequence
    uint64_t done = 0;             // fields set by this mapping's own keys
    bool keys_done = false;
    bool owns_noted = false;
  };

  bool Stop(std::string message) {
    fault_ = DecodingFault(std::move(message));
    return false;
  }

  // ---- visits

  bool Count() {
    ++decodings_;
    if (alias_depth_ > 0) ++alias_decodings_;
    if (alias_decodings_ > kRatioMinAliases && decodings_ > kRatioMinDecodings &&
        double(alias_decodings_) / double(decodings_) > AllowedAliasRatio(decodings_))
      return Stop(kExcessiveAliasing);
    return true;
  }

  // Visits `n`; an alias is entered and its anchored node visited in its
  // place. `entered` gets the alias, for Leave().
  bool Enter(size_t n, size_t& resolved, size_t& entered) {
    entered = kNoNode;
    if (!Count()) return false;
    const Node& node = nodes_[n];
    if (node.kind == NodeKind::kAlias) {
      if (active_[n]) return Stop("anchor '" + node.value + "' value contains itself");
      active_[n] = true;
      ++alias_depth_;
      entered = n;
      n = node.first;
      if (!Count()) return false;
    }
    resolved = n;
    return true;
  }

  void Leave(size_t entered) {
    if (entered == kNoNode) return;
    active_[entered] = false;
    --alias_depth_;
  }

  // ---- scalars

  // The scalar's tag; explicit standard tags must fit the content.
  bool Explicit(const Node& n) const { return n.tag != 0 && tree_.tag(n) != "!"; }

  bool Resolve(const Node& n, ScalarKind& kind) {
    if (Explicit(n)) {
      const std::string& tag = tree_.tag(n);
      kind = KindOfTag(tag);
      switch (kind) {
        case ScalarKind::kNull:
        case ScalarKind::kBool:
        case ScalarKind::kInt:
        case ScalarKind::kFloat:
        case ScalarKind::kTimestamp: {
          ScalarKind got = ImpliedKind(n.value);
          if (got == ScalarKind::kTimestamp && kind != ScalarKind::kTimestamp)
            got = ScalarKind::kStr;
          if (got == kind || (kind == ScalarKind::kFloat && got == ScalarKind::kInt)) return true;
          std::string m = "cannot decode ";
          m += KindName(got);
          m += " `";
          m += n.value;
          m += "` as a ";
          m += ShortTag(tag);
          return Stop(std::move(m));
        }
        case ScalarKind::kBinary:
          if (!DecodeBase64(n.value, binary_))
            return Stop("!!binary value contains invalid base64 data");
          return true;
        default: return true;
      }
    }
    if (n.style != ScalarStyle::kPlain)
      kind = ScalarKind::kStr;
    else if (n.value == "<<")
      kind = ScalarKind::kMerge;
    else
      kind = ImpliedKind(n.value);
    return true;
  }

  bool IsMergeKey(const Node& n) const {
    if (n.kind != NodeKind::kScalar) return false;
    if (Explicit(n)) return KindOfTag(tree_.tag(n)) == ScalarKind::kMerge;
    return n.style == ScalarStyle::kPlain && n.value == "<<";
  }

  // The tag a type error shows for the node.
  std::string TagText(const Node& n, ScalarKind kind) const {
    if (Explicit(n)) return ShortTag(tree_.tag(n));
    if (n.kind == NodeKind::kSequence) return "!!seq";
    if (n.kind == NodeKind::kMapping) return "!!map";
    return std::string(KindName(kind));
  }

  // ---- type errors

  void AddError(std::string error) {
    if (error.size() > budget_ - std::min(budget_, error_bytes_)) return;
    error_bytes_ += error.size();
    errors_.push_back(std::move(error));
  }

  void TypeError(const Node& n, const std::string& tag, std::string_view target) {
    constexpr size_t kWhole = 10, kCut = 7;
    std::string e = "line " + std::to_string(n.line) + ": cannot unmarshal " + tag;
    if (tag != "!!seq" && tag != "!!map") {
      e += " `";
      if (n.value.size() <= kWhole) {
        e += n.value;
      } else {
        e.append(n.value, 0, kCut);
        e += "...";
      }
      e += '`';
    }
    e += " into ";
    e += target;
    AddError(std::move(e));
  }

  // ---- duplicate keys

  static bool SameKey(const Node& a, const Node& b) {
    return a.kind == b.kind && a.value == b.value;
  }

  std::string DuplicateLine(size_t earlier, size_t later) {
    std::string e = "line " + std::to_string(nodes_[later].line) + ": mapping key ";
    text::AppendQuoted(e, nodes_[later].value);
    e += " already defined at line ";
    e += std::to_string(nodes_[earlier].line);
    return e;
  }

  // Adds the type errors of the mapping's duplicate keys; true when it has
  // none. A mapping met again (through an alias) is not checked anew.
  bool Unique(size_t m) {
    uint8_t& state = unique_state_[m];
    if (state == kUnknown) state = FindDuplicates(m) ? kDuplicateKeys : kUniqueKeys;
    if (state == kUniqueKeys) return true;
    for (const std::string& line : duplicates_[m]) AddError(line);
    return false;
  }

  // Pairs in order of the earlier key, then of the later one. Listing stops
  // once the list could not be reported anyway.
  bool FindDuplicates(size_t m) {
    keys_.clear();
    for (size_t k = nodes_[m].first; k != kNoNode; k = nodes_[nodes_[k].next].next)
      keys_.push_back(k);
    std::vector<std::string> lines;
    size_t bytes = 0;
    ForEachDuplicatePair([&](size_t earlier, size_t later) {
      lines.push_back(DuplicateLine(earlier, later));
      bytes += lines.back().size();
      return bytes <= budget_;
    });
    if (lines.empty()) return false;
    duplicates_[m] = std::move(lines);
    return true;
  }

  // Calls `pair(earlier, later)` for the equal keys among keys_, in order,
  // until it returns false.
  template <typename Pair>
  void ForEachDuplicatePair(Pair pair) {
    const size_t n = keys_.size();
    auto same = [&](size_t a, size_t b) { return SameKey(nodes_[keys_[a]], nodes_[keys_[b]]); };
    if (n <= kFewKeys) {
      for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
          if (same(i, j) && !pair(keys_[i], keys_[j])) return;
      return;
    }
    // Equal keys become neighbours, each group in the keys' order.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Node& x = nodes_[keys_[a]];
      const Node& y = nodes_[keys_[b]];
      return x.kind != y.kind ? x.kind < y.kind : x.value < y.value;
    });
    std::vector<size_t> rank(n);
    for (size_t p = 0; p < n; ++p) rank[order[p]] = p;
    for (size_t i = 0; i < n; ++i)
      for (size_t q = rank[i] + 1; q < n && same(order[q], i); ++q)
        if (!pair(keys_[i], keys_[order[q]])) return;
  }

  // ---- decoding

  int FieldIndex(std::string_view key) const {
    for (size_t i = 0; i < shape_.keys.size(); ++i)
      if (shape_.keys[i] == key) return static_cast<int>(i);
    return -1;
  }

  // Decodes `n` where a text is expected. The text points into the tree or
  // into binary_, valid until the next scalar is resolved; `owner` gets the
  // node whose content it is, or kNoNode.
  bool Text(size_t n, Outcome& outcome, std::string_view& text, size_t* owner = nullptr) {
    size_t x, entered;
    if (!Enter(n, x, entered)) return false;
    const Node& node = nodes_[x];
    if (owner) *owner = kNoNode;
    if (node.kind == NodeKind::kScalar) {
      ScalarKind kind;
      if (!Resolve(node, kind)) return false;
      if (kind == ScalarKind::kNull) {
        outcome = Outcome::kNull;
      } else if (kind == ScalarKind::kBinary) {
        outcome = Outcome::kText;
        text = binary_;
      } else {
        outcome = Outcome::kText;
        text = node.value;
        if (owner) *owner = x;
      }
    } else {
      outcome = Outcome::kMismatch;
      if (node.kind == NodeKind::kSequence || Unique(x))
        TypeError(node, TagText(node, ScalarKind::kStr), shape_.text_type);
    }
    Leave(entered);
    return true;
  }

  // Fills a field; the content of a node that no alias can reach is taken
  // rather than copied, since nothing visits it again.
  bool Assign(std::string& cell, std::string_view value, size_t owner) {
    text_bytes_ += value.size();
    if (text_bytes_ > budget_) return Stop(kExcessiveAliasing);
    if (owner != kNoNode && !nodes_[owner].shared)
      cell = std::move(nodes_[owner].value);
    else
      cell.assign(value);
    return true;
  }

  bool Root() {
    size_t x, entered;
    if (!Enter(root_, x, entered)) return false;
    const Node& node = nodes_[x];
    switch (node.kind) {
      case NodeKind::kScalar: {
        ScalarKind kind;
        if (!Resolve(node, kind)) return false;
        if (kind != ScalarKind::kNull) TypeError(node, TagText(node, kind), shape_.list_type);
        break;
      }
      case NodeKind::kMapping:
        if (Unique(x)) TypeError(node, TagText(node, ScalarKind::kStr), shape_.list_type);
        break;
      default: {
        size_t items = 0;
        for (size_t item = node.first; item != kNoNode; item = nodes_[item].next) ++items;
        records_.reserve(items);
        for (size_t item = node.first; item != kNoNode; item = nodes_[item].next)
          if (!Item(item)) return false;
        break;
      }
    }
    Leave(entered);
    return true;
  }

  bool Item(size_t n) {
    size_t x, entered;
    if (!Enter(n, x, entered)) return false;
    const Node& node = nodes_[x];
    switch (node.kind) {
      case NodeKind::kScalar: {
        ScalarKind kind;
        if (!Resolve(node, kind)) return false;
        if (kind != ScalarKind::kNull) TypeError(node, TagText(node, kind), shape_.record_type);
        break;
      }
      case NodeKind::kSequence:
        TypeError(node, TagText(node, ScalarKind::kStr), shape_.record_type);
        break;
      default: {
        record_.assign(shape_.keys.size(), std::string());
        bool keep;
        if (!Record(x, keep)) return false;
        if (keep) records_.push_back(std::move(record_));
        break;
      }
    }
    Leave(entered);
    return true;
  }

  // Fills record_ from the mapping `m` and the mappings it merges. `keep` is
  // false when `m` itself has duplicate keys.
  bool Record(size_t m, bool& keep) {
    keep = Unique(m);
    if (!keep) return true;
    frames_.clear();
    frames_.push_back(Frame{m, kNoNode});
    while (!frames_.empty()) {
      const size_t top = frames_.size() - 1;
      if (!frames_[top].keys_done) {
        if (!Keys(frames_[top])) return false;
        frames_[top].keys_done = true;
        if (size_t value = frames_[top].merge; value != kNoNode) {
          // Keys of the mapping itself win over merged ones; the first
          // merged mapping that gives a key wins over later ones.
          if (!noted_active_) {
            if (!NoteKeys(frames_[top].map)) return false;
            noted_active_ = true;
            frames_[top].owns_noted = true;
          }
          if (nodes_[value].kind == NodeKind::kSequence) {
            frames_[top].merge_entry = nodes_[value].first;
          } else {
            if (!Merge(value)) return false;
            continue;
          }
        }
      }
      if (size_t entry = frames_[top].merge_entry; entry != kNoNode) {
        frames_[top].merge_entry = nodes_[entry].next;
        if (!Merge(entry)) return false;
        continue;
      }
      if (frames_[top].owns_noted) {
        noted_active_ = false;
        noted_ = 0;
      }
      Leave(frames_[top].entered);
      frames_.pop_back();
    }
    return true;
  }

  // The keys of one mapping, in order; the merge key is set aside.
  bool Keys(Frame& f) {
    for (size_t k = nodes_[f.map].first; k != kNoNode;) {
      const size_t value = nodes_[k].next;
      const size_t after = nodes_[value].next;
      if (IsMergeKey(nodes_[k])) {
        f.merge = value;
        k = after;
        continue;
      }
      Outcome outcome;
      std::string_view key;
      if (!Text(k, outcome, key)) return false;
      int field = outcome == Outcome::kText ? FieldIndex(key) : -1;
      if (field >= 0) {
        const uint64_t bit = uint64_t(1) << field;
        bool merged_over = false;
        if (noted_active_) {
          merged_over = (noted_ & bit) != 0;
          noted_ |= bit;
        }
        if (merged_over) {
          // An earlier mapping gave this key.
        } else if (f.done & bit) {
          std::string e = "line " + std::to_string(nodes_[k].line) + ": field ";
          e += key;
          e += " already set in type ";
          e += shape_.record_type;
          AddError(std::move(e));
        } else {
          f.done |= bit;
          Outcome got;
          std::string_view text;
          size_t owner;
          if (!Text(value, got, text, &owner)) return false;
          if (got == Outcome::kText && !Assign(record_[size_t(field)], text, owner)) return false;
        }
      }
      k = after;
    }
    return true;
  }

  // Notes the fields that the mapping's own keys name, before merging.
  bool NoteKeys(size_t m) {
    for (size_t k = nodes_[m].first; k != kNoNode; k = nodes_[nodes_[k].next].next) {
      size_t x, entered;
      if (!Enter(k, x, entered)) return false;
      const Node& node = nodes_[x];
      if (node.kind == NodeKind::kScalar) {
        ScalarKind kind;
        if (!Resolve(node, kind)) return false;
        if (kind != ScalarKind::kNull) {
          int field = FieldIndex(kind == ScalarKind::kBinary ? std::string_view(binary_)
                                                             : std::string_view(node.value));
          if (field >= 0) noted_ |= uint64_t(1) << field;
        }
      }
      Leave(entered);
    }
    return true;
  }

  // One merged value: it must be a mapping or an alias of one. Its frame is
  // pushed unless it has duplicate keys.
  bool Merge(size_t v) {
    const Node& node = nodes_[v];
    bool mapping = node.kind == NodeKind::kMapping ||
                   (node.kind == NodeKind::kAlias && nodes_[node.first].kind == NodeKind::kMapping);
    if (!mapping) return Stop("map merge requires map or sequence of maps as the value");
    size_t x, entered;
    if (!Enter(v, x, entered)) return false;
    if (!Unique(x)) {
      Leave(entered);
      return true;
    }
    frames_.push_back(Frame{x, entered});
    return true;
  }

  const Tree& tree_;
  NodeStore& nodes_;
  const size_t root_;
  const RecordShape& shape_;
  const size_t budget_;

  Fault fault_;
  std::vector<std::string> errors_;
  size_t error_bytes_ = 0;
  size_t text_bytes_ = 0;

  size_t decodings_ = 0;
  size_t alias_decodings_ = 0;
  size_t alias_depth_ = 0;
  std::vector<bool> active_;  // aliases being decoded through

  std::vector<uint8_t> unique_state_;
  std::unordered_map<size_t, std::vector<std::string>> duplicates_;
  std::vector<size_t> keys_;

  std::vector<yaml::Record> records_;
  yaml::Record record_;
  std::vector<Frame> frames_;
  bool noted_active_ = false;
  uint64_t noted_ = 0;  // fields given while merging
  std::string binary_;
};

}  // namespace

base::Error DecodeRecords(std::string_view bytes, const RecordShape& shape,
                          std::vector<Record>& records) {
  if (shape.keys.size() > kMaxFields)
    return base::Error::New("record shape with more than 64 fields");
  Tree tree;
  Fault fault;
  if (!ReadFirstDocument(bytes, tree, fault)) return base::Error::New(FaultText(fault));
  return Decoder(tree, shape, bytes.size()).Run(records);
}

}  // namespace yaml
