// The template parser, which fixes each insertion's escaping as it reads the
// text, and the executor of the parsed nodes.
#include "view/template.h"

#include <vector>

#include "text/ascii.h"
#include "text/quote.h"
#include "view/escape.h"
#include "view/html_context.h"

namespace view {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kFor = "for";
constexpr std::string_view kIn = "in";
constexpr std::string_view kEnd = "end";
// The error raised when a template runs an Embed node without an embed step.
constexpr std::string_view kEmbedUnbound = "layoutName called unexpectedly";

// Where a value is read from: the data or a loop variable, then fields.
struct Path {
  // When `var` is 0 or more it indexes the executor's stack of loop entries, where 0 is the
  // outermost loop; `fields` then holds only the parts after the variable's name.
  int var = -1;  // nesting depth of the loop whose variable it starts from; -1: the data
  std::vector<std::string> fields;
};

// One parsed piece of a template. `line` is the line on which its text or action begins, and
// `escaping` is fixed at parse time.
struct Node {
  enum class Kind { Text, Insert, Embed, Loop };
  Kind kind = Kind::Text;
  int line = 0;
  std::string text;                  // Text
  std::shared_ptr<const Func> func;  // Insert: null inserts the value itself
  std::string func_name;
  Path path;  // Insert: the value or argument; Loop: the list
  Escaping escaping = Escaping::Html;
  std::vector<Node> body;  // Loop
};

// A letter or "_" first, then letters, "_" or digits: "a1" passes; "1a" and "" fail.
bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = text::IsAsciiLetter(c) || c == '_';
    if (!letter && !(i > 0 && text::IsAsciiDigit(c))) return false;
  }
  return true;
}

// Splits on blanks and line breaks and drops empty pieces, so " for x in xs " gives four words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && text::IsBlankOrLineBreak(s[i])) ++i;
    size_t begin = i;
    while (i < s.size() && !text::IsBlankOrLineBreak(s[i])) ++i;
    if (i > begin) words.push_back(s.substr(begin, i - begin));
  }
  return words;
}

int CountLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string Quote(std::string_view s) { return text::Quoted(s); }

// Fail("page", 3, "empty action") gives "template page:3: empty action".
base::Error Fail(std::string_view name, int line, std::string_view what) {
  std::string text = "template ";
  text.append(name).append(":").append(std::to_string(line)).append(": ").append(what);
  return base::Error::New(std::move(text));
}

// Loops may begin and end only where the machine can resume.
bool LoopMayStand(const HtmlContext& at) { return at.mode != HtmlContext::Mode::Opaque; }

class Parser {
 public:
  Parser(std::string_view name, std::string_view source, const FuncTable& funcs)
      : name_(name), source_(source), funcs_(funcs) {}

  base::Error Run(std::vector<Node>& out) {
    // Frame 0 is the template's top level; it has no loop variable.
    frames_.push_back({&out, HtmlContext{}, 0, ""});
    int line = 1;
    size_t pos = 0;
    while (pos <= source_.size()) {
      size_t open = source_.find(kOpen, pos);
      std::string_view literal =
          source_.substr(pos, open == std::string_view::npos ? open : open - pos);
      if (!literal.empty()) {
        Node text;
        text.kind = Node::Kind::Text;
        text.line = line;
        text.text = std::string(literal);
        Current().push_back(std::move(text));
        // Only literal text moves the HTML context; an action moves it only through
        // AfterInsertion.
        at_ = Advance(at_, literal);
        line += CountLines(literal);
      }
      if (open == std::string_view::npos) break;
      // The search starts behind "{{", so "{{}}" gives an empty action.
      size_t close = source_.find(kClose, open + kOpen.size());
      if (close == std::string_view::npos) return Fail(name_, line, "unclosed action");
      std::string_view action = source_.substr(open + kOpen.size(), close - open - kOpen.size());
      if (base::Error err = Action(action, line)) return err;
      line += CountLines(action);
      pos = close + kClose.size();
    }
    // The error points at the line of the innermost "for" left open.
    if (frames_.size() > 1) return Fail(name_, frames_.back().line, "\"for\" without \"end\"");
    if (at_.mode != HtmlContext::Mode::Text)
      return Fail(name_, line, std::string("the template ends ") + Where(at_));
    return {};
  }

 private:
  struct Frame {
    std::vector<Node>* nodes;
    HtmlContext at;  // where the loop begins
    int line;
    std::string var;
  };

  std::vector<Node>& Current() { return *frames_.back().nodes; }

