// The grammar as a state machine with an explicit stack of states, so that
// nesting costs heap rather than call stack, and the composition of its
// events into the tree of the first document.
#include "yaml/parser.h"

#include <unordered_map>
#include <vector>

#include "yaml/reader.h"
#include "yaml/scanner.h"

namespace yaml {

namespace {

constexpr char kStandardPrefix[] = "tag:yaml.org,2002:";

enum class EventKind : uint8_t {
  kStreamStart,
  kStreamEnd,
  kDocumentStart,
  kDocumentEnd,
  kAlias,
  kScalar,
  kSequenceStart,
  kSequenceEnd,
  kMappingStart,
  kMappingEnd,
};

struct Event {
  EventKind kind = EventKind::kStreamStart;
  ScalarStyle style = ScalarStyle::kPlain;
  Mark start;
  std::string anchor;  // for an alias: the name it refers to
  std::string tag;
  std::string value;
};

enum class State : uint8_t {
  kStreamStart,
  kImplicitDocumentStart,
  kDocumentStart,
  kDocumentContent,
  kDocumentEnd,
  kBlockNode,
  kBlockNodeOrIndentlessSequence,
  kFlowNode,
  kBlockSequenceFirstEntry,
  kBlockSequenceEntry,
  kIndentlessSequenceEntry,
  kBlockMappingFirstKey,
  kBlockMappingKey,
  kBlockMappingValue,
  kFlowSequenceFirstEntry,
  kFlowSequenceEntry,
  kFlowSequenceEntryMappingKey,
  kFlowSequenceEntryMappingValue,
  kFlowSequenceEntryMappingEnd,
  kFlowMappingFirstKey,
  kFlowMappingKey,
  kFlowMappingValue,
  kFlowMappingEmptyValue,
  kEnd,
};

class Parser {
 public:
  explicit Parser(Scanner& scanner) : scanner_(scanner) {}

  // The next event; false once a fault has stopped parsing.
  bool Next(Event& e) {
    // Dispatches on the current state. Each handler that succeeds produces one event and sets
    // state_, or pops states_, for the following call.
    switch (state_) {
      case State::kStreamStart: return StreamStart(e);
      case State::kImplicitDocumentStart: return DocumentStart(e, true);
      case State::kDocumentStart: return DocumentStart(e, false);
      case State::kDocumentContent: return DocumentContent(e);
      case State::kDocumentEnd: return DocumentEnd(e);
      case State::kBlockNode: return Node(e, true, false);
      case State::kBlockNodeOrIndentlessSequence: return Node(e, true, true);
      case State::kFlowNode: return Node(e, false, false);
      case State::kBlockSequenceFirstEntry: return BlockSequenceEntry(e, true);
      case State::kBlockSequenceEntry: return BlockSequenceEntry(e, false);
      case State::kIndentlessSequenceEntry: return IndentlessSequenceEntry(e);
      case State::kBlockMappingFirstKey: return BlockMappingKey(e, true);
      case State::kBlockMappingKey: return BlockMappingKey(e, false);
      case State::kBlockMappingValue: return BlockMappingValue(e);
      case State::kFlowSequenceFirstEntry: return FlowSequenceEntry(e, true);
      case State::kFlowSequenceEntry: return FlowSequenceEntry(e, false);
      case State::kFlowSequenceEntryMappingKey: return FlowSequenceEntryMappingKey(e);
      case State::kFlowSequenceEntryMappingValue: return FlowSequenceEntryMappingValue(e);
      case State::kFlowSequenceEntryMappingEnd: return FlowSequenceEntryMappingEnd(e);
      case State::kFlowMappingFirstKey: return FlowMappingKey(e, true);
      case State::kFlowMappingKey: return FlowMappingKey(e, false);
      case State::kFlowMappingValue: return FlowMappingValue(e, false);
      case State::kFlowMappingEmptyValue: return FlowMappingValue(e, true);
      case State::kEnd: break;
    }
    // Once the stream has ended, every further call reports the stream end again without touching
    // the scanner.
    e.kind = EventKind::kStreamEnd;
    return true;
  }

