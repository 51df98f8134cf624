// The faults that stop reading a link file, with their exact texts and the
// line each names: scanning faults give the line of the construct (or where
// scanning stopped), structure faults the number of lines before the
// collection or node (or the offending token), character faults and the
// faults of a document's directives none, and a position on the first line
// gives no line part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/link_file.h"

namespace {

// The decoded links are thrown away. "(no error)" makes an input that decodes without fault show
// up as a readable mismatch.
std::string DecodeError(const std::string& yaml) {
  linkpage::LinkList links;
  base::Error err = linkpage::DecodeLinks(yaml, links);
  return err ? err.text() : "(no error)";
}

struct Case {
  const char* name;
  std::string yaml;
  std::string want;
};

void Check(const std::vector<Case>& cases) {
  // The name and the whole YAML are printed with each failure, because several inputs differ only
  // by a byte that is hard to see.
  for (const Case& c : cases) EXPECT_EQ(DecodeError(c.yaml), c.want) << c.name << "\n" << c.yaml;
}

const std::string kItem = "- text: a\n  url: b\n";  // a valid first item

TEST(YamlFaults, LinesOfTheCommonMistakes) {
  Check({
      {"colon and blank in a plain value on line 4", kItem + "- text: c\n  text: Note: see below\n",
       "yaml: line 4: mapping values are not allowed in this context"},
      {"the same on line 1", "- text: Note: see below\n",
       "yaml: mapping values are not allowed in this context"},
      {"line without colon", "- text: a\n  url x\n", "yaml: line 2: could not find expected ':'"},
      {"line without colon at the end of input", "- text: a\n  url x",
       "yaml: line 2: could not find expected ':'"},
      {"TAB-indented line", "- text: a\n\turl: b\n",
       "yaml: line 2: found character that cannot start any token"},
      {"TAB-only line", "- text: a\n\t\n- text: b\n",
       "yaml: line 2: found character that cannot start any token"},
      {"TAB after the indentation", "- text: a\n  \turl: b\n",
       "yaml: line 2: found character that cannot start any token"},
      {"TAB right after the dash", "- \ttext: a\n",
       "yaml: found character that cannot start any token"},
      {"one-space indent", "- text: a\n url: b\n",
       "yaml: line 1: did not find expected '-' indicator"},
      {"version 1.2", "%YAML 1.2\n---\n- text: a\n", "yaml: found incompatible YAML document"},
      {"backslash and slash on line 1", "- text: \"a\\/b\"\n",
       "yaml: found unknown escape character"},
      {"backslash and slash on line 3", kItem + "- text: \"a\\/b\"\n",
       "yaml: line 3: found unknown escape character"},
  });
}

TEST(YamlFaults, Characters) {
  Check({
      {"stray FF byte", "- text: a\xFF\n", "yaml: invalid leading UTF-8 octet"},
      {"stray FF byte inside quotes", "- text: \"a\xFF\"\n", "yaml: invalid leading UTF-8 octet"},
      {"lone continuation byte", "- text: \x80\n", "yaml: invalid leading UTF-8 octet"},
      {"bad trailing byte", "- text: \xC3(\n", "yaml: invalid trailing UTF-8 octet"},
      {"input ends inside a character", "- text: \xE2\x82",
       "yaml: incomplete UTF-8 octet sequence"},
      {"overlong form", "- text: \xC0\x80\n", "yaml: invalid length of a UTF-8 sequence"},
      {"surrogate", "- text: \xED\xA0\x80\n", "yaml: invalid Unicode character"},
      {"above U+10FFFF", "- text: \xF4\x90\x80\x80\n", "yaml: invalid Unicode character"},
      {"NUL", std::string("- text: a\0b\n", 12), "yaml: control characters are not allowed"},
      {"other control", "- text: \x01\n", "yaml: control characters are not allowed"},
      {"DEL", "- text: \x7F\n", "yaml: control characters are not allowed"},
      {"C1 control", "- text: \xC2\x80\n", "yaml: control characters are not allowed"},
      {"U+FFFE", "- text: \xEF\xBF\xBE\n", "yaml: control characters are not allowed"},
      {"UTF-16 odd length", std::string("\xFF\xFE-\x00 ", 5), "yaml: incomplete UTF-16 character"},
      {"UTF-16 low surrogate first", std::string("\xFF\xFE\x00\xDC", 4),
       "yaml: unexpected low surrogate area"},
      {"UTF-16 pair cut short", std::string("\xFF\xFE\x00\xD8", 4),
       "yaml: incomplete UTF-16 surrogate pair"},
      {"UTF-16 high surrogate alone", std::string("\xFE\xFF\xD8\x00\x00\x41", 6),
       "yaml: expected low surrogate area"},
      {"UTF-16 control", std::string("\xFF\xFE\x01\x00", 4),
       "yaml: control characters are not allowed"},
      {"a scanning fault well before it comes first",
       "- text: \"a\\/b\"\n" + std::string(64, '#') + "\n\xFF",
       "yaml: found unknown escape character"},
  });
}

TEST(YamlFaults, Scanning) {
  Check({
      {"character that cannot start a token", kItem + "- url: @x\n",
       "yaml: line 3: found character that cannot start any token"},
      {"backquote", "- text: `x`\n", "yaml: found character that cannot start any token"},
      {"mapping key indicator in a value", "- text: ? a\n",
       "yaml: mapping keys are not allowed in this context"},
      {"sequence entry in a value", "- text: - a\n",
       "yaml: block sequence entries are not allowed in this context"},
      {"tab in a block scalar's indentation", "- text: |\n\tabc\n",
       "yaml: line 2: found a tab character where an indentation space is expected"},
      {"tab in a later block scalar line", "- text: |\n    a\n  \tb\n",
       "yaml: line 3: found a tab character where an indentation space is expected"},
      {"unclosed quote", "- text: \"abc\n", "yaml: line 2: found unexpected end of stream"},
      {"unclosed quote begun on line 2", kItem + "- text: 'abc",
       "yaml: line 3: found unexpected end of stream"},
      {"document indicator inside quotes", "- text: \"abc\n---\n\"\n",
       "yaml: line 2: found unexpected document indicator"},
      {"bad hex escape", "- text: \"\\xZZ\"\n", "yaml: did not find expected hexdecimal number"},
      {"short hex escape", "- text: \"\\u12\"\n", "yaml: did not find expected hexdecimal number"},
      {"surrogate escape", "- text: \"\\uD800\"\n",
       "yaml: found invalid Unicode character escape code"},
      {"escape above U+10FFFF", "- text: \"\\U00110000\"\n",
       "yaml: found invalid Unicode character escape code"},
      {"empty anchor", "- text: & a\n",
       "yaml: did not find expected alphabetic or numeric character"},
      {"badly ended alias", "- text: *a[\n",
       "yaml: did not find expected alphabetic or numeric character"},
      {"indentation indicator 0", "- text: |0\n  x\n",
       "yaml: found an indentation indicator equal to 0"},
      {"text after the block indicator", "- text: | x\n",
       "yaml: did not find expected comment or line break"},
      {"unclosed verbatim tag", "- text: !<abc x\n", "yaml: did not find the expected '>'"},
      {"tag not followed by a blank", "- text: !foo,x\n",
       "yaml: did not find expected whitespace or line break"},
      {"empty verbatim tag", "- text: !<> x\n", "yaml: did not find expected tag URI"},
      {"bad URI escape", "- text: !a%zz x\n", "yaml: did not find URI escaped octet"},
      {"URI escape of a continuation byte", "- text: !a%80 x\n",
       "yaml: found an incorrect leading UTF-8 octet"},
      {"URI escape with a bad trailing byte", "- text: !a%C3%28 x\n",
       "yaml: found an incorrect trailing UTF-8 octet"},
      {"scanning fault on a later line", kItem + "- text: !a%zz x\n",
       "yaml: line 3: did not find URI escaped octet"},
  });
}

TEST(YamlFaults, Directives) {
  Check({
      {"unknown directive", "%FOO bar\n---\n", "yaml: found unknown directive name"},
      {"directive name cut short", "%YAML:1.1\n---\n",
       "yaml: found unexpected non-alphabetical character"},
      {"no directive name", "% YAML 1.1\n---\n", "yaml: could not find expected directive name"},
      {"bad version separator", "%YAML 1-1\n---\n",
       "yaml: did not find expected digit or '.' character"},
      {"long version number", "%YAML 1.1234567890\n---\n",
       "yaml: found extremely long version number"},
      {"missing version number", "%YAML 1.\n---\n", "yaml: did not find expected version number"},
      {"text after the version", "%YAML 1.1 x\n---\n",
       "yaml: did not find expected comment or line break"},
      {"tag handle without !", "%TAG e! tag:x\n---\n", "yaml: did not find expected '!'"},
      {"tag handle not closed", "%TAG !e tag:x\n---\n", "yaml: did not find expected '!'"},
      {"no blank after the handle", "%TAG !e!tag:x\n---\n",
       "yaml: did not find expected whitespace"},
      {"no tag prefix", "%TAG !e! \n---\n", "yaml: did not find expected tag URI"},
      {"directive on a later line", "# links\n%FOO\n---\n",
       "yaml: line 2: found unknown directive name"},
  });
}

TEST(YamlFaults, Structure) {
  Check({
      {"entry at a mapping's indentation", kItem + "  - c\n",
       "yaml: line 2: did not find expected key"},
      {"... of a mapping after the first line", kItem + "- text: c\n  url: d\n  - e\n",
       "yaml: line 2: did not find expected key"},
      {"sequence closed by a brace", "- text: [a, b}\n", "yaml: did not find expected ',' or ']'"},
      {"... opened on line 3", kItem + "  url: [a,\n    b}\n",
       "yaml: line 2: did not find expected ',' or ']'"},
      {"mapping without comma", "- {text: a url: b}\n", "yaml: did not find expected ',' or '}'"},
      {"unclosed flow mapping: the end of input is on line 2", "- {text: a\n",
       "yaml: line 1: did not find expected ',' or '}'"},
      {"no node content", "- text: ]\n", "yaml: did not find expected node content"},
      {"... on line 2", "- text: a\n  url: ]\n",
       "yaml: line 1: did not find expected node content"},
      {"comma without entry", "[,]\n", "yaml: did not find expected node content"},
      {"undefined tag handle", "- text: !e!x a\n", "yaml: found undefined tag handle"},
      {"... on line 3", kItem + "- text: !e!x a\n", "yaml: line 2: found undefined tag handle"},
      {"document end first", "...\n- text: a\n", "yaml: did not find expected node content"},
  });
}

// The faults of a document's directives name no line, whichever line the
// directives or the content after them stand on.
TEST(YamlFaults, DirectiveFaultsNameNoLine) {
  // A complete %TAG line ending in a newline. Prepending it moves the other directives and content
  // down by one line.
  const std::string kTag = "%TAG !e! tag:e.com,2000:\n";
  Check({
      {"directive without document start", "%YAML 1.1\n- text: a\n",
       "yaml: did not find expected <document start>"},
      {"... before other content", "%YAML 1.1\nabc\n",
       "yaml: did not find expected <document start>"},
      {"... after a comment line", "# links\n%YAML 1.1\n- text: a\n",
       "yaml: did not find expected <document start>"},
      {"... content further down", kTag + "\n\n" + kItem,
       "yaml: did not find expected <document start>"},
      {"version 1.0", "%YAML 1.0\n---\n", "yaml: found incompatible YAML document"},
      {"version after a comment line", "# links\n%YAML 2.1\n---\n",
       "yaml: found incompatible YAML document"},
      {"version after a tag directive", kTag + "%YAML 1.2\n---\n",
       "yaml: found incompatible YAML document"},
      {"two version directives", "%YAML 1.1\n%YAML 1.1\n---\n" + kItem,
       "yaml: found duplicate %YAML directive"},
      {"... after a comment line", "# links\n%YAML 1.1\n%YAML 1.1\n---\n",
       "yaml: found duplicate %YAML directive"},
      {"... apart, on line 3", "%YAML 1.1\n" + kTag + "%YAML 1.1\n---\n",
       "yaml: found duplicate %YAML directive"},
      {"two equal tag directives", kTag + kTag + "---\n" + kItem,
       "yaml: found duplicate %TAG directive"},
      {"... after a comment line", "# links\n" + kTag + kTag + "---\n",
       "yaml: found duplicate %TAG directive"},
      {"one handle, two prefixes", "%TAG !e! a:\n%TAG !e! b:\n---\n",
       "yaml: found duplicate %TAG directive"},
  });
}

}  // namespace
