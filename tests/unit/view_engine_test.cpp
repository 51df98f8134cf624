// The view engine over a file tree: which files become templates and in what
// order, what a failed load leaves, and rendering inside layouts, also from
// several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "view/engine.h"
#include "view/file_tree.h"

namespace {

using view::Value;

// Every engine test builds its engine here, over an in-memory FileTree with ".html" as the
// template extension. The rules on which files become templates, and under what names, follow from
// that extension.
view::Engine MakeEngine(const std::vector<view::EmbeddedFile>& files) {
  return view::Engine(view::FileTree(files), ".html");
}

// The output, or "error: " and the error's text.
std::string Render(view::Engine& e, std::string_view name,
                   std::vector<std::string_view> layouts = {}, const Value& data = Value{}) {
  // Render's output is returned only when Render gives no error. On a failure, anything already
  // written to `out` is dropped and only the error text is kept, so one string compares against
  // both kinds of result.
  std::string out;
  if (base::Error err = e.Render(out, name, data, layouts)) return "error: " + err.text();
  return out;
}

// The walk visits a folder first and then its contents, so each folder shows up as its own " dir"
// entry ahead of its children.
TEST(FileTree, WalksDepthFirstInByteOrderOfNames) {
  // In byte order "-" < "." < "/", so a folder comes before the files that
  // only share its name as a prefix of theirs, unlike a sort of whole paths.
  view::FileTree tree({{"/a.html", ""},
                       {"/a/y.html", ""},
                       {"/a/x/z.html", ""},
                       {"/a-b.html", ""},
                       {"/B.html", ""},
                       {"/\xC3\xA4.html", ""},
                       {"/.html", ""}});
  std::vector<std::string> seen;
  // A callback that always returns an empty Error lets the walk reach every entry, and Walk itself
  // then returns no error.
  EXPECT_FALSE(tree.Walk([&](std::string_view path, bool folder) {
    seen.push_back(std::string(path) + (folder ? " dir" : ""));
    return base::Error();
  }));
  // Worked order: "/.html" comes first because '.' is below 'B', and 'B' is below 'a'. The folder
  // "/a" comes next, before "/a-b.html" and "/a.html", then its own contents ("x" before
  // "y.html"). The name whose first byte is above 0x7F comes last.
  std::vector<std::string> want = {"/.html",    "/B.html",     "/a dir",
                                   "/a/x dir",  "/a/x/z.html", "/a/y.html",
                                   "/a-b.html", "/a.html",     "/\xC3\xA4.html"};
  EXPECT_EQ(seen, want);
}

TEST(FileTree, TheFirstErrorEndsTheWalk) {
  view::FileTree tree({{"/a", ""}, {"/b", ""}, {"/c", ""}});
  std::vector<std::string> seen;
  base::Error err = tree.Walk([&](std::string_view path, bool) {
    seen.emplace_back(path);
    // Walk passes the callback's error back unchanged, and "/c" is never visited, so entries after
    // a failing one are not reached.
    return path == "/b" ? base::Error::New("stop") : base::Error();
  });
  EXPECT_EQ(err.text(), "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/b"}));
}

TEST(FileTree, ReadsWhatItHolds) {
  view::FileTree tree(std::vector<view::EmbeddedFile>{{"/d/f.html", "bytes"}});
  std::string_view got;
  EXPECT_FALSE(tree.ReadFile("/d/f.html", got));
  EXPECT_EQ(got, "bytes");
  // "/d" exists only as a folder of the tree, so reading it fails with the same "does not exist"
  // error as an unknown path.
  EXPECT_EQ(tree.ReadFile("/d", got).text(), "open /d: file does not exist");
}

TEST(Engine, NamesTemplatesByPathWithoutTheExtension) {
  // Every skipped file holds "{{broken", which would fail the parse. Load succeeding shows that
  // only names ending exactly in lower-case ".html" are parsed, and that "/.html", with an empty
  // name, is not.
  view::Engine e = MakeEngine({{"/index.html", "I"},
                               {"/sub/page.html", "P"},
                               {"/.html", "{{broken"},
                               {"/notes.txt", "{{broken"},
                               {"/upper.HTML", "{{broken"},
                               {"/sub.html.bak", "{{broken"}});
  EXPECT_FALSE(e.Load());
  EXPECT_EQ(Render(e, "index"), "I");
  EXPECT_EQ(Render(e, "sub/page"), "P");
  // A template is looked up by its path with the leading "/" and the extension removed. So neither
  // "index.html" nor "/index" finds "/index.html".
  for (std::string_view skipped : {"", "notes", "upper", "sub", "index.html", "/index"})
    EXPECT_EQ(Render(e, skipped),
              "error: render: template " + std::string(skipped) + " does not exist");
}