  base::Error Action(std::string_view action, int line) {
    std::vector<std::string_view> words = Words(action);
    if (words.empty()) return Fail(name_, line, "empty action");
    // "for" and "end" are tested before the function table, so a function of either name can never
    // be called.
    if (words[0] == kFor) return For(words, line);
    if (words[0] == kEnd) return End(words, line);

    Node node;
    node.line = line;
    auto func = funcs_.find(words[0]);
    if (func != funcs_.end()) {
      if (func->second->embed) return Embed(words, line);
      if (words.size() != 2)
        return Fail(name_, line, "function " + Quote(words[0]) + " takes one argument");
      node.func = func->second;
      node.func_name = std::string(words[0]);
      if (base::Error err = ParsePath(words[1], line, node.path)) return err;
    } else {
      if (words.size() != 1) return Fail(name_, line, Quote(words[0]) + " is not a function");
      if (base::Error err = ParsePath(words[0], line, node.path)) return err;
    }
    const char* why = nullptr;
    // The escaping comes from the context before the insertion. In href="{{x}}" the value has no
    // byte yet and the insertion fails; in href="/p/{{x}}" it is escaped as Url.
    if (!EscapingAt(at_, node.escaping, why))
      return Fail(name_, line, std::string("can not insert a value ") + why);
    node.kind = Node::Kind::Insert;
    // The value now holds bytes, so value_start is cleared. The rest of the context stays as it
    // was, because the inserted text is escaped.
    at_ = AfterInsertion(at_);
    Current().push_back(std::move(node));
    return {};
  }

  base::Error For(const std::vector<std::string_view>& words, int line) {
    if (words.size() != 4 || words[2] != kIn)
      return Fail(name_, line, "a loop is written \"for NAME in LIST\"");
    if (!LoopMayStand(at_))
      return Fail(name_, line, std::string("a loop can not begin ") + Where(at_));
    std::string_view var = words[1];
    if (!IsName(var) || var == kFor || var == kIn || var == kEnd)
      return Fail(name_, line, "bad loop variable " + Quote(var));
    if (funcs_.count(var) != 0)
      return Fail(name_, line, "loop variable " + Quote(var) + " has the name of a function");
    Node loop;
    loop.kind = Node::Kind::Loop;
    loop.line = line;
    if (base::Error err = ParsePath(words[3], line, loop.path)) return err;
    Current().push_back(std::move(loop));
    // The frame points into the loop node's body. That vector's owner receives no more nodes until
    // this frame is popped, so the pointer stays valid.
    frames_.push_back({&Current().back().body, at_, line, std::string(var)});
    return {};
  }

  base::Error End(const std::vector<std::string_view>& words, int line) {
    if (words.size() != 1) return Fail(name_, line, "\"end\" takes nothing");
    if (frames_.size() == 1) return Fail(name_, line, "\"end\" without \"for\"");
    if (!LoopMayStand(at_))
      return Fail(name_, line, std::string("a loop can not end ") + Where(at_));
    // The text after the loop must be read the same way whether the body ran
    // no time, once or many times.
    const Frame& loop = frames_.back();
    // A body "<li>{{x}}</li>" begins and ends in element content and passes; a body that ends
    // inside an attribute value does not.
    if (!(at_ == loop.at))
      return Fail(
          name_, line,
          std::string("the loop begins ") + Where(loop.at) + " but its body ends " + Where(at_));
    frames_.pop_back();
    return {};
  }

  base::Error Embed(const std::vector<std::string_view>& words, int line) {
    if (words.size() != 1) return Fail(name_, line, Quote(words[0]) + " takes no argument");
    // The page is parsed as element content, so it may only stand there.
    if (at_.mode != HtmlContext::Mode::Text)
      return Fail(name_, line, std::string("can not embed a page ") + Where(at_));
    Node node;
    node.kind = Node::Kind::Embed;
    node.line = line;
    Current().push_back(std::move(node));
    return {};
  }

  // "item.name" with loop variable `item` in frame 1 gives var 0 and fields {"name"}; "page.title"
  // outside any such loop gives var -1 and fields {"page", "title"}. An empty part, as in "a..b"
  // or "a.", fails IsName.
  base::Error ParsePath(std::string_view written, int line, Path& path) {
    std::string_view rest = written;
    bool first = true;
    while (true) {
      size_t dot = rest.find('.');
      std::string_view part = rest.substr(0, dot);
      if (!IsName(part)) return Fail(name_, line, "bad name " + Quote(written));
      if (first) {
        // The innermost loop variable of that name, else a field of the data.
        for (size_t i = frames_.size(); i-- > 1;) {
          if (frames_[i].var == part) {
            path.var = int(i) - 1;
            break;
          }
        }
        if (path.var < 0 && funcs_.count(part) != 0)
          return Fail(name_, line, "function " + Quote(part) + " used as a value");
      }
      if (!first || path.var < 0) path.fields.emplace_back(part);
      first = false;
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    return {};
  }

  std::string_view name_;
  std::string_view source_;
  // A reference to the caller's table, which must outlive the parser.
  const FuncTable& funcs_;
  std::vector<Frame> frames_;
  HtmlContext at_;
};

const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "nothing";
    case Value::Kind::Text: return "a text";
    case Value::Kind::Html: return "HTML";
    case Value::Kind::Url: return "a URL";
    case Value::Kind::List: return "a list";
    case Value::Kind::Fields: return "a record";
  }
  return "";
}

