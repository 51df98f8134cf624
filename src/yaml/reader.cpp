// Decoding UTF-8 and UTF-16 (either byte order) into checked UTF-8.
#include "yaml/reader.h"

#include <cstdint>

#include "text/utf8.h"

namespace yaml {

namespace {

constexpr char kInvalidLeading[] = "invalid leading UTF-8 octet";
constexpr char kInvalidTrailing[] = "invalid trailing UTF-8 octet";
constexpr char kIncompleteUtf8[] = "incomplete UTF-8 octet sequence";
constexpr char kInvalidLength[] = "invalid length of a UTF-8 sequence";
constexpr char kInvalidUnicode[] = "invalid Unicode character";
constexpr char kIncompleteUtf16[] = "incomplete UTF-16 character";
constexpr char kUnexpectedLow[] = "unexpected low surrogate area";
constexpr char kIncompletePair[] = "incomplete UTF-16 surrogate pair";
constexpr char kExpectedLow[] = "expected low surrogate area";
constexpr char kControl[] = "control characters are not allowed";

// The characters a document may hold: tab, line feed, carriage return, printable ASCII, U+0085,
// and everything from U+00A0 up except the surrogates, U+FFFE and U+FFFF. So U+007F and U+0080 are
// refused.
bool Allowed(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Printable ASCII and the line controls: the bulk of every link file.
bool PlainAscii(unsigned char b) {
  return (b >= 0x20 && b <= 0x7E) || b == '\n' || b == '\r' || b == '\t';
}

// The reader's own text for each way a UTF-8 sequence can be broken.
const char* Utf8FaultText(text::Utf8Fault fault) {
  switch (fault) {
    case text::Utf8Fault::BadLeadingByte: return kInvalidLeading;
    case text::Utf8Fault::Truncated: return kIncompleteUtf8;
    case text::Utf8Fault::BadTrailingByte: return kInvalidTrailing;
    case text::Utf8Fault::Overlong: return kInvalidLength;
    case text::Utf8Fault::NotScalarValue: return kInvalidUnicode;
    case text::Utf8Fault::None: break;
  }
  return nullptr;
}

// Returns the fault's message, or nullptr when all of `in` is valid; `valid`
// gets the length of the valid part.
const char* CheckUtf8(std::string_view in, size_t& valid) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  valid = 0;
  while (i < n) {
    while (i < n && PlainAscii(p[i])) ++i;
    valid = i;
    if (i == n) break;
    // A byte below 0x80 that PlainAscii refused is a control character, such as 0x00 or 0x7F.
    if (p[i] < 0x80) return kControl;
    text::Utf8Sequence seq = text::DecodeUtf8(in.substr(i));
    if (seq.fault != text::Utf8Fault::None) return Utf8FaultText(seq.fault);
    if (!Allowed(seq.code_point)) return kControl;
    i += seq.size;
    // valid moves past each accepted sequence, so on a fault it points at the start of the bad
    // one.
    valid = i;
  }
  return nullptr;
}

const char* DecodeUtf16(std::string_view in, bool little_endian, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  // Forms a 16-bit unit from two bytes in the chosen order: bytes 0x41 0x00 give 0x0041
  // little-endian and 0x4100 big-endian.
  auto unit = [&](size_t at) -> char32_t {
    return little_endian ? char32_t(p[at] | (p[at + 1] << 8)) : char32_t((p[at] << 8) | p[at + 1]);
  };
  while (i < n) {
    // An odd trailing byte cannot form a unit.
    if (n - i < 2) return kIncompleteUtf16;
    char32_t c = unit(i);
    if ((c & 0xFC00) == 0xDC00) return kUnexpectedLow;
    if ((c & 0xFC00) == 0xD800) {
      if (n - i < 4) return kIncompletePair;
      char32_t low = unit(i + 2);
      if ((low & 0xFC00) != 0xDC00) return kExpectedLow;
      // For example, 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c & 0x3FF) << 10) + (low & 0x3FF);
      i += 4;
    } else {
      i += 2;
    }
    if (!Allowed(c)) return kControl;
    text::AppendUtf8(out, c);
  }
  return nullptr;
}

}  // namespace

Text ReadCharacters(std::string_view bytes) {
  Text text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  const char* problem;
  // p[1] == p[0] ^ 1 matches exactly FF FE, read as little-endian, and FE FF, read as big-endian.
  if (n >= 2 && (p[0] == 0xFF || p[0] == 0xFE) && p[1] == (p[0] ^ 0x01)) {
    bool little_endian = p[0] == 0xFF;
    // A two-byte unit needs at most three UTF-8 bytes and a four-byte pair at most four, so the
    // reserve covers the whole output.
    text.converted.reserve((n - 2) / 2 * 3);
    problem = DecodeUtf16(bytes.substr(2), little_endian, text.converted);
    // On a fault, converted holds the text decoded so far, so end marks the fault's position as
    // Text expects.
    text.chars = text.converted.data();
    text.end = text.converted.size();
  } else {
    // A UTF-8 byte-order mark is dropped. chars then points into the caller's bytes, which is why
    // they must outlive the Text.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) bytes.remove_prefix(3);
    problem = CheckUtf8(bytes, text.end);
    text.chars = bytes.data();
  }
  if (problem) {
    text.faulty = true;
    text.fault.kind = FaultKind::kCharacter;
    text.fault.message = problem;
  }
  return text;
}

}  // namespace yaml
