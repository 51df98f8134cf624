// Loading the templates of the tree once, and rendering inside layouts under
// the engine's lock.
#include "view/engine.h"

#include <mutex>
#include <utility>

namespace view {

namespace {

// The layout's insertion point, known to every template.
constexpr std::string_view kLayoutFunc = "embed";

// Builds a message such as "render: template home does not exist" from Missing("template",
// "home").
base::Error Missing(std::string_view what, std::string_view name) {
  std::string text = "render: ";
  text.append(what).append(" ").append(name).append(" does not exist");
  return base::Error::New(std::move(text));
}

}  // namespace

Engine::Engine(FileTree tree, std::string extension)
    : tree_(std::move(tree)), extension_(std::move(extension)) {
  // A function flagged `embed` with no `call` is the layout's insertion point: the parser turns
  // "{{embed}}" into an Embed node instead of an insertion. It is registered here, before any
  // Load, so every template can use it.
  auto embed = std::make_shared<Func>();
  embed->embed = true;
  funcs_.emplace(std::string(kLayoutFunc), std::move(embed));
}

// The function is built before the lock is taken, so only the map store happens under it. A name
// already in the table is replaced; templates parsed earlier keep the function they hold.
void Engine::AddFunc(std::string name, std::function<Value(std::string_view text)> fn) {
  auto func = std::make_shared<Func>();
  func->call = std::move(fn);
  std::unique_lock lock(mutex_);
  funcs_[std::move(name)] = std::move(func);
}

base::Error Engine::Load() {
  std::unique_lock lock(mutex_);
  if (loaded_) return {};
  return LoadLocked();
}

// Callers hold mutex_ exclusively. Templates from an earlier load are dropped first.
base::Error Engine::LoadLocked() {
  templates_.clear();
  // Set before any file is read: a load that fails is never tried again.
  loaded_ = true;
  return tree_.Walk([this](std::string_view path, bool is_folder) -> base::Error {
    if (is_folder) return {};
    // Tree paths begin with "/". With extension ".html", "/a/b.html" gives "a/b.html" and the name
    // "a/b"; a file named just ".html" fails the size test and is skipped.
    std::string_view relative = path.substr(1);
    if (relative.size() <= extension_.size() || !relative.ends_with(extension_)) return {};
    std::string_view bytes;
    if (base::Error err = tree_.ReadFile(path, bytes)) return err;
    std::string_view name = relative.substr(0, relative.size() - extension_.size());
    std::shared_ptr<const Template> parsed;
    if (base::Error err = Parse(name, bytes, funcs_, parsed)) return err;
    templates_[std::string(name)] = std::move(parsed);
    return {};
  });
}

// Callers hold mutex_, shared or exclusive; std::less<> lets a string_view look up the map without
// building a string.
std::shared_ptr<const Template> Engine::Find(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : it->second;
}

base::Error Engine::Render(std::string& out, std::string_view name, const Value& data,
                           std::span<const std::string_view> layouts) {
  {
    // Loading needs the exclusive lock. It is released before the lookup below, which only needs a
    // shared one.
    std::unique_lock lock(mutex_);
    if (!loaded_) {
      if (base::Error err = LoadLocked()) return err;
    }
  }
  std::shared_ptr<const Template> page;
  {
    std::shared_lock lock(mutex_);
    page = Find(name);
  }
  if (!page) return Missing("template", name);
  // A page without layouts is executed after the lock is released.
  if (layouts.empty() || layouts.front().empty()) return Execute(*page, data, nullptr, out);

  std::unique_lock lock(mutex_);
  // The chain starts as the page alone. Each layout wraps the step before it as its embed, so
  // {"inner", "outer"} runs outer, whose embed runs inner, whose embed writes the page.
  EmbedStep step = [&page, &data](std::string& o) { return Execute(*page, data, nullptr, o); };
  for (std::string_view layout_name : layouts) {
    if (layout_name.empty()) break;
    std::shared_ptr<const Template> layout = Find(layout_name);
    if (!layout) return Missing("LayoutName", layout_name);
    // `inner` is moved into the new closure, so the previous step lives inside the one that
    // replaces it.
    EmbedStep outer = [layout, inner = std::move(step), &data](std::string& o) {
      return Execute(*layout, data, &inner, o);
    };
    step = std::move(outer);
  }
  // Running the outermost step writes the whole nest into `out` in one pass.
  return step(out);
}

}  // namespace view
