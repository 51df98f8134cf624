// The template language: literal text, insertions, function calls, loops and
// the layout's insertion point; the place of every insertion worked out at
// parse time; and the errors that name the template, the line and the fault.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "view/template.h"

namespace {

using view::Value;
using Kind = view::Value::Kind;

// Each call wraps its argument in brackets and tags the result with `kind`. The brackets show
// where the function ran, and the kind decides how the result is escaped; for example, "[<N&M>]"
// stays raw in element content.
std::shared_ptr<const view::Func> MakeFunc(Kind kind) {
  auto f = std::make_shared<view::Func>();
  f->call = [kind](std::string_view t) { return Value::Of("[" + std::string(t) + "]", kind); };
  return f;
}

// A fresh table is built for each parse. "list" ignores its argument and returns an empty list,
// which is used to check that a list result can not be inserted. "embed" has no call, only its
// embed flag, and marks where a layout inserts the page.
view::FuncTable Funcs() {
  view::FuncTable funcs;
  funcs["html"] = MakeFunc(Kind::Html);
  funcs["url"] = MakeFunc(Kind::Url);
  funcs["list"] =
      std::make_shared<view::Func>(view::Func{[](std::string_view) { return Value::OfList({}); }});
  auto embed = std::make_shared<view::Func>();
  embed->embed = true;
  funcs["embed"] = embed;
  return funcs;
}

// {Name: "<N&M>", Items: [{A: "a1"}, {A: "a2"}], Nested: {Inner: {Deep: "d"}}}
Value Data() {
  // The data also holds "Empty", an empty list, which is used for the loop whose body runs zero
  // times.
  return Value::OfFields({
      {"Name", Value::Of("<N&M>")},
      {"Items", Value::OfList({Value::OfFields({{"A", Value::Of("a1")}}),
                               Value::OfFields({{"A", Value::Of("a2")}})})},
      {"Empty", Value::OfList({})},
      {"Nested", Value::OfFields({{"Inner", Value::OfFields({{"Deep", Value::Of("d")}})}})},
  });
}

// The output, or "error: " and the error's text.
std::string Render(std::string_view source, const view::EmbedStep* embed = nullptr) {
  std::shared_ptr<const view::Template> t;
  // Every template is parsed under the name "t", so each error reads "template t:LINE: ...".
  if (base::Error err = view::Parse("t", source, Funcs(), t)) return "error: " + err.text();
  std::string out;
  // When `embed` is left null, no step is bound, and any {{embed}} fails at execution with the
  // "layoutName called unexpectedly" error.
  if (base::Error err = view::Execute(*t, Data(), embed, out)) return "error: " + err.text();
  return out;
}

struct Case {
  const char* name;
  std::string source;
  std::string want;
};

void RunCases(const Case* begin, const Case* end) {
  // Each failure is labelled with the case's name, because sources alone are hard to tell apart.
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(Render(c->source), c->want) << c->name;
}

TEST(Template, WritesTextAndActionsAsTheLanguageSays) {
  // Only "{{" opens an action, so lone braces and whitespace are copied byte for byte. A loop
  // variable hides an outer one or a field of the same name only inside its body. In the line-feed
  // case, each of the two turns writes "\n  <r>..</r>\n", and the newline after {{end}} is written
  // once.
  const Case cases[] = {
      {"empty", "", ""},
      {"literal bytes", "a}} { }b\n\t\r\n{ {x", "a}} { }b\n\t\r\n{ {x"},
      {"field, escaped", "<p>{{Name}}</p>", "<p>&lt;N&amp;M&gt;</p>"},
      {"spaces inside", "{{ \tName\n }}", "&lt;N&amp;M&gt;"},
      {"nested fields", "{{Nested.Inner.Deep}}", "d"},
      {"function", "{{html Name}}", "[<N&M>]"},
      {"loop", "{{for i in Items}}({{i.A}}){{end}}", "(a1)(a2)"},
      {"empty loop", "a{{for i in Empty}}x{{end}}b", "ab"},
      {"nested loops see both variables",
       "{{for i in Items}}{{for j in Items}}{{i.A}}{{j.A}};{{end}}{{end}}", "a1a1;a1a2;a2a1;a2a2;"},
      {"inner variable shadows outer", "{{for i in Items}}{{for i in Items}}{{i.A}}{{end}}|{{end}}",
       "a1a2|a1a2|"},
      {"loop variable shadows a field", "{{for Name in Items}}{{Name.A}}{{end}}{{Name}}",
       "a1a2&lt;N&amp;M&gt;"},
      {"line feeds inside a loop repeat",
       "<t>\n{{for i in Items}}\n  <r>{{i.A}}</r>\n{{end}}\n</t>\n",
       "<t>\n\n  <r>a1</r>\n\n  <r>a2</r>\n\n</t>\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(Template, EscapesEachInsertionForItsPlace) {
  // The context of each insertion is decided at parse time. In element content, text is
  // HTML-escaped. In a URL attribute (href, src, formaction, xlink:href, or an xmlns: declaration,
  // in any case) the value is URL-normalised and then HTML-escaped, so "<" becomes "%3c" and "&"
  // becomes "&amp;". After a comment, script or title has ended, the context is element content
  // again.
  const Case cases[] = {
      {"element content, text", "<b>{{Name}}</b>", "<b>&lt;N&amp;M&gt;</b>"},
      {"element content, html", "<b>{{html Name}}</b>", "<b>[<N&M>]</b>"},
      {"attribute, html is escaped", "<a title=\"{{html Name}}\">",
       "<a title=\"[&lt;N&amp;M&gt;]\">"},
      {"url attribute after its first byte", "<a href=\"/{{url Name}}\">",
       "<a href=\"/[%3cN&amp;M%3e]\">"},
      {"attribute names in any case", "<A HREF=\"/{{url Name}}\">",
       "<A HREF=\"/[%3cN&amp;M%3e]\">"},
      {"namespaced url attribute", "<use xlink:href=\"#{{url Name}}\"/>",
       "<use xlink:href=\"#[%3cN&amp;M%3e]\"/>"},
      {"src is a url", "<img src=\"x{{Name}}\">", "<img src=\"x%3cN&amp;M%3e\">"},
      {"formaction is a url", "<button formaction=\"x{{Name}}\">",
       "<button formaction=\"x%3cN&amp;M%3e\">"},
      {"a namespace declaration is a url", "<svg xmlns:x=\"x{{Name}}\">",
       "<svg xmlns:x=\"x%3cN&amp;M%3e\">"},
      {"'>' inside a quoted value", "<a title=\"a>b\" href=\"/{{url Name}}\">",
       "<a title=\"a>b\" href=\"/[%3cN&amp;M%3e]\">"},
      {"after the tag", "<a href=\"/x\">{{Name}}</a>", "<a href=\"/x\">&lt;N&amp;M&gt;</a>"},
      {"doctype in any case", "<!DocType html>{{Name}}", "<!DocType html>&lt;N&amp;M&gt;"},
      {"after a comment", "<!-- <a href=\" -->{{Name}}", "<!-- <a href=\" -->&lt;N&amp;M&gt;"},
      {"after a short comment", "<!-->{{Name}}", "<!-->&lt;N&amp;M&gt;"},
      {"after a comment closed by --!>", "<!-- x --!>{{Name}}", "<!-- x --!>&lt;N&amp;M&gt;"},
      {"after a script", "<script>if (a<b) x='\"'</SCRIPT >{{Name}}",
       "<script>if (a<b) x='\"'</SCRIPT >&lt;N&amp;M&gt;"},
      {"after a title closed by </title/", "<title>t</title/>{{Name}}",
       "<title>t</title/>&lt;N&amp;M&gt;"},
      {"'<' before a space is text", "a < b {{Name}}", "a < b &lt;N&amp;M&gt;"},
      {"single-quoted value closed", "<a title='x'>{{Name}}", "<a title='x'>&lt;N&amp;M&gt;"},
      {"unquoted value closed", "<a title=x>{{Name}}", "<a title=x>&lt;N&amp;M&gt;"},
      {"loop inside an attribute", "<a title=\"{{for i in Items}}{{i.A}} {{end}}\">",
       "<a title=\"a1 a2 \">"},
      {"loop between attributes", "<i {{for i in Items}}data-x=\"{{i.A}}\" {{end}}>",
       "<i data-x=\"a1\" data-x=\"a2\" >"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(Template, RefusesAnInsertionWhereItsEscapingIsNotKnown) {
  const Case cases[] = {
      {"start of a url", "<a href=\"{{url Name}}\">",
       "error: template t:1: can not insert a value at the start of a URL attribute value"},
      {"event handler", "<a onclick=\"f({{Name}})\">",
       "error: template t:1: can not insert a value inside a script, style or srcset attribute "
       "value"},
      {"style attribute", "<a style=\"color:{{Name}}\">",
       "error: template t:1: can not insert a value inside a script, style or srcset attribute "
       "value"},
      {"single-quoted", "<a title='{{Name}}'>",
       "error: template t:1: can not insert a value inside a single-quoted attribute value"},
      {"unquoted", "<a title=x{{Name}}>",
       "error: template t:1: can not insert a value inside an unquoted attribute value"},
      {"before a value", "<a title={{Name}}>",
       "error: template t:1: can not insert a value before an attribute value"},
      {"between attributes", "<a {{Name}}>",
       "error: template t:1: can not insert a value inside a tag"},
      {"tag name", "<a{{Name}}>", "error: template t:1: can not insert a value inside a tag name"},
      {"after <", "<{{Name}}", "error: template t:1: can not insert a value right after \"<\""},
      {"attribute name", "<a ti{{Name}}>",
       "error: template t:1: can not insert a value inside an attribute name"},
      {"comment", "<!-- {{Name}} -->",
       "error: template t:1: can not insert a value inside a comment"},
      {"script", "<script>{{Name}}</script>",
       "error: template t:1: can not insert a value inside a script element"},
      {"script end tag split", "<script></scrip{{Name}}t>",
       "error: template t:1: can not insert a value inside a script element"},
      {"style", "<style>{{Name}}</style>",
       "error: template t:1: can not insert a value inside a style element"},
      {"title", "<title>{{Name}}</title>",
       "error: template t:1: can not insert a value inside a title element"},
      {"doctype", "<!doctype {{Name}}>",
       "error: template t:1: can not insert a value inside a markup declaration"},
      {"embed in an attribute", "<a title=\"{{embed}}\">",
       "error: template t:1: can not embed a page inside an attribute value"},
      {"loop in a comment", "<!-- {{for i in Items}}{{end}} -->",
       "error: template t:1: a loop can not begin inside a comment"},
      {"loop leaves a tag open", "{{for i in Items}}<a href=\"/{{end}}\">",
       "error: template t:1: the loop begins in element content but its body ends inside an "
       "attribute value"},
      {"loop takes the start of a url", "<a href=\"{{for i in Items}}/{{end}}{{url Name}}\">",
       "error: template t:1: the loop begins at the start of an attribute value but its body ends "
       "inside an attribute value"},
      {"ends inside a tag", "<a href=\"/x\"",
       "error: template t:1: the template ends inside a tag"},
      {"ends inside a value", "a\n<a title=\"{{Name}}",
       "error: template t:2: the template ends inside an attribute value"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(Template, ParseErrorsNameTheTemplateLineAndFault) {
  const Case cases[] = {
      {"unclosed", "a\nb{{Name", "error: template t:2: unclosed action"},
      {"empty", "\n\n{{ }}", "error: template t:3: empty action"},
      {"for without end", "{{for i in Items}}\n{{for j in Items}}{{end}}",
       "error: template t:1: \"for\" without \"end\""},
      {"end without for", "x\n{{end}}", "error: template t:2: \"end\" without \"for\""},
      {"end with words", "{{for i in Items}}{{end i}}",
       "error: template t:1: \"end\" takes nothing"},
      {"for form", "{{for i of Items}}{{end}}",
       "error: template t:1: a loop is written \"for NAME in LIST\""},
      {"for variable", "{{for 1i in Items}}{{end}}",
       "error: template t:1: bad loop variable \"1i\""},
      {"for variable a function", "{{for html in Items}}{{end}}",
       "error: template t:1: loop variable \"html\" has the name of a function"},
      {"not a function", "{{frob Name}}", "error: template t:1: \"frob\" is not a function"},
      {"function without argument", "{{html}}",
       "error: template t:1: function \"html\" takes one argument"},
      {"function with two arguments", "{{html Name Name}}",
       "error: template t:1: function \"html\" takes one argument"},
      {"function as a value", "{{html url}}",
       "error: template t:1: function \"url\" used as a value"},
      {"embed with an argument", "{{embed Name}}",
       "error: template t:1: \"embed\" takes no argument"},
      {"bad name", "{{Name..A}}", "error: template t:1: bad name \"Name..A\""},
      {"bad name quoted", "{{a\"b}}", "error: template t:1: bad name \"a\\\"b\""},
      {"line counts newlines inside actions", "{{for i\nin Items}}\n{{end}}{{\n}}",
       "error: template t:3: empty action"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(Template, ExecutionErrorsNameTheTemplateLineAndFault) {
  const Case cases[] = {
      {"missing field", "\n{{Nope}}", "error: template t:2: no field \"Nope\""},
      {"field of a text", "{{Name.A}}", "error: template t:1: can not read field \"A\" of a text"},
      {"loop over a text", "{{for i in Name}}{{end}}",
       "error: template t:1: can not loop over a text"},
      {"insert a list", "{{Items}}", "error: template t:1: can not insert a list"},
      {"insert a record", "{{Nested}}", "error: template t:1: can not insert a record"},
      {"function of a list", "{{html Items}}",
       "error: template t:1: function \"html\" needs a text, not a list"},
      {"function giving a list", "{{list Name}}", "error: template t:1: can not insert a list"},
      {"embed unbound", "a\n{{embed}}", "error: template t:2: layoutName called unexpectedly"},
      {"error inside a loop", "{{for i in Items}}{{i.B}}{{end}}",
       "error: template t:1: no field \"B\""},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(Template, EmbedRunsTheBoundStepWhereItStands) {
  // The bound step writes into the same output at every {{embed}}, so two of them each insert the
  // page. A failing step's error is returned as it is, without the "template t:" prefix.
  view::EmbedStep step = [](std::string& out) {
    out += "<PAGE>";
    return base::Error();
  };
  EXPECT_EQ(Render("a{{embed}}b{{embed}}c", &step), "a<PAGE>b<PAGE>c");
  view::EmbedStep failing = [](std::string&) { return base::Error::New("inner failed"); };
  EXPECT_EQ(Render("a{{embed}}b", &failing), "error: inner failed");
}

}  // namespace
