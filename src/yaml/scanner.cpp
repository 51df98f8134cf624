// Scanning: one small function per kind of token, over the checked UTF-8 of
// the reader. Every fault carries the mark where its construct began (the
// context) and the mark where scanning stopped.
#include "yaml/scanner.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace yaml {

namespace {

// Nesting limit, for block indentation and for flow collections alike.
constexpr size_t kMaxDepth = 10000;
// An implicit key's ':' may come at most this many characters after the
// key's first character.
constexpr size_t kMaxSimpleKeyLength = 1024;
// How far past its position the scanner looks before it settles a token; a
// character fault this close has been reached.
constexpr size_t kLookahead = 4;

constexpr char kDepthExceeded[] = "exceeded max depth of 10000";
constexpr char kExpectedColon[] = "could not find expected ':'";

size_t Width(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  return 4;
}
bool OneOf(unsigned char c, const char* set) {
  for (; *set; ++set)
    if (c == static_cast<unsigned char>(*set)) return true;
  return false;
}

struct SimpleKey {
  bool possible = false;
  bool required = false;  // at the indentation of a block mapping: must be a key
  size_t token_number = 0;
  Mark mark;
};

}  // namespace

struct Scanner::State {
  explicit State(const Text& text) : text(text), buf(text.chars), end(text.end) {}

  const Text& text;
  const char* buf;
  size_t end;
  size_t pos = 0;
  Mark mark;

  // The queue: tokens[head..] are waiting. It is emptied from the front and
  // reset when drained, which it is every few tokens. A token handed out
  // stays in place until Skip().
  std::vector<Token> tokens;
  size_t head = 0;
  size_t tokens_parsed = 0;
  bool token_available = false;
  bool stream_start_produced = false;

  // Column of the innermost block collection (-1 outside all of them).
  long long indent = -1;
  std::vector<long long> indents;

  bool simple_key_allowed = false;
  // One slot per flow level, the block level first. Keys in lower slots are
  // older, so they go stale first: slots below `first_possible` hold none.
  std::vector<SimpleKey> simple_keys;
  size_t first_possible = 0;
  size_t flow_level = 0;

  bool failed = false;
  Fault fault;

  // ---- characters

  // The character byte `k` ahead; NUL at and past the end of the valid text
  // (a NUL cannot be a character of it).
  unsigned char At(size_t k = 0) const {
    return pos + k < end ? static_cast<unsigned char>(buf[pos + k]) : 0;
  }
  bool IsZ(size_t k = 0) const { return At(k) == 0; }
  bool IsBreak(size_t k = 0) const {
    unsigned char c = At(k);
    return c == '\r' || c == '\n' || (c == 0xC2 && At(k + 1) == 0x85) ||
           (c == 0xE2 && At(k + 1) == 0x80 && (At(k + 2) == 0xA8 || At(k + 2) == 0xA9));
  }
  bool IsBreakZ(size_t k = 0) const { return IsBreak(k) || IsZ(k); }
  bool IsBlank(size_t k = 0) const { return At(k) == ' ' || At(k) == '\t'; }
  bool IsBlankZ(size_t k = 0) const { return IsBlank(k) || IsBreakZ(k); }
  bool AtDocumentIndicator() const {
    return mark.column == 0 &&
           ((At(0) == '-' && At(1) == '-' && At(2) == '-') ||
            (At(0) == '.' && At(1) == '.' && At(2) == '.')) &&
           IsBlankZ(3);
  }

  void Skip() {
    pos += Width(At());
    ++mark.index;
    ++mark.column;
  }
  void SkipLine() {
    if (At() == '\r' && At(1) == '\n') {
      pos += 2;
      mark.index += 2;
    } else {
      pos += Width(At());
      ++mark.index;
    }
    mark.column = 0;
    ++mark.line;
  }
  void Read(std::string& s) {
    size_t w = Width(At());
    s.append(buf + pos, w);
    pos += w;
    ++mark.index;
    ++mark.column;
  }
  // Line breaks read into content become a line feed, except the line and
  // paragraph separators, which stay.
  void ReadLine(std::string& s) {
    if (At() == '\r' && At(1) == '\n') {
      s.push_back('\n');
      pos += 2;
      mark.index += 2;
    } else if (At() == '\r' || At() == '\n') {
      s.push_back('\n');
      ++pos;
      ++mark.index;
    } else if (At() == 0xC2) {
      s.push_back('\n');
      pos += 2;
      ++mark.index;
    } else {
      s.append(buf + pos, 3);
      pos += 3;
      ++mark.index;
    }
    mark.column = 0;
    ++mark.line;
  }