  const Fault& fault() const { return fault_; }

 private:
  // A null token means the scanner stopped on a fault. It is copied here so that fault() can
  // report it after Next returns false.
  Token* Peek() {
    Token* t = scanner_.Peek();
    if (!t) fault_ = scanner_.fault();
    return t;
  }

  // Builds a structure fault from an optional context mark (the start of the enclosing node or
  // collection) and the mark of the offending token; the result of scanner_.Outranked is what is
  // kept. It returns false so that handlers can return it directly.
  bool Structure(const Mark* context, const Mark& problem, const char* message) {
    Fault f;
    f.kind = FaultKind::kStructure;
    f.message = message;
    f.has_context = context != nullptr;
    if (context) f.context = *context;
    f.problem = problem;
    fault_ = scanner_.Outranked(std::move(f));
    return false;
  }

  // A fault of the directives before a document, which names no line.
  bool DirectivesFault(const char* message) {
    // Unlike Structure, no marks are set; the fault still goes through scanner_.Outranked.
    Fault f;
    f.kind = FaultKind::kDirectives;
    f.message = message;
    fault_ = scanner_.Outranked(std::move(f));
    return false;
  }

  // Returns the state saved by the most recent push: the step that resumes once the node now
  // finished is complete.
  State Pop() {
    State s = states_.back();
    states_.pop_back();
    return s;
  }

  // Resets the strings a previous event left in the reused Event; style is left as it was, so only
  // events that carry a style set it.
  static void Simple(Event& e, EventKind kind, const Mark& at) {
    e.kind = kind;
    e.start = at;
    e.anchor.clear();
    e.tag.clear();
    e.value.clear();
  }

  // An empty plain scalar stands for an omitted node, such as the value after a ':' with nothing
  // following; it is placed at the given mark.
  bool EmptyScalar(Event& e, const Mark& at) {
    Simple(e, EventKind::kScalar, at);
    e.style = ScalarStyle::kPlain;
    return true;
  }

  static bool Is(const Token* t, TokenKind a) { return t->kind == a; }
  // Is(t, a, b, c) is true when t's kind equals any listed kind, so callers can test a set of
  // tokens in one call.
  template <typename... More>
  static bool Is(const Token* t, TokenKind a, More... more) {
    return t->kind == a || Is(t, more...);
  }

  // After the indicator `Peek()` stands on: the node that follows it, or an
  // empty scalar when the next token is one of `none`; then `next` reads on.
  template <typename... Kinds>
  bool NodeAfterIndicator(Event& e, State next, bool indentless, Kinds... none) {
    // The empty scalar, if one is needed, sits at the end of the indicator rather than at the next
    // token.
    Mark m = Peek()->end;
    scanner_.Skip();
    Token* t = Peek();
    if (!t) return false;
    if (!Is(t, none...)) {
      // The resume state is pushed before the node is parsed, so that Node's Pop for a scalar or
      // alias, or the collection's later Close, returns here.
      states_.push_back(next);
      return Node(e, true, indentless);
    }
    state_ = next;
    return EmptyScalar(e, m);
  }

  // stream ::= STREAM-START implicit_document? explicit_document* STREAM-END
  bool StreamStart(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    Simple(e, EventKind::kStreamStart, t->start);
    // The next call looks for a document, which may start without '---'.
    state_ = State::kImplicitDocumentStart;
    scanner_.Skip();
    return true;
  }

