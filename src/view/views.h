// What the HTTP application needs of a view engine: load the templates once,
// and render a named template inside layouts into a buffer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "view/value.h"

namespace view {

class Views {
 public:
  virtual ~Views() = default;
  virtual base::Error Load() = 0;
  // Renders `name` with `data`; `layouts` are applied outermost last.
  virtual base::Error Render(std::string& out, std::string_view name, const Value& data,
                             std::span<const std::string_view> layouts) = 0;
};

}  // namespace view