  // ---- faults

  bool CharacterFaultReached() const { return text.faulty && pos + kLookahead >= end; }

  bool Fail(const Mark& context, const char* message) {
    failed = true;
    if (CharacterFaultReached()) {
      fault = text.fault;
      return false;
    }
    fault.kind = FaultKind::kScanning;
    fault.message = message;
    fault.has_context = true;
    fault.context = context;
    fault.problem = mark;
    return false;
  }

  void Push(TokenKind kind, Mark start, Mark end) {
    Token& t = tokens.emplace_back();
    t.kind = kind;
    t.start = start;
    t.end = end;
  }

  // ---- the queue

  bool FetchMoreTokens() {
    for (;;) {
      bool need_more = head == tokens.size();
      if (!need_more) {
        if (!StaleSimpleKeys()) return false;
        // A token that may still turn out to begin a key cannot be handed
        // out: a KEY token may have to go in front of it.
        if (first_possible < simple_keys.size()) {
          const SimpleKey& k = simple_keys[first_possible];
          need_more = k.possible && k.token_number == tokens_parsed;
        }
      }
      if (!need_more) break;
      if (!FetchNextToken()) return false;
    }
    token_available = true;
    return true;
  }

  bool FetchNextToken() {
    if (!stream_start_produced) {
      FetchStreamStart();
      return true;
    }
    ScanToNextToken();
    if (IsZ() && text.faulty) {
      failed = true;
      fault = text.fault;
      return false;
    }
    if (!StaleSimpleKeys()) return false;
    UnrollIndent(static_cast<long long>(mark.column));

    unsigned char c = At();
    if (c == 0) return FetchStreamEnd();
    if (mark.column == 0 && c == '%') return FetchDirective();
    if (mark.column == 0 && At(1) == c && At(2) == c && IsBlankZ(3)) {
      if (c == '-') return FetchDocumentIndicator(TokenKind::kDocumentStart);
      if (c == '.') return FetchDocumentIndicator(TokenKind::kDocumentEnd);
    }
    switch (c) {
      case '[': return FetchFlowCollectionStart(TokenKind::kFlowSequenceStart);
      case '{': return FetchFlowCollectionStart(TokenKind::kFlowMappingStart);
      case ']': return FetchFlowCollectionEnd(TokenKind::kFlowSequenceEnd);
      case '}': return FetchFlowCollectionEnd(TokenKind::kFlowMappingEnd);
      case ',': return FetchFlowEntry();
      default: break;
    }
    if (c == '-' && IsBlankZ(1)) return FetchBlockEntry();
    if (c == '?' && (flow_level > 0 || IsBlankZ(1))) return FetchKey();
    if (c == ':' && (flow_level > 0 || IsBlankZ(1))) return FetchValue();
    if (c == '*') return FetchAnchor(TokenKind::kAlias);
    if (c == '&') return FetchAnchor(TokenKind::kAnchor);
    if (c == '!') return FetchTag();
    if (c == '|' && flow_level == 0) return FetchBlockScalar(true);
    if (c == '>' && flow_level == 0) return FetchBlockScalar(false);
    if (c == '\'') return FetchFlowScalar(true);
    if (c == '"') return FetchFlowScalar(false);
    if (!(IsBlankZ() || OneOf(c, "-?:,[]{}#&*!|>'\"%@`")) || (c == '-' && !IsBlank(1)) ||
        (flow_level == 0 && (c == '?' || c == ':') && !IsBlankZ(1)))
      return FetchPlainScalar();
    return Fail(mark, "found character that cannot start any token");
  }

