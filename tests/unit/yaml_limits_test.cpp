// The limits that guard reading and decoding against hostile link files:
// the nesting depth, the alias ratio, loops through aliases, and output that
// would grow far beyond the input. Each must end with the result or the
// fault, without exhausting the stack, the memory or the time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "main/link_file.h"

namespace {

// Decodes into the caller's list when one is given, otherwise into a local list that is thrown
// away, and folds the outcome into one string, "ok" or "error: " plus the fault's text, so each
// test compares a single value.
std::string Decode(const std::string& yaml, linkpage::LinkList* links = nullptr) {
  linkpage::LinkList own;
  linkpage::LinkList& out = links ? *links : own;
  if (base::Error err = linkpage::DecodeLinks(yaml, out)) return "error: " + err.text();
  return "ok";
}

// Reserves the full size first, since the tests build strings of up to tens of thousands of
// pieces; an n of zero gives an empty string.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// These faults end a decode with a single message, and several tests below share them.
const std::string kDepthFault = "error: yaml: exceeded max depth of 10000";
const std::string kAliasFault = "error: yaml: document contains excessive aliasing";

TEST(YamlLimits, NestingUpToTheLimitIsRead) {
  linkpage::LinkList links;
  // Ten thousand flow sequences under an unknown key are read without fault, and the item's text
  // still arrives, so the deep value is skipped rather than decoded.
  EXPECT_EQ(Decode("- text: a\n  deep: " + Repeat("[", 10000) + Repeat("]", 10000) + "\n", &links),
            "ok");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Text, "a");
  EXPECT_EQ(Decode("- text: a\n  deep: " + Repeat("{a: ", 9999) + "b" + Repeat("}", 9999) + "\n"),
            "ok");
  // Ten thousand block sequences at the root stay within the bound, so the outcome is the ordinary
  // type error for an item that is a sequence, not the depth fault.
  EXPECT_EQ(Decode(Repeat("- ", 10000) + "x\n"),
            "error: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into urlmap");
}

TEST(YamlLimits, NestingPastTheLimitIsAFault) {
  EXPECT_EQ(Decode(Repeat("[", 10001) + Repeat("]", 10001)), kDepthFault);
  // The braces are never closed, yet the depth fault is what gets reported.
  EXPECT_EQ(Decode("- text: " + Repeat("{a: ", 10001)), kDepthFault);
  EXPECT_EQ(Decode(Repeat("- ", 10001) + "x\n"), kDepthFault);
  // Faults on the second line of input name that line; twenty thousand open brackets still cite
  // the bound of 10000.
  EXPECT_EQ(Decode("- text: a\n- " + Repeat("[", 20000)),
            "error: yaml: line 2: exceeded max depth of 10000");
  EXPECT_EQ(Decode("- text: a\n" + Repeat("- ", 10001) + "x\n"),
            "error: yaml: line 2: exceeded max depth of 10000");
  // A sequence, a mapping, then 9999 sequences: one level too many.
  EXPECT_EQ(Decode("- text: a\n  k:\n    " + Repeat("- ", 9999) + "x\n"),
            "error: yaml: line 3: exceeded max depth of 10000");
  // One sequence level fewer than the case above decodes, which pins the bound to exactly that
  // count.
  EXPECT_EQ(Decode("- text: a\n  k:\n    " + Repeat("- ", 9998) + "x\n"), "ok");
}

TEST(YamlLimits, LongMergeChainsDoNotExhaustTheStack) {
  // Enough ordinary decodings that the chain passes the alias ratio rule.
  constexpr int kLinks = 20000, kChain = 20000;
  std::string yaml = Repeat("- {text: t, url: u}\n", kLinks);
  // The chain's anchors sit under a key that is not a link field, so they are expanded only
  // through the alias on the last item.
  yaml += "- {ignored: [&a0 {text: deep, url: end}";
  for (int i = 1; i < kChain; ++i)
    yaml += ", &a" + std::to_string(i) + " {<<: *a" + std::to_string(i - 1) + "}";
  yaml += "]}\n- *a" + std::to_string(kChain - 1) + "\n";
  linkpage::LinkList links;
  ASSERT_EQ(Decode(yaml, &links), "ok");
  // The count is kLinks plain items, plus the item holding the chain, which has no text or url,
  // plus the alias item.
  ASSERT_EQ(links.size(), size_t(kLinks) + 2);
  EXPECT_EQ(links.back().Text, "deep");
  EXPECT_EQ(links.back().Url, "end");
}

