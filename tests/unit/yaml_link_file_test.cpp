// Decoding link files into the link list: the shapes of root and items, the
// fields, scalar resolution, explicit tags, merges, aliases, duplicate keys
// and the decode error's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_file_cases.h"
#include "main/link_file.h"

namespace {

using link_file_cases::Case;
using link_file_cases::Check;
using link_file_cases::Decode;

// Builds the text of a collected-errors fault: the fixed header, then each given line on a line of
// its own, indented two spaces.
std::string Errors(std::initializer_list<std::string> lines) {
  std::string out = "error: yaml: unmarshal errors:";
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

// As the cases show, the expected text is one [text|url] per decoded link in file order, so an
// empty string means no links and no fault.
TEST(LinkFile, DocumentsWithoutLinksGiveAnEmptyList) {
  Check({
      {"empty", "", ""},
      {"comments and empty lines", "# my links\n\n   \n# none yet\n", ""},
      {"only a byte-order mark", "\xEF\xBB\xBF", ""},
      {"document start alone", "---\n", ""},
      {"document start and end", "---\n...\n", ""},
      {"null", "~\n", ""},
      {"plain null word", "null\n", ""},
      {"empty flow sequence", "[]\n", ""},
  });
}

// Fields match by exact key, and values are kept as written even when they look like numbers,
// booleans or dates. Null items are dropped, while an empty mapping still gives a link. Unknown
// keys are skipped without decoding their content, even content with a bad tag.
TEST(LinkFile, ItemsAndFields) {
  Check({
      {"the README's example",
       "- text: Nachrichten\n  url: https://www.tagesschau.de/\n- text: <b>Notizen</b>\n  url: "
       "file:///home/me/notizen.txt\n",
       "[Nachrichten|https://www.tagesschau.de/][<b>Notizen</b>|file:///home/me/notizen.txt]"},
      {"two links in file order",
       "- text: a\n  url: https://a.example/\n- text: b\n  url: file:///etc/hostname\n",
       "[a|https://a.example/][b|file:///etc/hostname]"},
      {"equal items both kept", "- text: a\n  url: u\n- text: a\n  url: u\n", "[a|u][a|u]"},
      {"no url", "- text: a\n", "[a|]"},
      {"url with nothing after it", "- text: a\n  url:\n", "[a|]"},
      {"no text", "- url: u\n", "[|u]"},
      {"text with nothing after it", "- text:\n  url: u\n", "[|u]"},
      {"keys match case exactly", "- Text: a\n  URL: b\n", "[|]"},
      {"unknown keys with nested content are not looked at",
       "- text: a\n  extra:\n    deep: {x: [1, {y: !!int notanumber}], z: !!binary '***'}\n  url: "
       "u\n",
       "[a|u]"},
      {"null items between links left out",
       "- text: a\n  url: b\n- \n- ~\n- null\n- text: c\n  url: d\n", "[a|b][c|d]"},
      {"empty mapping item", "- {}\n", "[|]"},
      {"values stay text",
       "- text: 8080\n  url: 0x1F\n- text: yes\n  url: 2024-01-02\n- text: 1e3\n  url: true\n",
       "[8080|0x1F][yes|2024-01-02][1e3|true]"},
      {"more text-looking numbers",
       "- text: 1_000\n  url: -.inf\n- text: 2024-01-02T10:11:12Z\n  url: 0o17\n",
       "[1_000|-.inf][2024-01-02T10:11:12Z|0o17]"},
      {"plain null values leave fields empty", "- text: null\n  url: ~\n", "[|]"},
      {"quoted null is text", "- text: \"null\"\n  url: '~'\n", "[null|~]"},
      {"html stays as written",
       "- text: <b>Wetter</b> f\xC3\xBCr morgen\n  url: https://www.dwd.de/\n",
       "[<b>Wetter</b> f\xC3\xBCr morgen|https://www.dwd.de/]"},
      {"only the first document counts", "- text: a\n---\n- text: b\n", "[a|]"},
      {"whatever follows the first document is not decoded",
       "- text: a\n...\n--- !!str\nnot a list\n", "[a|]"},
  });
}

// A tag that fits its content keeps the content as written, so !!int 0x1F stays 0x1F. !!binary
// yields the decoded base64 bytes, and a bare ! resolves by content, so ~ becomes null and leaves
// the field empty.
TEST(LinkFile, ExplicitTagsWhereATextIsExpected) {
  Check({
      {"binary", "- text: !!binary aGVsbG8=\n", "[hello|]"},
      {"binary over lines of a literal block", "- text: !!binary |\n    aGVs\n    bG8=\n",
       "[hello|]"},
      {"local tag", "- text: !foo bar\n", "[bar|]"},
      {"str on a null word", "- text: !!str ~\n", "[~|]"},
      {"fitting standard tags keep the content",
       "- {text: !!int 0x1F, url: !!float 1}\n- {text: !!bool TRUE, url: !!timestamp 2024-1-2}\n",
       "[0x1F|1][TRUE|2024-1-2]"},
      {"null tag on null content keeps the field", "- {text: !!null , url: !!null ~}\n", "[|]"},
      {"verbatim standard tag", "- text: !<tag:yaml.org,2002:int> 7\n", "[7|]"},
      {"bare ! resolves by content", "- text: ! ~\n  url: ! 42\n", "[|42]"},
      {"tag handle from a directive", "%TAG !e! tag:example.com,2000:\n---\n- text: !e!foo bar\n",
       "[bar|]"},
  });
}

// A mapping's own keys beat merged ones wherever the merge key stands. With a list of merges the
// earlier mapping wins a key, so [*b, *a] takes text from b and url from a. Only a plain << or a
// !!merge tag merges, and the last merge key counts. An alias names the latest anchor of that
// name, also when it is used as a key.
TEST(LinkFile, AliasesAndMerges) {
  Check({
      {"base and own", "- &base\n  text: t\n  url: u\n- <<: *base\n  text: own\n", "[t|u][own|u]"},
      {"own key written before the merge key wins too",
       "- &b {text: t, url: u}\n- {text: own, <<: *b}\n", "[t|u][own|u]"},
      {"first merged mapping that gives a key wins",
       "- &a {text: A, url: UA}\n- &b {text: B}\n- {<<: [*b, *a]}\n", "[A|UA][B|][B|UA]"},
      {"inline merged mapping", "- <<: {text: t, url: u}\n", "[t|u]"},
      {"merges merge further", "- &a {url: U}\n- &b {<<: *a, text: T}\n- {<<: *b}\n",
       "[|U][T|U][T|U]"},
      {"merge key by tag", "- !!merge m: {text: t}\n", "[t|]"},
      {"quoted << is an ordinary key", "- \"<<\": {text: t}\n  url: u\n", "[|u]"},
      {"the last merge key counts", "- <<: {text: a}\n  !!merge m: {text: b}\n", "[b|]"},
      {"alias item", "- &x {text: t}\n- *x\n", "[t|][t|]"},
      {"alias value", "- {text: &t hi, url: *t}\n", "[hi|hi]"},
      {"alias key", "- {text: &k url}\n- {*k : u}\n", "[url|][|u]"},
      {"latest anchor of a name counts", "- {text: &a one}\n- {text: &a two}\n- {text: *a}\n",
       "[one|][two|][two|]"},
  });
}

// Type errors do not stop decoding. Each is collected with its line, the node's tag, a short form
// of a scalar's content and the target: LinkList for the root, urlmap for an item and string for a
// field. An alias reports the line of its anchored node. A key that decodes to text, through an
// alias or base64, counts as setting the field again.
TEST(LinkFile, TypeErrors) {
  Check({
      {"mapping at the root", "text: a\nurl: b\n",
       Errors({"line 1: cannot unmarshal !!map into LinkList"})},
      {"root line after comments", "# links\n\ntext: a\n",
       Errors({"line 3: cannot unmarshal !!map into LinkList"})},
      {"text at the root", "hello\n",
       Errors({"line 1: cannot unmarshal !!str `hello` into LinkList"})},
      {"string and int items in file order", "- just a string\n- 42\n",
       Errors({"line 1: cannot unmarshal !!str `just a ...` into urlmap",
               "line 2: cannot unmarshal !!int `42` into urlmap"})},
      {"sequence where a text belongs", "- url: x\n\n  text: [a, b]\n",
       Errors({"line 3: cannot unmarshal !!seq into string"})},
      {"mapping where a text belongs", "- text: {a: b}\n",
       Errors({"line 1: cannot unmarshal !!map into string"})},
      {"sequence as a key", "- [a]: b\n", Errors({"line 1: cannot unmarshal !!seq into string"})},
      {"sequence item", "- [a, b]\n", Errors({"line 1: cannot unmarshal !!seq into urlmap"})},
      {"tagged collection shows its tag", "- !foo [a]\n",
       Errors({"line 1: cannot unmarshal !foo `` into urlmap"})},
      {"alias item reports its anchored node", "- &s hello\n- *s\n",
       Errors({"line 1: cannot unmarshal !!str `hello` into urlmap",
               "line 1: cannot unmarshal !!str `hello` into urlmap"})},
      {"field set twice through an alias key", "- text: &k text\n  *k : b\n",
       Errors({"line 2: field text already set in type urlmap"})},
      {"field set twice through a binary key", "- text: a\n  !!binary dGV4dA==: b\n",
       Errors({"line 2: field text already set in type urlmap"})},
  });
}

// The tag that a plain item's content resolves to shows in its type error.
TEST(LinkFile, PlainScalarsResolveByTheTable) {
  // One plain scalar and the tag it is expected to resolve to.
  struct Row {
    const char* content;
    const char* tag;
  };
  // From these rows: 08 resolves as a float, not an octal integer. 2^64-1 and -2^63 are integers,
  // while one past either becomes a float. Dates must exist, times stay below 24:00:00, and yes is
  // text.
  const Row rows[] = {
      {"true", "!!bool"},
      {"FALSE", "!!bool"},
      {"yes", "!!str"},
      {".inf", "!!float"},
      {"-.INF", "!!float"},
      {".NaN", "!!float"},
      {".5", "!!float"},
      {".5e-3", "!!float"},
      {"._5", "!!str"},
      {"2024-01-02", "!!timestamp"},
      {"2024-1-2", "!!timestamp"},
      {"2024-02-30", "!!str"},
      {"2024-01-02t10:11:12.5+01:00", "!!timestamp"},
      {"2024-01-02 10:11:12", "!!timestamp"},
      {"2024-01-02 23:59:59", "!!timestamp"},
      {"2024-01-02 24:00:00", "!!str"},
      {"2024-01-02T10:11:12", "!!str"},
      {"42", "!!int"},
      {"-42", "!!int"},
      {"+42", "!!int"},
      {"0x1F", "!!int"},
      {"0X1f", "!!int"},
      {"0o17", "!!int"},
      {"0b101", "!!int"},
      {"017", "!!int"},
      {"08", "!!float"},
      {"1_000", "!!int"},
      {"-0x10", "!!int"},
      {"0x", "!!str"},
      {"18446744073709551615", "!!int"},
      {"18446744073709551616", "!!float"},
      {"-9223372036854775808", "!!int"},
      {"-9223372036854775809", "!!float"},
      {"1e3", "!!float"},
      {"1.", "!!float"},
      {"-1.5E+3", "!!float"},
      {"1e", "!!str"},
      {"+", "!!str"},
      {"1.2.3", "!!str"},
      {"<<", "!!merge"},
      {"abc", "!!str"},
  };
  for (const Row& r : rows) {
    std::string content = r.content;
    // Content of up to 10 characters is shown whole; longer content keeps 7 characters and adds
    // ..., so 2024-01-02t10:11:12.5+01:00 shows as 2024-01...
    std::string shown = content.size() <= 10 ? content : content.substr(0, 7) + "...";
    EXPECT_EQ(
        Decode("- " + content + "\n"),
        Errors({"line 1: cannot unmarshal " + std::string(r.tag) + " `" + shown + "` into urlmap"}))
        << content;
  }
  // Quoting keeps a number as !!str, while a bare ! still resolves 42 as !!int.
  EXPECT_EQ(Decode("- '42'\n"), Errors({"line 1: cannot unmarshal !!str `42` into urlmap"}));
  EXPECT_EQ(Decode("- ! 42\n"), Errors({"line 1: cannot unmarshal !!int `42` into urlmap"}));
}

// Every pair of equal keys is reported, each later key against each earlier one, so three equal
// keys give three lines. Keys compare by content regardless of quoting and alias keys by anchor
// name; two sequence keys count as equal and show an empty name. A mapping with duplicates is left
// out with no further error for it, and at the root the duplicate replaces the type error.
TEST(LinkFile, DuplicateKeys) {
  Check({
      {"twice", "- text: a\n  text: b\n",
       Errors({"line 2: mapping key \"text\" already defined at line 1"})},
      {"three times: every pair in order", "- text: a\n  text: b\n  text: c\n",
       Errors({"line 2: mapping key \"text\" already defined at line 1",
               "line 3: mapping key \"text\" already defined at line 1",
               "line 3: mapping key \"text\" already defined at line 2"})},
      {"plain and quoted are the same key", "- text: a\n  \"text\": b\n",
       Errors({"line 2: mapping key \"text\" already defined at line 1"})},
      {"the item is left out with no other error for it", "- text: [x]\n  text: [y]\n- 42\n",
       Errors({"line 2: mapping key \"text\" already defined at line 1",
               "line 3: cannot unmarshal !!int `42` into urlmap"})},
      {"in a mapping where a text belongs", "- text: {a: 1, a: 2}\n",
       Errors({"line 1: mapping key \"a\" already defined at line 1"})},
      {"at the root instead of its type error", "a: 1\nb: 2\na: 3\n",
       Errors({"line 3: mapping key \"a\" already defined at line 1"})},
      {"alias keys compare by anchor name", "- {text: &k x}\n- {*k : 1, *k : 2}\n",
       Errors({"line 2: mapping key \"k\" already defined at line 2"})},
      {"collections of one kind are equal keys", "- {[a]: 1, [b]: 2}\n",
       Errors({"line 1: mapping key \"\" already defined at line 1"})},
      {"many keys, one pair", "- {a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9, c: 10}\n",
       Errors({"line 1: mapping key \"c\" already defined at line 1"})},
      {"key content in the quoted form",
       "- \"a\\\"b\\\\\\n\\x01\": 1\n  \"a\\\"b\\\\\\n\\x01\": 2\n",
       Errors({"line 2: mapping key \"a\\\"b\\\\\\n\\x01\" already defined at line 1"})},
      {"duplicates in a merged mapping leave it unused", "- {<<: {url: u, url: v}, text: t}\n",
       Errors({"line 1: mapping key \"url\" already defined at line 1"})},
  });
}

// These faults end decoding with only their own message, without the collected-errors header, and
// they drop type errors found before them, as the last case shows. A merge value must be a mapping
// or a sequence of mappings. A tag that does not fit reports the content under a tag of its own,
// !!str or !!float here, with verbatim tags shown in short form.
TEST(LinkFile, StoppingFaultsReportOnlyThemselves) {
  Check({
      {"unknown anchor", "- text: *nowhere\n", "error: yaml: unknown anchor 'nowhere' referenced"},
      {"anchor defined only later", "- text: *a\n- text: &a x\n",
       "error: yaml: unknown anchor 'a' referenced"},
      {"merge of a plain text", "- <<: plain\n  text: a\n",
       "error: yaml: map merge requires map or sequence of maps as the value"},
      {"merge of null", "- <<:\n  text: a\n",
       "error: yaml: map merge requires map or sequence of maps as the value"},
      {"merge sequence with a text", "- <<: [{text: a}, b]\n",
       "error: yaml: map merge requires map or sequence of maps as the value"},
      {"merge of an alias to a sequence", "- x: &s [a]\n  <<: *s\n",
       "error: yaml: map merge requires map or sequence of maps as the value"},
      {"anchor that merges itself", "- &a\n  text: x\n  <<: *a\n",
       "error: yaml: anchor 'a' value contains itself"},
      {"invalid base64", "- text: !!binary abc\n",
       "error: yaml: !!binary value contains invalid base64 data"},
      {"int tag on text", "- text: !!int abc\n",
       "error: yaml: cannot decode !!str `abc` as a !!int"},
      {"bool tag on yes", "- text: !!bool yes\n",
       "error: yaml: cannot decode !!str `yes` as a !!bool"},
      {"timestamp content under int", "- text: !!int 2024-01-02\n",
       "error: yaml: cannot decode !!str `2024-01-02` as a !!int"},
      {"float content under int", "- text: !!int 1.5\n",
       "error: yaml: cannot decode !!float `1.5` as a !!int"},
      {"null tag on text", "- url: !!null abc\n",
       "error: yaml: cannot decode !!str `abc` as a !!null"},
      {"verbatim tag shown short", "- text: !<tag:yaml.org,2002:timestamp> x\n",
       "error: yaml: cannot decode !!str `x` as a !!timestamp"},
      {"on an item", "- !!int abc\n", "error: yaml: cannot decode !!str `abc` as a !!int"},
      {"on a key", "- !!float x: y\n", "error: yaml: cannot decode !!str `x` as a !!float"},
      {"after a type error", "- 42\n- text: ok\n- text: !!int abc\n",
       "error: yaml: cannot decode !!str `abc` as a !!int"},
  });
}

}  // namespace