  // implicit_document ::= block_node DOCUMENT-END*
  // explicit_document ::= DIRECTIVE* DOCUMENT-START block_node? DOCUMENT-END*
  bool DocumentStart(Event& e, bool implicit) {
    Token* t = Peek();
    if (!t) return false;
    if (!implicit) {
      // Stray '...' markers are skipped only on the way to an explicit document.
      while (Is(t, TokenKind::kDocumentEnd)) {
        scanner_.Skip();
        if (!(t = Peek())) return false;
      }
    }
    // Any token other than a directive, '---' or the stream end starts a document with no '---'
    // marker, as when the file opens with 'a: 1'.
    if (implicit && !Is(t, TokenKind::kVersionDirective, TokenKind::kTagDirective,
                        TokenKind::kDocumentStart, TokenKind::kStreamEnd)) {
      Mark start = t->start;
      // Directives runs even though none are present, so that the handles are cleared and the two
      // standard ones installed for this document.
      if (!Directives()) return false;
      // kDocumentEnd is pushed so that completing the root node returns to it.
      states_.push_back(State::kDocumentEnd);
      state_ = State::kBlockNode;
      Simple(e, EventKind::kDocumentStart, start);
      return true;
    }
    // An empty stream, or the end after a document, gives the stream end; state kEnd makes every
    // later call repeat it.
    if (Is(t, TokenKind::kStreamEnd)) {
      Simple(e, EventKind::kStreamEnd, t->start);
      state_ = State::kEnd;
      scanner_.Skip();
      return true;
    }
    Mark start = t->start;
    if (!Directives()) return false;
    if (!(t = Peek())) return false;
    // Directives must be followed by '---'. Content after a '%TAG' line without '---' ends here
    // with a directives fault.
    if (!Is(t, TokenKind::kDocumentStart))
      return DirectivesFault("did not find expected <document start>");
    states_.push_back(State::kDocumentEnd);
    // Unlike the implicit path, the content may be missing, so DocumentContent chooses between a
    // node and an empty scalar.
    state_ = State::kDocumentContent;
    Simple(e, EventKind::kDocumentStart, start);
    scanner_.Skip();
    return true;
  }

  // The directives before a document; the two standard handles are always
  // known.
  bool Directives() {
    bool version_seen = false;
    // Clearing keeps one document's %TAG handles from carrying over into the next.
    handles_.clear();
    for (;;) {
      Token* t = Peek();
      if (!t) return false;
      if (Is(t, TokenKind::kVersionDirective)) {
        // At most one %YAML directive per document, and only version 1.1 exactly; any other
        // version is rejected.
        if (version_seen) return DirectivesFault("found duplicate %YAML directive");
        if (t->major != 1 || t->minor != 1)
          return DirectivesFault("found incompatible YAML document");
        version_seen = true;
      } else if (Is(t, TokenKind::kTagDirective)) {
        // emplace fails when the handle already exists, so each handle may be declared only once
        // per document.
        if (!handles_.emplace(t->value, t->suffix).second)
          return DirectivesFault("found duplicate %TAG directive");
      } else {
        break;
      }
      scanner_.Skip();
    }
    // emplace leaves a %TAG definition of '!' or '!!' in place, so the defaults fill only handles
    // the document did not declare.
    handles_.emplace("!", "!");
    handles_.emplace("!!", kStandardPrefix);
    return true;
  }

  bool DocumentContent(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    // Right after '---', a directive, another document marker or the stream end means an empty
    // document. Its root is an empty scalar, and the popped state is kDocumentEnd.
    if (Is(t, TokenKind::kVersionDirective, TokenKind::kTagDirective, TokenKind::kDocumentStart,
           TokenKind::kDocumentEnd, TokenKind::kStreamEnd)) {
      state_ = Pop();
      return EmptyScalar(e, t->start);
    }
    return Node(e, true, false);
  }

  bool DocumentEnd(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    // The document end event is produced whether or not a '...' token is there; only a token that
    // is present is consumed.
    Simple(e, EventKind::kDocumentEnd, t->start);
    if (Is(t, TokenKind::kDocumentEnd)) scanner_.Skip();
    state_ = State::kDocumentStart;
    return true;
  }