// Text, Html and URL values carry a text that can be inserted.
bool IsText(const Value& v) {
  return v.kind == Value::Kind::Text || v.kind == Value::Kind::Html || v.kind == Value::Kind::Url;
}

}  // namespace

struct Template {
  std::string name;
  std::vector<Node> nodes;
};

base::Error Parse(std::string_view name, std::string_view source, const FuncTable& funcs,
                  std::shared_ptr<const Template>& out) {
  auto t = std::make_shared<Template>();
  t->name = std::string(name);
  // The parser views t->name, which lives as long as the template it builds.
  Parser parser(t->name, source, funcs);
  if (base::Error err = parser.Run(t->nodes)) return err;
  // `out` is set only when parsing succeeds.
  out = std::move(t);
  return {};
}

namespace {

class Executor {
 public:
  Executor(const Template& t, const Value& data, const EmbedStep* embed, std::string& out)
      : t_(t), data_(data), embed_(embed), out_(out) {}

  base::Error Run(const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
      switch (node.kind) {
        case Node::Kind::Text: out_.append(node.text); break;
        case Node::Kind::Insert:
          if (base::Error err = Insert(node)) return err;
          break;
        case Node::Kind::Embed:
          // An Embed node needs a step that is present and holds a callable.
          if (embed_ == nullptr || !*embed_) return Fail(t_.name, node.line, kEmbedUnbound);
          // The step writes straight into the same output, between this template's nodes.
          if (base::Error err = (*embed_)(out_)) return err;
          break;
        case Node::Kind::Loop:
          if (base::Error err = Loop(node)) return err;
          break;
      }
    }
    return {};
  }

 private:
  base::Error Resolve(const Path& path, int line, const Value*& v) {
    // Loop pushes one entry for each open loop, so the index is the loop's depth. The parser only
    // gives var a value inside that loop's body.
    v = path.var < 0 ? &data_ : vars_[size_t(path.var)];
    for (const std::string& field : path.fields) {
      if (v->kind != Value::Kind::Fields)
        return Fail(t_.name, line,
                    "can not read field " + Quote(field) + " of " + KindName(v->kind));
      const Value* next = v->Field(field);
      // A null from Field is reported as a missing field.
      if (next == nullptr) return Fail(t_.name, line, "no field " + Quote(field));
      v = next;
    }
    return {};
  }

  base::Error Insert(const Node& node) {
    const Value* v = nullptr;
    if (base::Error err = Resolve(node.path, node.line, v)) return err;
    if (node.func) {
      if (!IsText(*v))
        return Fail(
            t_.name, node.line,
            "function " + Quote(node.func_name) + " needs a text, not " + KindName(v->kind));
      // The function gets the value's text. The kind of its result, not of its argument, decides
      // how the result is escaped: an Html result in element content is written as it is.
      Value result = node.func->call(v->text);
      if (!IsText(result))
        return Fail(t_.name, node.line, std::string("can not insert ") + KindName(result.kind));
      AppendInserted(out_, node.escaping, result.kind, result.text);
      return {};
    }
    if (!IsText(*v))
      return Fail(t_.name, node.line, std::string("can not insert ") + KindName(v->kind));
    AppendInserted(out_, node.escaping, v->kind, v->text);
    return {};
  }

  base::Error Loop(const Node& node) {
    const Value* v = nullptr;
    if (base::Error err = Resolve(node.path, node.line, v)) return err;
    if (v->kind != Value::Kind::List)
      return Fail(t_.name, node.line, std::string("can not loop over ") + KindName(v->kind));
    // A list value with a null `list` runs the body no time.
    if (!v->list) return {};
    for (const Value& entry : *v->list) {
      vars_.push_back(&entry);
      base::Error err = Run(node.body);
      // The entry is popped before the error check, so the stack is right again when the error is
      // returned.
      vars_.pop_back();
      if (err) return err;
    }
    return {};
  }

  const Template& t_;
  const Value& data_;
  const EmbedStep* embed_;
  std::string& out_;
  std::vector<const Value*> vars_;
};

}  // namespace

base::Error Execute(const Template& t, const Value& data, const EmbedStep* embed,
                    std::string& out) {
  return Executor(t, data, embed, out).Run(t.nodes);
}

}  // namespace view
