// Fuzzes the template parser and the HTML context machine: any bytes parse or
// fail without a fault, and a template that parses, executed with values made
// to break out of their places, gives HTML that still ends in element content:
// no inserted value can open a tag, an attribute, a comment or a script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "view/html_context.h"
#include "view/template.h"

namespace {

using view::Value;

const char kHostile[] = "\"'<>&+\0 --> </script> <!-- javascript:x ` = %zz /";

Value Hostile() { return Value::Of(std::string(kHostile, sizeof kHostile - 1)); }

Value Data() {
  view::List items;
  for (int i = 0; i < 2; ++i)
    items.push_back(Value::OfFields({{"A", Hostile()}, {"B", Hostile()}}));
  return Value::OfFields({{"A", Hostile()}, {"B", Hostile()}, {"L", Value::OfList(items)}});
}

view::FuncTable Funcs() {
  view::FuncTable funcs;
  auto url = std::make_shared<view::Func>();
  url->call = [](std::string_view t) { return Value::Of(std::string(t), Value::Kind::Url); };
  funcs["url"] = url;
  auto text = std::make_shared<view::Func>();
  text->call = [](std::string_view t) { return Value::Of(std::string(t)); };
  funcs["text"] = text;
  auto embed = std::make_shared<view::Func>();
  embed->embed = true;
  funcs["embed"] = embed;
  return funcs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const view::FuncTable funcs = Funcs();
  static const Value values = Data();
  std::string_view source(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const view::Template> t;
  if (view::Parse("f", source, funcs, t)) return 0;
  view::EmbedStep page = [](std::string& out) {
    out.append(kHostile, sizeof kHostile - 1);
    return base::Error();
  };
  std::string out;
  if (view::Execute(*t, values, &page, out)) return 0;
  // The embedded page above is trusted HTML, so it is left out of the check:
  // executing without it must end in element content.
  std::string plain;
  if (view::Execute(*t, values, nullptr, plain)) return 0;
  if (view::Advance(view::HtmlContext{}, plain).mode != view::HtmlContext::Mode::Text) std::abort();
  return 0;
}
