// A read-only tree of files whose paths begin with "/", such as the templates
// laid into the executable. Folders are not stored: they are the path
// prefixes of the files.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "view/embedded.h"

namespace view {

class FileTree {
 public:
  // Each path begins with "/" and names a file; "/a/b.html" lies in "/a".
  explicit FileTree(const std::vector<EmbeddedFile>& files);

  // Visits every entry below "/", depth first, the entries of each folder in
  // ascending byte order of their names. The first error that `visit`
  // returns ends the walk and is its result.
  using Visit = std::function<base::Error(std::string_view path, bool is_folder)>;
  base::Error Walk(const Visit& visit) const;

  // The whole content of the file at `path`.
  base::Error ReadFile(std::string_view path, std::string_view& bytes) const;

 private:
  struct Folder {
    std::map<std::string, Folder> folders;
    std::map<std::string, std::string_view> files;
  };
  Folder root_;
  std::map<std::string, std::string_view, std::less<>> by_path_;
};

// The templates laid into the executable at build time.
FileTree BuiltinTemplates();

}  // namespace view