  // block_node ::= ALIAS | properties block_content? | block_content
  // flow_node  ::= ALIAS | properties flow_content? | flow_content
  // properties ::= TAG ANCHOR? | ANCHOR TAG?
  bool Node(Event& e, bool block, bool indentless_sequence) {
    Token* t = Peek();
    if (!t) return false;
    // An alias is complete in itself: the anchor name is moved out of the token and the saved
    // state resumes.
    if (Is(t, TokenKind::kAlias)) {
      Simple(e, EventKind::kAlias, t->start);
      e.anchor = std::move(t->value);
      state_ = Pop();
      scanner_.Skip();
      return true;
    }
    Mark start = t->start, tag_mark;
    std::string anchor, handle, suffix;
    bool tagged = false;
    auto take_anchor = [&] {
      anchor = std::move(t->value);
      scanner_.Skip();
      return (t = Peek()) != nullptr;
    };
    auto take_tag = [&] {
      tagged = true;
      tag_mark = t->start;
      handle = std::move(t->value);
      suffix = std::move(t->suffix);
      scanner_.Skip();
      return (t = Peek()) != nullptr;
    };
    // An anchor and a tag may come in either order, each taken at most once here.
    if (Is(t, TokenKind::kAnchor)) {
      if (!take_anchor()) return false;
      if (Is(t, TokenKind::kTag) && !take_tag()) return false;
    } else if (Is(t, TokenKind::kTag)) {
      if (!take_tag()) return false;
      if (Is(t, TokenKind::kAnchor) && !take_anchor()) return false;
    }
    std::string tag;
    if (tagged) {
      // An empty handle means the suffix already holds the whole tag. Otherwise the handle is
      // looked up: '!!' with suffix 'int' gives kStandardPrefix followed by 'int'.
      if (handle.empty()) {
        tag = std::move(suffix);
      } else {
        auto it = handles_.find(handle);
        // A handle that is neither declared by %TAG nor one of the two defaults is a structure
        // fault, placed at the tag with the node's start as context.
        if (it == handles_.end()) return Structure(&start, tag_mark, "found undefined tag handle");
        tag = it->second + suffix;
      }
    }
    // begin fills a node's start event with its properties. For a collection, `next` is its
    // first-entry state, and the resume state stays on the stack until Close pops it.
    auto begin = [&](EventKind kind, State next) {
      Simple(e, kind, start);
      e.anchor = std::move(anchor);
      e.tag = std::move(tag);
      state_ = next;
      return true;
    };
    // Only in states that allow an indentless sequence does a BLOCK-ENTRY here start one. That
    // sequence has no start token of its own, so nothing is consumed.
    if (indentless_sequence && Is(t, TokenKind::kBlockEntry))
      return begin(EventKind::kSequenceStart, State::kIndentlessSequenceEntry);
    if (Is(t, TokenKind::kScalar)) {
      // A scalar finishes the node at once, so its resume state is popped as the event is filled.
      begin(EventKind::kScalar, Pop());
      e.value = std::move(t->value);
      e.style = t->style;
      scanner_.Skip();
      return true;
    }
    if (Is(t, TokenKind::kFlowSequenceStart))
      return begin(EventKind::kSequenceStart, State::kFlowSequenceFirstEntry);
    if (Is(t, TokenKind::kFlowMappingStart))
      return begin(EventKind::kMappingStart, State::kFlowMappingFirstKey);
    // Block collections are accepted only in block context; inside brackets only flow content may
    // appear.
    if (block && Is(t, TokenKind::kBlockSequenceStart))
      return begin(EventKind::kSequenceStart, State::kBlockSequenceFirstEntry);
    if (block && Is(t, TokenKind::kBlockMappingStart))
      return begin(EventKind::kMappingStart, State::kBlockMappingFirstKey);
    // An anchor or tag with no content after it still makes a node: an empty plain scalar that
    // keeps those properties.
    if (!anchor.empty() || tagged) {
      // Properties alone: an empty scalar.
      begin(EventKind::kScalar, Pop());
      e.style = ScalarStyle::kPlain;
      return true;
    }
    return Structure(&start, t->start, "did not find expected node content");
  }

