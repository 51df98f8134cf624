// The view engine (placeholder until the template engine lands).
#pragma once

#include "http/views.h"

namespace view {

class Engine : public http::Views {
 public:
  lp::Error Load() override { return {}; }
  lp::Error Render(std::string& out, std::string_view name, const Value&,
                   std::span<const std::string_view>) override {
    out.clear();
    return lp::Error::New("render: template " + std::string(name) + " does not exist");
  }
};

}  // namespace view
