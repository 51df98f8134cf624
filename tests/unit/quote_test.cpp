// The quoted form: which bytes stand as they are, which become escapes, and
// where the printable table draws its lines.
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Quoted, EscapesWhatIsNotPrintable) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"./mylinks.yml", R"("./mylinks.yml")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"it's", R"("it's")"},  // the single quote needs no escape here
      {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
      {"\x00\x01\x1b\x1f\x7f"s, R"("\x00\x01\x1b\x1f\x7f")"},
      {" ~", R"(" ~")"},
      // Printable beyond ASCII: letters, marks, symbols, CJK, emoji.
      {"Grüße €", "\"Grüße €\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},  // combining acute accent (Mn)
      {"\xe4\xb8\x80\xf0\x9f\x98\x80", "\"\xe4\xb8\x80\xf0\x9f\x98\x80\""},
      // Not printable: C1 control, no-break space (Zs), soft hyphen (Cf),
      // line separator, private use, unassigned, a plane-1 format character.
      {"\xc2\x85", R"("\u0085")"},
      {"a\xc2\xa0z", R"("a\u00a0z")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9d\x85\xb3", R"("\U0001d173")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Bytes that are no valid UTF-8, each on its own: a lone continuation
      // byte, a cut sequence, overlong forms, surrogates, above U+10FFFF.
      {"\x80", R"("\x80")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xff\xfe", R"("\xff\xfe")"},
  };
  for (const Row& r : rows) EXPECT_EQ(text::Quoted(r.in), r.want) << r.want;
}

TEST(Quoted, AppendsToWhatIsThere) {
  std::string out = "in ";
  text::AppendQuoted(out, "x\ty");
  EXPECT_EQ(out, R"(in "x\ty")");
}

TEST(QuotedChar, UsesSingleQuotes) {
  struct Row {
    char32_t c;
    std::string want;
  };
  const Row rows[] = {
      {'a', "'a'"},
      {'\'', R"('\'')"},
      {'"', R"('"')"},
      {'\\', R"('\\')"},
      {'\r', R"('\r')"},
      {'\n', R"('\n')"},
      {0x00, R"('\x00')"},
      {0x7f, R"('\x7f')"},
      {0x80, R"('\u0080')"},
      {0xe9, "'\xc3\xa9'"},
      {0x20ac, "'\xe2\x82\xac'"},
      {0x1f600, "'\xf0\x9f\x98\x80'"},
      {0xd800, R"('\ud800')"},
      {0x110000, R"('\U00110000')"},
  };
  for (const Row& r : rows) {
    std::string out;
    text::AppendQuotedChar(out, r.c);
    EXPECT_EQ(out, r.want);
  }
}

TEST(Printable, FollowsTheCategoryTable) {
  struct Row {
    char32_t c;
    bool want;
  };
  const Row rows[] = {
      {0x1f, false},    {0x20, true},     {0x7e, true},      {0x7f, false},     {0x9f, false},
      {0xa0, false},    {0xa1, true},     {0xad, false},     {0xae, true},      {0x3400, true},
      {0x4dbf, true},   {0x4e00, true},  // CJK ranges
      {0x9fff, true},   {0xac00, true},   {0xd7a3, true},    {0xd800, false},   {0xdfff, false},
      {0xe000, false},  {0xfeff, false},  {0xfffd, true},    {0x20000, true},   {0x2a6df, true},
      {0xe0001, false}, {0xf0000, false}, {0x10ffff, false}, {0x110000, false},
  };
  for (const Row& r : rows) EXPECT_EQ(text::IsPrintable(r.c), r.want) << std::hex << uint32_t(r.c);
}

}  // namespace