  // Blanks, comments and line breaks between tokens. A tab counts as a blank
  // inside flow collections and where no key can start; where one can (the
  // start of a line, right after "- " or "? ") it would be indentation.
  void ScanToNextToken() {
    for (;;) {
      // A byte-order mark at the start of a line is ignored, in the column
      // count too.
      if (mark.column == 0 && At() == 0xEF && At(1) == 0xBB && At(2) == 0xBF) {
        pos += 3;
        ++mark.index;
      }
      while (At() == ' ' || ((flow_level > 0 || !simple_key_allowed) && At() == '\t')) Skip();
      if (At() == '#')
        while (!IsBreakZ()) Skip();
      if (!IsBreak()) break;
      SkipLine();
      if (flow_level == 0) simple_key_allowed = true;
    }
  }

  // ---- simple keys

  bool StaleSimpleKeys() {
    while (first_possible < simple_keys.size()) {
      SimpleKey& k = simple_keys[first_possible];
      if (k.possible) {
        if (k.mark.line >= mark.line && k.mark.index + kMaxSimpleKeyLength >= mark.index) break;
        if (k.required) return Fail(k.mark, kExpectedColon);
        k.possible = false;
      }
      ++first_possible;
    }
    return true;
  }

  bool SaveSimpleKey() {
    if (!simple_key_allowed) return true;
    SimpleKey key;
    key.possible = true;
    key.required = flow_level == 0 && indent == static_cast<long long>(mark.column);
    key.token_number = tokens_parsed + (tokens.size() - head);
    key.mark = mark;
    if (!RemoveSimpleKey()) return false;
    simple_keys.back() = key;
    first_possible = std::min(first_possible, simple_keys.size() - 1);
    return true;
  }

  bool RemoveSimpleKey() {
    SimpleKey& k = simple_keys.back();
    if (k.possible && k.required) return Fail(k.mark, kExpectedColon);
    k.possible = false;
    return true;
  }

  // ---- nesting

  bool IncreaseFlowLevel() {
    if (flow_level >= kMaxDepth) return Fail(mark, kDepthExceeded);
    simple_keys.emplace_back();
    ++flow_level;
    return true;
  }

  void DecreaseFlowLevel() {
    if (flow_level == 0) return;
    --flow_level;
    simple_keys.pop_back();
    first_possible = std::min(first_possible, simple_keys.size());
  }

