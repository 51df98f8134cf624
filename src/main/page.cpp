#include "main/page.h"

#include "main/handlers.h"

std::unique_ptr<view::Engine> NewViewEngine() { return std::make_unique<view::Engine>(); }
void AddTemplateFunctions(view::Engine&) {}

http::Handler indexHandler(const LinkList&) {
  return [](http::Context& ctx) { return ctx.Render("index", view::Value{}); };
}