  // Takes the collection's start token and notes where it began.
  bool Open() {
    // The mark becomes the context of a later missing ',', '-' or key fault. marks_ grows and
    // shrinks with the collections that use Open and Close.
    Token* t = Peek();
    if (!t) return false;
    marks_.push_back(t->start);
    scanner_.Skip();
    return true;
  }

  // Undoes Open: pops the resume state and the collection's mark, then consumes the end token.
  bool Close(Event& e, EventKind kind, const Token* t) {
    Simple(e, kind, t->start);
    state_ = Pop();
    marks_.pop_back();
    scanner_.Skip();
    return true;
  }

  // block_sequence ::= BLOCK-SEQUENCE-START (BLOCK-ENTRY block_node?)* BLOCK-END
  bool BlockSequenceEntry(Event& e, bool first) {
    if (first && !Open()) return false;
    Token* t = Peek();
    if (!t) return false;
    // A '-' followed directly by another '-' or the block end is an empty entry.
    if (Is(t, TokenKind::kBlockEntry))
      return NodeAfterIndicator(e, State::kBlockSequenceEntry, false, TokenKind::kBlockEntry,
                                TokenKind::kBlockEnd);
    if (Is(t, TokenKind::kBlockEnd)) return Close(e, EventKind::kSequenceEnd, t);
    return Structure(&marks_.back(), t->start, "did not find expected '-' indicator");
  }

  // indentless_sequence ::= (BLOCK-ENTRY block_node?)+
  bool IndentlessSequenceEntry(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    // Entries also end at a key, a value or the block end, since the enclosing mapping carries on
    // there.
    if (Is(t, TokenKind::kBlockEntry))
      return NodeAfterIndicator(e, State::kIndentlessSequenceEntry, false, TokenKind::kBlockEntry,
                                TokenKind::kKey, TokenKind::kValue, TokenKind::kBlockEnd);
    // Anything but '-' ends the sequence without consuming the token, which the enclosing mapping
    // reads next. There was no Open, so marks_ is left as it is.
    Simple(e, EventKind::kSequenceEnd, t->start);
    state_ = Pop();
    return true;
  }

  // block_mapping ::= BLOCK-MAPPING-START
  //                   ((KEY block_node_or_indentless_sequence?)?
  //                    (VALUE block_node_or_indentless_sequence?)?)* BLOCK-END
  bool BlockMappingKey(Event& e, bool first) {
    if (first && !Open()) return false;
    Token* t = Peek();
    if (!t) return false;
    // The key's node follows the KEY token; a key followed at once by another key, ':' or the
    // block end is an empty scalar.
    if (Is(t, TokenKind::kKey))
      return NodeAfterIndicator(e, State::kBlockMappingValue, true, TokenKind::kKey,
                                TokenKind::kValue, TokenKind::kBlockEnd);
    if (Is(t, TokenKind::kBlockEnd)) return Close(e, EventKind::kMappingEnd, t);
    return Structure(&marks_.back(), t->start, "did not find expected key");
  }

  bool BlockMappingValue(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    if (Is(t, TokenKind::kValue))
      return NodeAfterIndicator(e, State::kBlockMappingKey, true, TokenKind::kKey,
                                TokenKind::kValue, TokenKind::kBlockEnd);
    // A key with no ':' gets an empty scalar as its value, and the next key is read.
    state_ = State::kBlockMappingKey;
    return EmptyScalar(e, t->start);
  }

