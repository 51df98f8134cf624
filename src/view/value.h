// The values a template sees: texts, lists and records, with the kind that
// decides how an insertion is escaped (plain text, trusted HTML, URL).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace view {

struct Value;
using List = std::vector<Value>;
// A record or a map: named fields in order.
using Fields = std::vector<std::pair<std::string, Value>>;

struct Value {
  enum class Kind { Null, Text, Html, Url, List, Fields };
  Kind kind = Kind::Null;
  std::string text;                            // Text, Html, Url
  std::shared_ptr<const view::List> list;      // List
  std::shared_ptr<const view::Fields> fields;  // Fields

  static Value Of(std::string s, Kind k = Kind::Text) {
    Value v;
    v.kind = k;
    v.text = std::move(s);
    return v;
  }
  static Value OfList(List items) {
    Value v;
    v.kind = Kind::List;
    v.list = std::make_shared<const view::List>(std::move(items));
    return v;
  }
  static Value OfFields(Fields fields) {
    Value v;
    v.kind = Kind::Fields;
    v.fields = std::make_shared<const view::Fields>(std::move(fields));
    return v;
  }
  // The named field of a record, or nullptr.
  const Value* Field(std::string_view name) const {
    if (kind != Kind::Fields || !fields) return nullptr;
    for (const auto& [key, value] : *fields)
      if (key == name) return &value;
    return nullptr;
  }
};

}  // namespace view
