// The escaping tables of inserted values: HTML text and attribute values, and
// URL normalising inside URL attributes.
#include <gtest/gtest.h>

#include <string>

#include "url/query.h"
#include "view/escape.h"

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(HtmlEscape, ReplacesTheSevenCharactersAndNothingElse) {
  const Case cases[] = {
      {"", ""},
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\"", "&#34;"},
      {"&", "&amp;"},
      {"'", "&#39;"},
      {"+", "&#43;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&amp;", "&amp;amp;"},  // escaped once more, never taken as an entity
      {"Grüße \t\r\n=/?#%;", "Grüße \t\r\n=/?#%;"},
      {"\xFF\xC3(", "\xFF\xC3("},  // not UTF-8: written as it is
  };
  for (const Case& c : cases) {
    // `out` starts as "x" to show that the escaper appends to the string and does not replace it.
    std::string out = "x";
    view::AppendHtmlEscaped(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

TEST(UrlNormalize, KeepsTheUrlSetAndValidEscapesAndEncodesTheRest) {
  // Valid %XX escapes are kept with their original hex case. A "%" without two hex digits after it
  // becomes "%25". Every byte outside the kept set is written as "%" and two lower-case hex
  // digits, one escape per byte.
  const Case cases[] = {
      {"azAZ09-._~!#$&*+,/:;=?@[]", "azAZ09-._~!#$&*+,/:;=?@[]"},
      {"%41%2f%Ff", "%41%2f%Ff"},
      {"%", "%25"},
      {"%4", "%254"},
      {"%G1", "%25G1"},
      {"100%", "100%25"},
      {" \"'<>()\\^`{|}", "%20%22%27%3c%3e%28%29%5c%5e%60%7b%7c%7d"},
      {std::string("\0\x7f\xff", 3), "%00%7f%ff"},
      {"ü", "%c3%bc"},
  };
  for (const Case& c : cases) {
    std::string out;
    view::AppendUrlNormalized(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(UrlNormalize, LeavesEveryQueryEscapedByteUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  // Escaping all 256 byte values with QueryEscape and normalising the result must give the same
  // string back, so a query-escaped value is never encoded a second time.
  std::string escaped = url::QueryEscape(all);
  std::string out;
  view::AppendUrlNormalized(out, escaped);
  EXPECT_EQ(out, escaped);
}

TEST(Inserted, EscapesByPlaceAndKind) {
  using K = view::Value::Kind;
  using E = view::Escaping;
  struct Row {
    E how;
    K kind;
    std::string in;
    std::string out;
  };
  // In element content an Html value passes through unchanged, while in an attribute even an Html
  // value is escaped. In a URL attribute a Url value keeps its escapes and only gets HTML escaping
  // ("+" becomes "&#43;"), whereas a Text value is percent-encoded first and then HTML-escaped.
  const Row rows[] = {
      {E::Html, K::Html, "<b>a & b</b>", "<b>a & b</b>"},
      {E::Html, K::Text, "<b>a & b</b>", "&lt;b&gt;a &amp; b&lt;/b&gt;"},
      {E::Html, K::Url, "a&b", "a&amp;b"},
      {E::Attr, K::Html, "<b>\"", "&lt;b&gt;&#34;"},
      {E::Attr, K::Text, "q?x=1&y=2", "q?x=1&amp;y=2"},
      {E::Url, K::Url, "a+b%2Bc", "a&#43;b%2Bc"},
      {E::Url, K::Text, "a b\"&", "a%20b%22&amp;"},
  };
  for (const Row& r : rows) {
    std::string out;
    view::AppendInserted(out, r.how, r.kind, r.in);
    EXPECT_EQ(out, r.out) << r.in;
  }
}

}  // namespace