  // flow_sequence ::= FLOW-SEQUENCE-START
  //                   (flow_sequence_entry FLOW-ENTRY)* flow_sequence_entry?
  //                   FLOW-SEQUENCE-END
  // flow_sequence_entry ::= flow_node | KEY flow_node? (VALUE flow_node?)?
  bool FlowSequenceEntry(Event& e, bool first) {
    if (first && !Open()) return false;
    Token* t = Peek();
    if (!t) return false;
    if (!Is(t, TokenKind::kFlowSequenceEnd)) {
      if (!first) {
        if (!Is(t, TokenKind::kFlowEntry))
          return Structure(&marks_.back(), t->start, "did not find expected ',' or ']'");
        scanner_.Skip();
        if (!(t = Peek())) return false;
      }
      // In '[a: 1]' the pair becomes a one-pair mapping inside the sequence. The KEY token is
      // consumed, and the pair's key is read next.
      if (Is(t, TokenKind::kKey)) {
        // A single pair inside a sequence: a mapping of its own.
        Simple(e, EventKind::kMappingStart, t->start);
        state_ = State::kFlowSequenceEntryMappingKey;
        scanner_.Skip();
        return true;
      }
      if (!Is(t, TokenKind::kFlowSequenceEnd)) {
        states_.push_back(State::kFlowSequenceEntry);
        return Node(e, false, false);
      }
    }
    // Reached on ']' with or without entries before it, so '[]' is an empty sequence. A trailing
    // comma is also accepted: '[a,]' has one entry, since the ',' is consumed before ']' is seen.
    return Close(e, EventKind::kSequenceEnd, t);
  }

  bool FlowSequenceEntryMappingKey(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    // The pair's key is empty when KEY is followed at once by ':', ',' or ']'.
    if (!Is(t, TokenKind::kValue, TokenKind::kFlowEntry, TokenKind::kFlowSequenceEnd)) {
      states_.push_back(State::kFlowSequenceEntryMappingValue);
      return Node(e, false, false);
    }
    state_ = State::kFlowSequenceEntryMappingValue;
    return EmptyScalar(e, t->start);
  }

  bool FlowSequenceEntryMappingValue(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    if (Is(t, TokenKind::kValue)) {
      scanner_.Skip();
      if (!(t = Peek())) return false;
      if (!Is(t, TokenKind::kFlowEntry, TokenKind::kFlowSequenceEnd)) {
        states_.push_back(State::kFlowSequenceEntryMappingEnd);
        return Node(e, false, false);
      }
    }
    // Without a ':', or with ',' or ']' right after it, the pair's value is an empty scalar.
    state_ = State::kFlowSequenceEntryMappingEnd;
    return EmptyScalar(e, t->start);
  }

  bool FlowSequenceEntryMappingEnd(Event& e) {
    Token* t = Peek();
    if (!t) return false;
    // The pair's mapping closes without consuming a token. kFlowSequenceEntry then demands ',' or
    // ']', and marks_ is untouched because there was no Open.
    Simple(e, EventKind::kMappingEnd, t->start);
    state_ = State::kFlowSequenceEntry;
    return true;
  }

  // flow_mapping ::= FLOW-MAPPING-START
  //                  (flow_mapping_entry FLOW-ENTRY)* flow_mapping_entry?
  //                  FLOW-MAPPING-END
  // flow_mapping_entry ::= flow_node | KEY flow_node? (VALUE flow_node?)?
  bool FlowMappingKey(Event& e, bool first) {
    if (first && !Open()) return false;
    Token* t = Peek();
    if (!t) return false;
    if (!Is(t, TokenKind::kFlowMappingEnd)) {
      if (!first) {
        if (!Is(t, TokenKind::kFlowEntry))
          return Structure(&marks_.back(), t->start, "did not find expected ',' or '}'");
        scanner_.Skip();
        if (!(t = Peek())) return false;
      }
      // After KEY the key may be empty, as in '{: v}'; its value is read in state
      // kFlowMappingValue.
      if (Is(t, TokenKind::kKey)) {
        scanner_.Skip();
        if (!(t = Peek())) return false;
        if (!Is(t, TokenKind::kValue, TokenKind::kFlowEntry, TokenKind::kFlowMappingEnd)) {
          states_.push_back(State::kFlowMappingValue);
          return Node(e, false, false);
        }
        state_ = State::kFlowMappingValue;
        return EmptyScalar(e, t->start);
      }
      if (!Is(t, TokenKind::kFlowMappingEnd)) {
        // An entry without KEY is a key alone; kFlowMappingEmptyValue gives it an empty value
        // without looking for ':'.
        states_.push_back(State::kFlowMappingEmptyValue);
        return Node(e, false, false);
      }
    }
    // As in sequences, a ',' right before '}' is consumed first, so a trailing comma is accepted.
    return Close(e, EventKind::kMappingEnd, t);
  }