  // Opens a block collection at `column` when that is deeper than the current
  // one; its start token goes at queue position `number` (a KEY found late
  // needs the start in front of it) or at the end.
  bool RollIndent(long long column, std::optional<size_t> number, TokenKind kind, Mark at) {
    if (flow_level > 0 || indent >= column) return true;
    if (indents.size() >= kMaxDepth) return Fail(at, kDepthExceeded);
    indents.push_back(indent);
    indent = column;
    Token t;
    t.kind = kind;
    t.start = t.end = at;
    if (number)
      tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(head + *number - tokens_parsed),
                    std::move(t));
    else
      tokens.push_back(std::move(t));
    return true;
  }

  void UnrollIndent(long long column) {
    if (flow_level > 0) return;
    while (indent > column) {
      Push(TokenKind::kBlockEnd, mark, mark);
      indent = indents.back();
      indents.pop_back();
    }
  }

  // ---- fetchers

  void FetchStreamStart() {
    indent = -1;
    simple_keys.emplace_back();
    simple_key_allowed = true;
    stream_start_produced = true;
    Push(TokenKind::kStreamStart, mark, mark);
  }

  bool FetchStreamEnd() {
    // The stream ends as if on a new line.
    if (mark.column != 0) {
      mark.column = 0;
      ++mark.line;
    }
    UnrollIndent(-1);
    if (!RemoveSimpleKey()) return false;
    simple_key_allowed = false;
    Push(TokenKind::kStreamEnd, mark, mark);
    return true;
  }

  bool FetchDirective() {
    UnrollIndent(-1);
    if (!RemoveSimpleKey()) return false;
    simple_key_allowed = false;
    return ScanDirective();
  }

  bool FetchDocumentIndicator(TokenKind kind) {
    UnrollIndent(-1);
    if (!RemoveSimpleKey()) return false;
    simple_key_allowed = false;
    Mark start = mark;
    Skip();
    Skip();
    Skip();
    Push(kind, start, mark);
    return true;
  }

  bool FetchFlowCollectionStart(TokenKind kind) {
    if (!SaveSimpleKey()) return false;
    if (!IncreaseFlowLevel()) return false;
    simple_key_allowed = true;
    Mark start = mark;
    Skip();
    Push(kind, start, mark);
    return true;
  }

  bool FetchFlowCollectionEnd(TokenKind kind) {
    if (!RemoveSimpleKey()) return false;
    DecreaseFlowLevel();
    simple_key_allowed = false;
    Mark start = mark;
    Skip();
    Push(kind, start, mark);
    return true;
  }

  bool FetchFlowEntry() {
    if (!RemoveSimpleKey()) return false;
    simple_key_allowed = true;
    Mark start = mark;
    Skip();
    Push(TokenKind::kFlowEntry, start, mark);
    return true;
  }

  bool FetchBlockEntry() {
    if (flow_level == 0) {
      if (!simple_key_allowed)
        return Fail(mark, "block sequence entries are not allowed in this context");
      if (!RollIndent(static_cast<long long>(mark.column), std::nullopt,
                      TokenKind::kBlockSequenceStart, mark))
        return false;
    }
    simple_key_allowed = true;
    if (!RemoveSimpleKey()) return false;
    Mark start = mark;
    Skip();
    Push(TokenKind::kBlockEntry, start, mark);
    return true;
  }

  bool FetchKey() {
    if (flow_level == 0) {
      if (!simple_key_allowed) return Fail(mark, "mapping keys are not allowed in this context");
      if (!RollIndent(static_cast<long long>(mark.column), std::nullopt,
                      TokenKind::kBlockMappingStart, mark))
        return false;
    }
    if (!RemoveSimpleKey()) return false;
    simple_key_allowed = flow_level == 0;
    Mark start = mark;
    Skip();
    Push(TokenKind::kKey, start, mark);
    return true;
  }

  bool FetchValue() {
    SimpleKey& k = simple_keys.back();
    if (k.possible) {
      // The saved token began a key after all.
      Token key;
      key.kind = TokenKind::kKey;
      key.start = key.end = k.mark;
      tokens.insert(
          tokens.begin() + static_cast<std::ptrdiff_t>(head + k.token_number - tokens_parsed),
          std::move(key));
      SimpleKey found = k;
      k.possible = false;
      if (!RollIndent(static_cast<long long>(found.mark.column), found.token_number,
                      TokenKind::kBlockMappingStart, found.mark))
        return false;
      simple_key_allowed = false;
    } else {
      if (flow_level == 0) {
        if (!simple_key_allowed)
          return Fail(mark, "mapping values are not allowed in this context");
        if (!RollIndent(static_cast<long long>(mark.column), std::nullopt,
                        TokenKind::kBlockMappingStart, mark))
          return false;
      }
      simple_key_allowed = flow_level == 0;
    }
    Mark start = mark;
    Skip();
    Push(TokenKind::kValue, start, mark);
    return true;
  }

  bool FetchAnchor(TokenKind kind) {
    if (!SaveSimpleKey()) return false;
    simple_key_allowed = false;
    return ScanAnchor(kind);
  }

  bool FetchTag() {
    if (!SaveSimpleKey()) return false;
    simple_key_allowed = false;
    return ScanTag();
  }

  bool FetchBlockScalar(bool literal) {
    if (!RemoveSimpleKey()) return false;
    simple_key_allowed = true;
    return ScanBlockScalar(literal);
  }

  bool FetchFlowScalar(bool single) {
    if (!SaveSimpleKey()) return false;
    simple_key_allowed = false;
    return ScanFlowScalar(single);
  }

  bool FetchPlainScalar() {
    if (!SaveSimpleKey()) return false;
    simple_key_allowed = false;
    return ScanPlainScalar();
  }

  // ---- directives

  bool ScanDirective() {
    Mark start = mark;
    Skip();
    std::string name;
    while (text::IsAlnumDashOrUnderscore(At())) Read(name);
    if (name.empty()) return Fail(start, "could not find expected directive name");
    if (!IsBlankZ()) return Fail(start, "found unexpected non-alphabetical character");
    Token t;
    if (name == "YAML") {
      t.kind = TokenKind::kVersionDirective;
      while (IsBlank()) Skip();
      if (!ScanVersionNumber(start, t.major)) return false;
      if (At() != '.') return Fail(start, "did not find expected digit or '.' character");
      Skip();
      if (!ScanVersionNumber(start, t.minor)) return false;
    } else if (name == "TAG") {
      t.kind = TokenKind::kTagDirective;
      while (IsBlank()) Skip();
      if (!ScanTagHandle(true, start, t.value)) return false;
      if (!IsBlank()) return Fail(start, "did not find expected whitespace");
      while (IsBlank()) Skip();
      if (!ScanTagUri(true, "", start, t.suffix)) return false;
      if (!IsBlankZ()) return Fail(start, "did not find expected whitespace or line break");
    } else {
      return Fail(start, "found unknown directive name");
    }
    t.start = start;
    t.end = mark;
    while (IsBlank()) Skip();
    if (At() == '#')
      while (!IsBreakZ()) Skip();
    if (!IsBreakZ()) return Fail(start, "did not find expected comment or line break");
    if (IsBreak()) {
      // The next line starts afresh, so that whatever stands there meets the
      // rule that a document start must follow.
      SkipLine();
      if (flow_level == 0) simple_key_allowed = true;
    }
    tokens.push_back(std::move(t));
    return true;
  }

  bool ScanVersionNumber(const Mark& start, int& number) {
    constexpr int kMaxVersionDigits = 9;
    int digits = 0;
    number = 0;
    while (text::IsAsciiDigit(At())) {
      if (++digits > kMaxVersionDigits) return Fail(start, "found extremely long version number");
      number = number * 10 + (At() - '0');
      Skip();
    }
    if (digits == 0) return Fail(start, "did not find expected version number");
    return true;
  }

  // ---- anchors, aliases and tags

  bool ScanAnchor(TokenKind kind) {
    Mark start = mark;
    Skip();
    std::string name;
    while (text::IsAlnumDashOrUnderscore(At())) Read(name);
    if (name.empty() || !(IsBlankZ() || OneOf(At(), "?:,]}%@`")))
      return Fail(start, "did not find expected alphabetic or numeric character");
    Token& t = tokens.emplace_back();
    t.kind = kind;
    t.start = start;
    t.end = mark;
    t.value = std::move(name);
    return true;
  }

  bool ScanTag() {
    Mark start = mark;
    std::string handle, suffix;
    if (At(1) == '<') {
      // Verbatim: "!<" URI ">".
      Skip();
      Skip();
      if (!ScanTagUri(true, "", start, suffix)) return false;
      if (At() != '>') return Fail(start, "did not find the expected '>'");
      Skip();
    } else {
      if (!ScanTagHandle(false, start, handle)) return false;
      if (handle.size() > 1 && handle.back() == '!') {
        if (!ScanTagUri(false, "", start, suffix)) return false;
      } else {
        // "!word..." is the primary handle "!" and a suffix beginning with
        // the word; a bare "!" is the non-specific tag.
        if (!ScanTagUri(false, handle, start, suffix)) return false;
        handle = "!";
        if (suffix.empty()) std::swap(handle, suffix);
      }
    }
    if (!IsBlankZ() && (flow_level == 0 || At() != ','))
      return Fail(start, "did not find expected whitespace or line break");
    Token& t = tokens.emplace_back();
    t.kind = TokenKind::kTag;
    t.start = start;
    t.end = mark;
    t.value = std::move(handle);
    t.suffix = std::move(suffix);
    return true;
  }

  bool ScanTagHandle(bool directive, const Mark& start, std::string& handle) {
    if (At() != '!') return Fail(start, "did not find expected '!'");
    Read(handle);
    while (text::IsAlnumDashOrUnderscore(At())) Read(handle);
    if (At() == '!') {
      Read(handle);
    } else if (directive && handle != "!") {
      return Fail(start, "did not find expected '!'");
    }
    return true;
  }

  // The characters of a URI; `wide` (directives and verbatim tags) also
  // takes the flow indicators ",", "[" and "]". `head` is a handle that
  // turned out to be the start of the suffix.
  bool ScanTagUri(bool wide, const std::string& head, const Mark& start, std::string& out) {
    if (head.size() > 1) out.append(head, 1, std::string::npos);
    for (;;) {
      unsigned char c = At();
      if (c == '%') {
        if (!ScanUriEscapes(start, out)) return false;
      } else if (text::IsAlnumDashOrUnderscore(c) || OneOf(c, ";/?:@&=+$.!~*'()") ||
                 (wide && OneOf(c, ",[]"))) {
        Read(out);
      } else {
        break;
      }
    }
    if (out.empty() && head.empty()) return Fail(start, "did not find expected tag URI");
    return true;
  }

  // "%" and two hex digits per octet, as many octets as the first one's
  // UTF-8 sequence needs.
  bool ScanUriEscapes(const Mark& start, std::string& out) {
    size_t width = 0;
    do {
      if (!(At() == '%' && text::IsHexDigit(At(1)) && text::IsHexDigit(At(2))))
        return Fail(start, "did not find URI escaped octet");
      unsigned char octet = static_cast<unsigned char>((text::HexDigitValue(At(1)) << 4) |
                                                       text::HexDigitValue(At(2)));
      if (width == 0) {
        width = (octet & 0x80) == 0      ? 1
                : (octet & 0xE0) == 0xC0 ? 2
                : (octet & 0xF0) == 0xE0 ? 3
                : (octet & 0xF8) == 0xF0 ? 4
                                         : 0;
        if (width == 0) return Fail(start, "found an incorrect leading UTF-8 octet");
      } else if ((octet & 0xC0) != 0x80) {
        return Fail(start, "found an incorrect trailing UTF-8 octet");
      }
      out.push_back(char(octet));
      Skip();
      Skip();
      Skip();
    } while (--width > 0);
    return true;
  }

  // ---- scalars

  bool ScanBlockScalar(bool literal) {
    Mark start = mark;
    Skip();
    int chomping = 0;  // -1 strip, 0 clip, +1 keep
    long long increment = 0;
    if (At() == '+' || At() == '-') {
      chomping = At() == '+' ? 1 : -1;
      Skip();
      if (text::IsAsciiDigit(At())) {
        if (At() == '0') return Fail(start, "found an indentation indicator equal to 0");
        increment = At() - '0';
        Skip();
      }
    } else if (text::IsAsciiDigit(At())) {
      if (At() == '0') return Fail(start, "found an indentation indicator equal to 0");
      increment = At() - '0';
      Skip();
      if (At() == '+' || At() == '-') {
        chomping = At() == '+' ? 1 : -1;
        Skip();
      }
    }
    while (IsBlank()) Skip();
    if (At() == '#')
      while (!IsBreakZ()) Skip();
    if (!IsBreakZ()) return Fail(start, "did not find expected comment or line break");
    if (IsBreak()) SkipLine();

    Mark end = mark;
    long long block_indent = 0;
    if (increment) block_indent = indent >= 0 ? indent + increment : increment;
    std::string out, leading_break, trailing_breaks;
    if (!ScanBlockScalarBreaks(block_indent, trailing_breaks, start, end)) return false;

    bool leading_blank = false;
    while (static_cast<long long>(mark.column) == block_indent && !IsZ()) {
      bool trailing_blank = IsBlank();
      // Folding: a line break between two lines that do not begin with a
      // blank becomes a space, or nothing when empty lines follow it.
      if (!literal && !leading_break.empty() && leading_break[0] == '\n' && !leading_blank &&
          !trailing_blank) {
        if (trailing_breaks.empty()) out.push_back(' ');
        leading_break.clear();
      } else {
        out += leading_break;
        leading_break.clear();
      }
      out += trailing_breaks;
      trailing_breaks.clear();
      leading_blank = IsBlank();
      while (!IsBreakZ()) Read(out);
      if (IsZ()) break;
      ReadLine(leading_break);
      if (!ScanBlockScalarBreaks(block_indent, trailing_breaks, start, end)) return false;
    }
    if (chomping != -1) out += leading_break;
    if (chomping == 1) out += trailing_breaks;

    Token& t = tokens.emplace_back();
    t.kind = TokenKind::kScalar;
    t.style = literal ? ScalarStyle::kLiteral : ScalarStyle::kFolded;
    t.start = start;
    t.end = end;
    t.value = std::move(out);
    return true;
  }

  // The indentation and the empty lines before a block scalar's next line;
  // with no indentation given, the deepest of these lines sets it.
  bool ScanBlockScalarBreaks(long long& block_indent, std::string& breaks, const Mark& start,
                             Mark& end) {
    long long max_indent = 0;
    end = mark;
    for (;;) {
      while ((block_indent == 0 || static_cast<long long>(mark.column) < block_indent) &&
             At() == ' ')
        Skip();
      max_indent = std::max(max_indent, static_cast<long long>(mark.column));
      if ((block_indent == 0 || static_cast<long long>(mark.column) < block_indent) && At() == '\t')
        return Fail(start, "found a tab character where an indentation space is expected");
      if (!IsBreak()) break;
      ReadLine(breaks);
      end = mark;
    }
    if (block_indent == 0) block_indent = std::max({max_indent, indent + 1, 1LL});
    return true;
  }

  bool ScanFlowScalar(bool single) {
    Mark start = mark;
    const unsigned char quote = single ? '\'' : '"';
    Skip();
    std::string out, leading_break, trailing_breaks, whitespaces;
    for (;;) {
      if (AtDocumentIndicator()) return Fail(start, "found unexpected document indicator");
      if (IsZ()) return Fail(start, "found unexpected end of stream");
      bool leading_blanks = false;
      while (!IsBlankZ()) {
        unsigned char c = At();
        if (single && c == '\'' && At(1) == '\'') {
          out.push_back('\'');
          Skip();
          Skip();
        } else if (c == quote) {
          break;
        } else if (!single && c == '\\' && IsBreak(1)) {
          // An escaped line break: dropped with the next line's indentation.
          Skip();
          SkipLine();
          leading_blanks = true;
          break;
        } else if (!single && c == '\\') {
          if (!ScanEscape(start, out)) return false;
        } else {
          Read(out);
        }
      }
      if (At() == quote) break;

      while (IsBlank() || IsBreak()) {
        if (IsBlank()) {
          if (!leading_blanks)
            Read(whitespaces);
          else
            Skip();
        } else if (!leading_blanks) {
          whitespaces.clear();
          ReadLine(leading_break);
          leading_blanks = true;
        } else {
          ReadLine(trailing_breaks);
        }
      }
      if (leading_blanks) {
        Fold(out, leading_break, trailing_breaks);
      } else {
        out += whitespaces;
        whitespaces.clear();
      }
    }
    Skip();
    Token& t = tokens.emplace_back();
    t.kind = TokenKind::kScalar;
    t.style = single ? ScalarStyle::kSingleQuoted : ScalarStyle::kDoubleQuoted;
    t.start = start;
    t.end = mark;
    t.value = std::move(out);
    return true;
  }

  // One line break becomes a space; each empty line after it a line feed.
  static void Fold(std::string& out, std::string& leading_break, std::string& trailing_breaks) {
    if (!leading_break.empty() && leading_break[0] == '\n') {
      if (trailing_breaks.empty())
        out.push_back(' ');
      else
        out += trailing_breaks;
    } else {
      out += leading_break;
      out += trailing_breaks;
    }
    leading_break.clear();
    trailing_breaks.clear();
  }

  bool ScanEscape(const Mark& start, std::string& out) {
    size_t code_length = 0;
    switch (At(1)) {
      case '0': out.push_back('\0'); break;
      case 'a': out.push_back('\x07'); break;
      case 'b': out.push_back('\x08'); break;
      case 't':
      case '\t': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\x0B'); break;
      case 'f': out.push_back('\x0C'); break;
      case 'r': out.push_back('\r'); break;
      case 'e': out.push_back('\x1B'); break;
      case ' ': out.push_back(' '); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case '\\': out.push_back('\\'); break;
      case 'N': text::AppendUtf8(out, 0x85); break;
      case '_': text::AppendUtf8(out, 0xA0); break;
      case 'L': text::AppendUtf8(out, 0x2028); break;
      case 'P': text::AppendUtf8(out, 0x2029); break;
      case 'x': code_length = 2; break;
      case 'u': code_length = 4; break;
      case 'U': code_length = 8; break;
      default: return Fail(start, "found unknown escape character");
    }
    Skip();
    Skip();
    if (code_length == 0) return true;
    char32_t value = 0;
    for (size_t k = 0; k < code_length; ++k) {
      if (!text::IsHexDigit(At(k))) return Fail(start, "did not find expected hexdecimal number");
      value = (value << 4) | char32_t(text::HexDigitValue(At(k)));
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      return Fail(start, "found invalid Unicode character escape code");
    text::AppendUtf8(out, value);
    for (size_t k = 0; k < code_length; ++k) Skip();
    return true;
  }

  // Copies the ASCII characters ahead that cannot end a plain scalar, in one
  // go (the common case: words and URLs).
  void ReadPlainRun(std::string& out) {
    size_t n = 0;
    for (;; ++n) {
      unsigned char c = At(n);
      if (c <= ' ' || c >= 0x7F || c == ':' || (flow_level > 0 && OneOf(c, ",?[]{}"))) break;
    }
    out.append(buf + pos, n);
    pos += n;
    mark.index += n;
    mark.column += n;
  }

  bool ScanPlainScalar() {
    Mark start = mark;
    Mark end = mark;
    const long long min_indent = indent + 1;
    std::string out, leading_break, trailing_breaks, whitespaces;
    bool leading_blanks = false;
    for (;;) {
      if (AtDocumentIndicator()) break;
      if (At() == '#') break;
      while (!IsBlankZ()) {
        unsigned char c = At();
        if (c == ':' && IsBlankZ(1)) break;
        if (flow_level > 0 && OneOf(c, ",?[]{}")) break;
        if (leading_blanks || !whitespaces.empty()) {
          if (leading_blanks) {
            Fold(out, leading_break, trailing_breaks);
            leading_blanks = false;
          } else {
            out += whitespaces;
            whitespaces.clear();
          }
        }
        Read(out);
        ReadPlainRun(out);
        end = mark;
      }
      if (!(IsBlank() || IsBreak())) break;

      bool tab_in_indentation = false;
      while (IsBlank() || IsBreak()) {
        if (IsBlank()) {
          // A tab where the next line's indentation is expected ends the
          // scalar; the next token then stands on it.
          if (leading_blanks && flow_level == 0 && At() == '\t' &&
              static_cast<long long>(mark.column) < min_indent) {
            tab_in_indentation = true;
            break;
          }
          if (!leading_blanks)
            Read(whitespaces);
          else
            Skip();
        } else if (!leading_blanks) {
          whitespaces.clear();
          ReadLine(leading_break);
          leading_blanks = true;
        } else {
          ReadLine(trailing_breaks);
        }
      }
      if (tab_in_indentation) break;
      if (flow_level == 0 && static_cast<long long>(mark.column) < min_indent) break;
    }
    Token& t = tokens.emplace_back();
    t.kind = TokenKind::kScalar;
    t.style = ScalarStyle::kPlain;
    t.start = start;
    t.end = end;
    t.value = std::move(out);
    if (leading_blanks) simple_key_allowed = true;
    return true;
  }
};

Scanner::Scanner(const Text& text) : s_(std::make_unique<State>(text)) {}
Scanner::~Scanner() = default;

Token* Scanner::Peek() {
  if (s_->failed) return nullptr;
  if (!s_->token_available && !s_->FetchMoreTokens()) return nullptr;
  return &s_->tokens[s_->head];
}

void Scanner::Skip() {
  State& s = *s_;
  s.token_available = false;
  ++s.tokens_parsed;
  if (++s.head == s.tokens.size()) {
    s.tokens.clear();
    s.head = 0;
  } else if (constexpr size_t kCompactAfter = 64;
             s.head >= kCompactAfter && s.head * 2 >= s.tokens.size()) {
    // A run of tokens that each might begin a key keeps the queue from
    // draining; the spent ones go.
    s.tokens.erase(s.tokens.begin(), s.tokens.begin() + static_cast<std::ptrdiff_t>(s.head));
    s.head = 0;
  }
}

const Fault& Scanner::fault() const { return s_->fault; }

Fault Scanner::Outranked(Fault later) const {
  if (s_->CharacterFaultReached()) return s_->text.fault;
  return later;
}

}  // namespace yaml
