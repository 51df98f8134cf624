// The YAML syntax that writers of link files meet: encodings, line breaks,
// indentation and tabs, where plain scalars end, the quoted and block scalar
// styles with their folding, escapes and chomping, flow collections,
// comments, anchors, tags, directives and documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_file_cases.h"
#include "main/link_file.h"

namespace {

using link_file_cases::Case;
using link_file_cases::Check;
using link_file_cases::Decode;

// The same text as UTF-16, with or without a byte-order mark.
std::string Utf16(const std::u16string& s, bool little_endian, bool mark) {
  // Each 16-bit unit becomes two bytes; a character outside the basic plane is already two
  // surrogate units in the u16string, so they are written in turn.
  std::string out;
  // The mark is FF FE for little-endian and FE FF for big-endian.
  if (mark) out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : s) {
    // Big-endian writes the high byte first, little-endian the low byte.
    char hi = char(c >> 8), lo = char(c & 0xFF);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

TEST(YamlSyntax, EncodingsAndLineBreaks) {
  const std::u16string list = u"- text: W\u00f6rter \U0001F600\n  url: https://x.example/\n";
  // The UTF-8 form of the same text, expected from every encoding that decodes.
  const std::string want = "[W\xC3\xB6rter \xF0\x9F\x98\x80|https://x.example/]";
  // Without a mark, the zero bytes of UTF-16 are read as control characters. A mark at the start
  // of a later line is ignored, and CR, CR LF, the next line character and the line separator all
  // end lines.
  Check({
      {"UTF-8", "- text: W\xC3\xB6rter \xF0\x9F\x98\x80\n  url: https://x.example/\n", want},
      {"UTF-8 with byte-order mark",
       "\xEF\xBB\xBF- text: W\xC3\xB6rter \xF0\x9F\x98\x80\n  url: https://x.example/\n", want},
      {"UTF-16 little-endian with mark", Utf16(list, true, true), want},
      {"UTF-16 big-endian with mark", Utf16(list, false, true), want},
      {"UTF-16 without mark", Utf16(list, true, false),
       "error: yaml: control characters are not allowed"},
      {"byte-order mark at the start of a later line", "- text: a\n\xEF\xBB\xBF- text: b\n",
       "[a|][b|]"},
      {"CR LF", "- text: a\r\n  url: b\r\n- text: c\r\n", "[a|b][c|]"},
      {"CR alone", "- text: a\r  url: b\r", "[a|b]"},
      {"next line character", "- text: a\xC2\x85  url: b\n", "[a|b]"},
      {"line separator", "- text: a\xE2\x80\xA8  url: b\n", "[a|b]"},
      {"no final line break", "- text: a\n  url: b", "[a|b]"},
  });
}

TEST(YamlSyntax, PlainScalars) {
  // A # starts a comment only after white space, and a colon ends a key only before a blank. A
  // plain value folds over lines, a single break becoming a space and an empty line a newline, as
  // one two\nthree shows. It ends at a document marker or at a line indented less than its key.
  Check({
      {"URL with :// and a fragment", "- text: a\n  url: http://x.example:8080/p?q=1#frag\n",
       "[a|http://x.example:8080/p?q=1#frag]"},
      {"comment after white space", "- text: a # a comment\n  url: b\t# another\n", "[a|b]"},
      {"# not after white space belongs to the text", "- text: C#sharp\n", "[C#sharp|]"},
      {"colon not followed by a blank belongs to the text", "- text: a:b\n", "[a:b|]"},
      {"comment where the value would begin", "- text: # nothing\n  url: u\n", "[|u]"},
      {"may begin with - ? : when a non-blank follows", "- text: -a\n  url: ?b\n- text: :c\n",
       "[-a|?b][:c|]"},
      {"over several lines", "- text: one\n    two\n\n    three\n  url: u\n", "[one two\nthree|u]"},
      {"blanks around line breaks dropped", "- text: one   \n      two\n", "[one two|]"},
      {"a document indicator ends it", "- text: a\n---\n- text: b\n", "[a|]"},
      {"indented less than its key ends it", "- text: a\n  url: b\n", "[a|b]"},
      {"non-ASCII", "- text: \xE2\x82\xAC \xE4\xB8\xAD\n", "[\xE2\x82\xAC \xE4\xB8\xAD|]"},
  });
}

// Single quotes are escaped by doubling, and double quotes take backslash escapes. A backslash
// before a line break joins the lines and drops the next line's indentation, and both quoted
// styles fold lines as plain values do.
TEST(YamlSyntax, QuotedScalars) {
  // The expected text holds a NUL, so it is built with an explicit length of 14 bytes, where a
  // plain literal would stop at the NUL; \N, \_, \L and \P give the next line, no-break space,
  // line separator and paragraph separator characters.
  Check({
      {"single quotes doubled", "- text: 'it''s: here'\n", "[it's: here|]"},
      {"single over lines", "- text: 'a\n    b\n\n    c'\n", "[a b\nc|]"},
      {"double with colon and blank", "- text: \"Note: see below\"\n", "[Note: see below|]"},
      {"every escape",
       "- text: \"\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ "
       "\\\"\\'\\\\\\N\\_\\L\\P\\x41\\u00e9\\U0001F600\"\n",
       std::string("[") + std::string("\0\a\b\t\t\n\v\f\r\x1b \"'\\", 14) +
           "\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9"
           "A\xC3\xA9\xF0\x9F\x98\x80|]"},
      {"escaped line break drops it and the next indentation", "- text: \"ab\\\n      cd\"\n",
       "[abcd|]"},
      {"double over lines", "- text: \"a  \n    b\n\n    c\"\n", "[a b\nc|]"},
      {"tab inside quotes", "- text: \"a\tb\"\n", "[a\tb|]"},
      {"quoted key", "- \"text\": a\n  'url': b\n", "[a|b]"},
      {"empty", "- text: ''\n  url: \"\"\n", "[|]"},
  });
}

TEST(YamlSyntax, BlockScalars) {
  // Clip keeps one final line break, strip keeps none and keep keeps all. Folding joins lines with
  // spaces but keeps breaks around more-indented lines. An indentation indicator counts from the
  // mapping's indentation of 2, so |1 reads from column 3 and keeps one of the four spaces before
  // x, and >+2 keeps one of the five before y.
  Check({
      {"literal keeps lines, clips the end", "- text: |\n    one\n    two\n\n  url: u\n",
       "[one\ntwo\n|u]"},
      {"literal strip", "- text: |-\n    one\n    two\n", "[one\ntwo|]"},
      {"literal keep", "- text: |+\n    one\n\n\n  url: u\n", "[one\n\n\n|u]"},
      {"folded", "- text: >\n    one\n    two\n\n    three\n", "[one two\nthree\n|]"},
      {"folded keeps more-indented lines", "- text: >-\n    a\n      b\n    c\n", "[a\n  b\nc|]"},
      {"indentation indicator", "- text: |1\n    x\n", "[ x\n|]"},
      {"indicator and chomping in either order", "- text: |-1\n    x\n  url: >+2\n     y\n",
       "[ x| y\n]"},
      {"comment after the indicator", "- text: | # a comment\n    x\n", "[x\n|]"},
      {"at the end without line break", "- text: |\n    abc", "[abc|]"},
      {"empty", "- text: |\n  url: u\n", "[|u]"},
      {"tab inside the content", "- text: |\n    a\tb\n", "[a\tb\n|]"},
  });
}

TEST(YamlSyntax, FlowCollections) {
  // Inside flow collections a comma ends a plain value, so the URL is cut at a=1. A pair written
  // directly in a sequence becomes a mapping of its own, giving one link per pair.
  Check({
      {"mappings in a sequence",
       "[{text: a, url: \"http://x.example/?a=1,2\"}, {text: b, url: http://y.example/}]\n",
       "[a|http://x.example/?a=1,2][b|http://y.example/]"},
      {"over several lines with tabs", "[\n\t{text: a,\turl: b},\n  {text: c,\n   url: d}\n]\n",
       "[a|b][c|d]"},
      {"trailing comma", "- {text: a, url: b,}\n", "[a|b]"},
      {"single pairs in a sequence", "[text: a, url: b]\n", "[a|][|b]"},
      {"explicit keys", "- {? text : a, ? url}\n", "[a|]"},
      {"JSON style", "[{\"text\": \"a\", \"url\": \"b\"}]\n", "[a|b]"},
      {"a comma ends a plain URL", "- {text: a, url: http://x/a=1,b=2}\n", "[a|http://x/a=1]"},
      {"so does a question mark", "- {text: a, url: http://x/?a=1}\n",
       "error: yaml: did not find expected ',' or '}'"},
  });
}

TEST(YamlSyntax, IndentationAndTabs) {
  // Tabs may follow a key's colon or precede a comment. A sequence nested directly in an item
  // makes the item a sequence, which is a type error.
  Check({
      {"tab after the colon of a key", "- text:\ta\n  url:\tb\n", "[a|b]"},
      {"tab before a comment", "- text: a\t# c\n", "[a|]"},
      {"deeper indentation", "-   text: a\n    url: b\n", "[a|b]"},
      {"sequence at the document's indentation under a key", "- extra:\n  - x\n  text: a\n",
       "[a|]"},
      {"explicit key and value", "- ? text\n  : a\n", "[a|]"},
      {"compact nested mapping item", "- - text: a\n",
       "error: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into urlmap"},
  });
}

TEST(YamlSyntax, ImplicitKeyLength) {
  // An implicit key may be at most 1024 characters. A longer key fails, with a message that
  // depends on whether it is the item's first key, and a key may not run on into the next line.
  const std::string k1024(1024, 'k'), k1025(1025, 'k');
  Check({
      {"key of 1024 characters", "- text: a\n  " + k1024 + ": v\n", "[a|]"},
      {"key of 1025 characters", "- text: a\n  " + k1025 + ": v\n",
       "error: yaml: line 2: could not find expected ':'"},
      {"first key of 1025 characters", "- " + k1025 + ": v\n",
       "error: yaml: mapping values are not allowed in this context"},
      {"implicit key on one line only", "- text: a\n  url\n  x: b\n",
       "error: yaml: line 2: could not find expected ':'"},
  });
}

TEST(YamlSyntax, AnchorsTagsDirectivesDocuments) {
  // Anchor names may hold - and _, anchor and tag may come in either order, and tag URIs take
  // percent escapes. Only the first document is read, so a broken later document or a bad byte
  // after it leaves the result unchanged.
  Check({
      {"anchor names", "- text: &a-b_9 x\n  url: *a-b_9\n", "[x|x]"},
      {"anchor and tag in either order", "- text: !!str &a 1\n  url: &b !!str 2\n", "[1|2]"},
      {"alias of a whole item", "- &i {text: t, url: u}\n- *i\n", "[t|u][t|u]"},
      {"tag URI escapes", "- text: !foo%C3%A9 x\n", "[x|]"},
      {"version directive", "%YAML 1.1\n---\n- text: a\n", "[a|]"},
      {"directive with comment", "%YAML 1.1 # the version\n--- # start\n- text: a\n", "[a|]"},
      {"document end marker", "- text: a\n...\n", "[a|]"},
      {"leading end markers before an explicit document", "---\n- text: a\n...\n...\n", "[a|]"},
      {"content on the document start line", "--- [{text: a}]\n", "[a|]"},
      {"a later document may be broken", "- text: a\n---\n- text: \"unclosed\n", "[a|]"},
      {"a bad byte well after the first document",
       "- text: a\n---\n# " + std::string(100, 'x') + "\xFF\n", "[a|]"},
  });
}

}  // namespace