TEST(YamlLimits, AliasBombsStopQuickly) {
  auto start = std::chrono::steady_clock::now();
  // Each level merges the one before ten times over.
  std::string laughs = "- &a0 {text: x, url: y}\n";
  // Fully expanded, level 29 would hold ten to the 29th copies of a0, so only an early stop on the
  // alias rule can finish within the time bound.
  for (int i = 1; i < 30; ++i) {
    laughs += "- &a" + std::to_string(i) + " {<<: [";
    for (int k = 0; k < 10; ++k)
      laughs += std::string(k ? ", " : "") + "*a" + std::to_string(i - 1);
    laughs += "]}\n";
  }
  EXPECT_EQ(Decode(laughs), kAliasFault);
  // One long text, copied into every item through aliases.
  std::string copies =
      "- &m {text: " + std::string(1 << 20, 'x') + "}\n" + Repeat("- *m\n", 200000);
  EXPECT_EQ(Decode(copies), kAliasFault);
  // The time bound covers both bombs together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(YamlLimits, ModerateAliasingIsFine) {
  std::string yaml = "- &u {url: https://shared.example/}\n";
  // Two thousand aliases to one small mapping, each beside an own key, stay within the alias rule:
  // all 2001 items decode and each gets the shared url.
  for (int i = 0; i < 2000; ++i) yaml += "- {<<: *u, text: t" + std::to_string(i) + "}\n";
  linkpage::LinkList links;
  ASSERT_EQ(Decode(yaml, &links), "ok");
  ASSERT_EQ(links.size(), 2001u);
  EXPECT_EQ(links.back().Url, "https://shared.example/");
}

TEST(YamlLimits, LoopsThroughAliases) {
  EXPECT_EQ(Decode("- &a {text: x, <<: *a}\n"), "error: yaml: anchor 'a' value contains itself");
  // b is used before its anchor appears, so the would-be loop ends as an unknown anchor rather
  // than a loop fault.
  EXPECT_EQ(Decode("- x: [&a {<<: *b}, &b {<<: *a}]\n"),
            "error: yaml: unknown anchor 'b' referenced");
  // The loop runs through two anchors, since a's value merges b, whose value holds a, and the
  // fault names a.
  EXPECT_EQ(Decode("- &b {x: &a {<<: *b}, <<: *a}\n"),
            "error: yaml: anchor 'a' value contains itself");
}

TEST(YamlLimits, ManyDuplicateKeysStayBounded) {
  auto start = std::chrono::steady_clock::now();
  // 20000 equal keys would make 200 million pairs.
  std::string yaml = "- " + Repeat("text: a\n  ", 20000) + "url: b\n";
  std::string got = Decode(yaml);
  // rfind with a start of 0 can only match at position 0, so this checks that the message begins
  // with the first duplicate pairs in order.
  EXPECT_EQ(got.rfind("error: yaml: unmarshal errors:\n  line 2: mapping key \"text\" already "
                      "defined at line 1\n  "
                      "line 3: mapping key \"text\" already defined at line 1\n",
                      0),
            0u);
  // The message may list many pairs, but it must stay below 16 MiB.
  EXPECT_LT(got.size(), size_t(16) << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(YamlLimits, LargeFilesDecode) {
  std::string yaml;
  // Twenty thousand ordinary items; checking the first and last ones catches items that were
  // dropped or reordered.
  for (int i = 0; i < 20000; ++i)
    yaml += "- text: Link " + std::to_string(i) + "\n  url: https://example.org/" +
            std::to_string(i) + "\n";
  linkpage::LinkList links;
  ASSERT_EQ(Decode(yaml, &links), "ok");
  ASSERT_EQ(links.size(), 20000u);
  EXPECT_EQ(links[0].Text, "Link 0");
  EXPECT_EQ(links[19999].Text, "Link 19999");
  EXPECT_EQ(links[19999].Url, "https://example.org/19999");
}

}  // namespace