TEST(Engine, AFailedLoadKeepsWhatWasParsedAndIsNeverTriedAgain) {
  view::Engine e = MakeEngine({{"/a.html", "A"}, {"/b.html", "x\n{{for}}"}, {"/c.html", "C"}});
  EXPECT_EQ(e.Load().text(), "template b:2: a loop is written \"for NAME in LIST\"");
  EXPECT_FALSE(e.Load());
  EXPECT_EQ(Render(e, "a"), "A");
  EXPECT_EQ(Render(e, "b"), "error: render: template b does not exist");
  EXPECT_EQ(Render(e, "c"), "error: render: template c does not exist");
}

TEST(Engine, ARenderBeforeAnyLoadLoadsFirst) {
  view::Engine e = MakeEngine({{"/a.html", "A"}});
  // Render on an engine that has not loaded yet runs Load first. A failing first load is reported
  // by that render, and the next render finds the template missing because the load is not
  // repeated.
  EXPECT_EQ(Render(e, "a"), "A");
  view::Engine broken = MakeEngine({{"/a.html", "{{"}});
  EXPECT_EQ(Render(broken, "a"), "error: template a:1: unclosed action");
  EXPECT_EQ(Render(broken, "a"), "error: render: template a does not exist");
}

TEST(Engine, FunctionsAddedBeforeTheLoadAreCallable) {
  view::Engine e = MakeEngine({{"/a.html", "{{up Name}}"}});
  // The function must be added before Load so that the parse of "{{up Name}}" finds it. Because
  // its result is of kind Html, "<n>" is written without escaping.
  e.AddFunc("up", [](std::string_view t) {
    return Value::Of("<" + std::string(t) + ">", Value::Kind::Html);
  });
  EXPECT_FALSE(e.Load());
  EXPECT_EQ(Render(e, "a", {}, Value::OfFields({{"Name", Value::Of("n")}})), "<n>");
}

TEST(Engine, RendersInsideLayoutsAndTellsWhatIsMissing) {
  view::Engine e = MakeEngine({{"/page.html", "[page {{Name}}]"},
                               {"/inner.html", "(inner {{embed}} {{Name}})"},
                               {"/outer.html", "{outer {{embed}} }"},
                               {"/calls_embed.html", "x{{embed}}"}});
  Value data = Value::OfFields({{"Name", Value::Of("n")}});
  struct Case {
    const char* page;
    std::vector<std::string_view> layouts;
    std::string want;
  };
  // The first listed layout is innermost: "inner" wraps the page and "outer" wraps that. An empty
  // name ends the list, so the layouts after it are ignored, and a leading "" leaves the page
  // alone. An unknown layout fails even after a valid one.
  const Case cases[] = {
      {"page", {}, "[page n]"},
      {"page", {"inner"}, "(inner [page n] n)"},
      {"page", {"inner", "outer"}, "{outer (inner [page n] n) }"},
      {"page", {"inner", "", "outer"}, "(inner [page n] n)"},
      {"page", {"", "inner"}, "[page n]"},
      {"nope", {"inner"}, "error: render: template nope does not exist"},
      {"page", {"base_"}, "error: render: LayoutName base_ does not exist"},
      {"page", {"inner", "base_"}, "error: render: LayoutName base_ does not exist"},
      {"calls_embed", {}, "error: template calls_embed:1: layoutName called unexpectedly"},
      // The page's own call is not bound to itself.
      {"calls_embed", {"inner"}, "error: template calls_embed:1: layoutName called unexpectedly"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(e, c.page, c.layouts, data), c.want) << c.page;
}

TEST(Engine, ConcurrentRendersEachGetTheirOwnPageInTheirOwnLayout) {
  view::Engine e = MakeEngine({{"/page.html", "{{N}}"}, {"/layout.html", "({{embed}}|{{N}})"}});
  ASSERT_FALSE(e.Load());
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Eight threads each make 300 renders, switching between the plain page and the page in
    // "layout" on every turn. Each thread counts mismatches only in its own slot of `wrong`, which
    // is read only after every join.
    threads.emplace_back([&, t] {
      std::string n = std::to_string(t);
      Value data = Value::OfFields({{"N", Value::Of(n)}});
      for (int i = 0; i < 300; ++i) {
        bool plain = i % 2 == 0;
        std::string got = plain ? Render(e, "page", {}, data) : Render(e, "page", {"layout"}, data);
        if (got != (plain ? n : "(" + n + "|" + n + ")")) ++wrong[size_t(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