  bool FlowMappingValue(Event& e, bool empty) {
    Token* t = Peek();
    if (!t) return false;
    // In the empty-value state no ':' is looked for, so the value is an empty scalar whatever
    // follows.
    if (!empty && Is(t, TokenKind::kValue)) {
      scanner_.Skip();
      if (!(t = Peek())) return false;
      if (!Is(t, TokenKind::kFlowEntry, TokenKind::kFlowMappingEnd)) {
        states_.push_back(State::kFlowMappingKey);
        return Node(e, false, false);
      }
    }
    state_ = State::kFlowMappingKey;
    return EmptyScalar(e, t->start);
  }

  Scanner& scanner_;
  State state_ = State::kStreamStart;
  // Resume states of the nodes and collections in progress; each nesting level adds entries here
  // on the heap rather than on the call stack.
  std::vector<State> states_;
  std::vector<Mark> marks_;  // where each open collection began
  // Maps handles to prefixes for the current document only; Directives rebuilds it each time.
  std::unordered_map<std::string, std::string> handles_;
  // Set by Peek, Structure and DirectivesFault; callers read it through fault() once Next returns
  // false.
  Fault fault_;
};

// Builds the tree from the events of the first document. An anchor names its
// node from the node's start on, so an alias inside the node can refer back
// to it; the decoder catches such a loop.
class Composer {
 public:
  explicit Composer(Tree& tree) : tree_(tree) {}

  // Returns false with `fault` on an alias to an unknown anchor.
  bool Add(Event& e, Fault& fault) {
    // Each event either adds a node and attaches it to the innermost open collection, or closes
    // that collection. Stream and document events add nothing.
    switch (e.kind) {
      case EventKind::kAlias: {
        // An alias can name only anchors already registered in this document, including those of
        // collections still open.
        auto it = anchors_.find(e.anchor);
        if (it == anchors_.end()) {
          fault = DecodingFault("unknown anchor '" + e.anchor + "' referenced");
          return false;
        }
        // An alias becomes a node of its own: it holds the anchor name and, in `first`, the index
        // of the anchored node. It takes no anchor itself.
        size_t n = New(NodeKind::kAlias, e);
        tree_.nodes[n].value = std::move(e.anchor);
        tree_.nodes[n].first = it->second;
        Attach(n);
        return true;
      }
      case EventKind::kScalar: {
        size_t n = New(NodeKind::kScalar, e);
        tree_.nodes[n].value = std::move(e.value);
        tree_.nodes[n].style = e.style;
        Anchor(e, n);
        Attach(n);
        return true;
      }
      case EventKind::kSequenceStart:
      case EventKind::kMappingStart: {
        size_t n =
            New(e.kind == EventKind::kSequenceStart ? NodeKind::kSequence : NodeKind::kMapping, e);
        // The anchor is registered before any child is added, so an alias inside the collection
        // can name the collection itself.
        bool anchored = Anchor(e, n);
        Attach(n);
        // last_child starts at kNoNode, so the first child goes into the collection's `first`.
        open_.push_back({n, kNoNode, anchored});
        // While this counter is above zero, New marks every node it creates as shared, because an
        // alias to the anchored ancestor reaches them too.
        if (anchored) ++anchored_open_;
        return true;
      }
      case EventKind::kSequenceEnd:
      case EventKind::kMappingEnd:
        // Closing an anchored collection lowers the counter, so later siblings are not marked
        // shared because of it.
        if (open_.back().anchored) --anchored_open_;
        open_.pop_back();
        return true;
      default: return true;
    }
  }

