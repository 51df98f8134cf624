// The view engine: the templates of a read-only file tree, parsed once, and
// rendered by name inside layouts with contextual escaping.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "view/file_tree.h"
#include "view/template.h"
#include "view/value.h"
#include "view/views.h"

namespace view {

class Engine : public Views {
 public:
  // The templates are the files of `tree` whose paths end in `extension`,
  // each named by its path below "/" without the extension.
  Engine(FileTree tree, std::string extension);

  // Adds a function to the table; templates parsed later may call it.
  void AddFunc(std::string name, std::function<Value(std::string_view text)> fn);

  // Parses every template, once: later calls do nothing, also after a
  // failure. The first template that cannot be read or parsed ends the load.
  base::Error Load() override;

  // Appends template `name` over `data` to `out`, inside `layouts` (the first
  // innermost; an empty name ends the list): each layout's `embed` writes
  // what the layouts inside it and the page write.
  base::Error Render(std::string& out, std::string_view name, const Value& data,
                     std::span<const std::string_view> layouts) override;

 private:
  base::Error LoadLocked();
  std::shared_ptr<const Template> Find(std::string_view name) const;

  const FileTree tree_;
  const std::string extension_;
  // Adding functions and loading take it exclusively, finding a template
  // shared; a render inside layouts holds it exclusively to its end, so
  // renders with layouts run one at a time.
  std::shared_mutex mutex_;
  bool loaded_ = false;
  FuncTable funcs_;
  std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates_;
};

}  // namespace view
