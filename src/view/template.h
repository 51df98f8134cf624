// One template: parsed once from its text, then executed any number of times.
//
// The language, between "{{" and "}}" (spaces inside are free):
//   {{Name.Field}}            insert a value: a field of the data, or of a
//                             loop variable when the first name is one
//   {{func Name.Field}}       insert what a function of the table gives
//   {{embed}}                 the layout's insertion point for the page
//   {{for x in Name}} ... {{end}}
//                             the text between, once for each entry of a list,
//                             with the entry bound to x
// Everything else is written as it stands. Each insertion is escaped for the
// place in the HTML where it stands, worked out when the template is parsed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "view/value.h"

namespace view {

// A function of the table: a text in, a value out.
struct Func {
  std::function<Value(std::string_view text)> call;
  // The layout's insertion point: takes no argument; what it writes is bound
  // anew by each execution.
  bool embed = false;
};
using FuncTable = std::map<std::string, std::shared_ptr<const Func>, std::less<>>;

struct Template;

// Parses `source` as the template `name`. Function names are looked up in
// `funcs` now. The error names the template, the line and what is wrong.
base::Error Parse(std::string_view name, std::string_view source, const FuncTable& funcs,
                  std::shared_ptr<const Template>& out);

// Writes the page that a layout's insertion point stands for.
using EmbedStep = std::function<base::Error(std::string& out)>;

// Appends the output of `t` over `data` to `out`. `embed`, when not null, is
// what the layout's insertion point runs; without it the point fails.
base::Error Execute(const Template& t, const Value& data, const EmbedStep* embed, std::string& out);

}  // namespace view