 private:
  // A collection being filled: its node, the child added last (kNoNode while there is none), and
  // whether it carries an anchor.
  struct Open {
    size_t node;
    size_t last_child;
    bool anchored;
  };

  size_t New(NodeKind kind, Event& e) {
    Node& n = tree_.nodes.Add();
    n.kind = kind;
    // The mark's line plus one gives the line counted from 1 that Node expects.
    n.line = e.start.line + 1;
    n.shared = anchored_open_ > 0;
    // A node without an explicit tag keeps tag 0, the empty entry of Tree::tags.
    if (!e.tag.empty()) n.tag = Intern(std::move(e.tag));
    return tree_.nodes.size() - 1;
  }

  uint32_t Intern(std::string tag) {
    // try_emplace proposes the next free index, and only a new tag is appended. The first distinct
    // tag gets 1, because tags[0] is the empty one, and a repeat of it gets 1 again.
    auto [it, added] = tag_ids_.try_emplace(tag, static_cast<uint32_t>(tree_.tags.size()));
    if (added) tree_.tags.push_back(std::move(tag));
    return it->second;
  }

  bool Anchor(Event& e, size_t n) {
    if (e.anchor.empty()) return false;
    // insert_or_assign points a reused anchor name at the newer node for the aliases that follow;
    // earlier aliases keep the index they already hold.
    anchors_.insert_or_assign(std::move(e.anchor), n);
    tree_.nodes[n].shared = true;
    return true;
  }

  void Attach(size_t n) {
    // Siblings form a list through `next`: the first child goes in the parent's `first`, each
    // later one in the previous child's `next`, so a mapping's list reads key, value, key, value.
    // With no open collection, the node becomes the document root.
    if (open_.empty()) {
      tree_.root = n;
      return;
    }
    Open& o = open_.back();
    if (o.last_child == kNoNode)
      tree_.nodes[o.node].first = n;
    else
      tree_.nodes[o.last_child].next = n;
    o.last_child = n;
  }

  Tree& tree_;
  std::vector<Open> open_;
  size_t anchored_open_ = 0;  // open collections that carry an anchor
  std::unordered_map<std::string, size_t> anchors_;
  std::unordered_map<std::string, uint32_t> tag_ids_;
};

}  // namespace

bool ReadFirstDocument(std::string_view bytes, Tree& tree, Fault& fault) {
  // Empty input reads as a single line break.
  Text text = ReadCharacters(bytes.empty() ? std::string_view("\n") : bytes);
  // Anything from an earlier call is dropped, so after a fault the tree holds only what this text
  // built.
  tree = Tree{};
  Scanner scanner(text);
  Parser parser(scanner);
  Composer composer(tree);
  Event e;
  // Events are pulled one at a time and composed straight away.
  for (;;) {
    if (!parser.Next(e)) {
      fault = parser.fault();
      return false;
    }
    switch (e.kind) {
      case EventKind::kStreamEnd:
      // The first document end finishes reading, so later documents are never parsed. A stream
      // with no document ends here with root still kNoNode.
      case EventKind::kDocumentEnd: return true;
      default:
        if (!composer.Add(e, fault)) {
          // A composition fault goes through scanner.Outranked, as the parser's own faults do.
          fault = scanner.Outranked(std::move(fault));
          return false;
        }
    }
  }
}

}  // namespace yaml
