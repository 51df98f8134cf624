// The page of links: rendered from the templates `index` inside the layout
// `base_`, one table row per link.
#include "main/page.h"

#include <memory>
#include <mutex>
#include <string>

#include "main/handlers.h"
#include "url/query.h"
#include "view/file_tree.h"

namespace linkpage {

namespace {

constexpr std::string_view kTemplateExtension = ".html";
constexpr std::string_view kPageTemplate = "index";

// The page data: `Urls`, the link list, each link with `Text` and `Url`.
view::Value PageData(const LinkList& links) {
  view::List urls;
  urls.reserve(links.size());
  for (const urlmap& link : links) {
    urls.push_back(view::Value::OfFields(
        {{"Text", view::Value::Of(link.Text)}, {"Url", view::Value::Of(link.Url)}}));
  }
  return view::Value::OfFields({{"Urls", view::Value::OfList(std::move(urls))}});
}

// The templates and the link list never change after start-up, so neither
// does the page: it is rendered by the first request and then sent by
// reference, or the render's error is given to every request.
struct RenderedPage {
  std::once_flag once;
  std::string content_type;
  std::string body;
  base::Error err;
};

}  // namespace

std::unique_ptr<view::Engine> NewViewEngine() {
  return std::make_unique<view::Engine>(view::BuiltinTemplates(), std::string(kTemplateExtension));
}

void AddTemplateFunctions(view::Engine& engine) {
  engine.AddFunc("safehtml", [](std::string_view text) {
    return view::Value::Of(std::string(text), view::Value::Kind::Html);
  });
  engine.AddFunc("escapeurl", [](std::string_view text) {
    return view::Value::Of(url::QueryEscape(text), view::Value::Kind::Url);
  });
  engine.AddFunc("basename", [](std::string_view text) {
    return view::Value::Of(std::string(url::Base(text)));
  });
}

http::Handler indexHandler(const LinkList& links) {
  auto page = std::make_shared<RenderedPage>();
  return [&links, page](http::Context& ctx) -> base::Error {
    std::call_once(page->once, [&] {
      page->err = ctx.Render(kPageTemplate, PageData(links));
      if (page->err) return;
      page->content_type = ctx.response().content_type;
      page->body = std::string(ctx.response().body());
    });
    if (page->err) return page->err;
    ctx.Set("Content-Type", page->content_type);
    ctx.SendBytes(page->body);
    return {};
  };
}

}  // namespace linkpage
