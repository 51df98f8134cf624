// The file tree as nested folders, built once from the list of paths.
#include "view/file_tree.h"

namespace view {

namespace {

// Folders and files of one folder merged in ascending byte order of names;
// std::string compares bytes as unsigned char.
base::Error WalkFolder(const auto& folder, const std::string& path, const FileTree::Visit& visit) {
  auto f = folder.folders.begin();
  auto file = folder.files.begin();
  while (f != folder.folders.end() || file != folder.files.end()) {
    bool take_folder =
        file == folder.files.end() || (f != folder.folders.end() && f->first < file->first);
    if (take_folder) {
      std::string sub = path + f->first;
      if (base::Error err = visit(sub, true)) return err;
      if (base::Error err = WalkFolder(f->second, sub + "/", visit)) return err;
      ++f;
    } else {
      if (base::Error err = visit(path + file->first, false)) return err;
      ++file;
    }
  }
  return {};
}

}  // namespace

FileTree::FileTree(const std::vector<EmbeddedFile>& files) {
  for (const EmbeddedFile& file : files) {
    by_path_.emplace(std::string(file.path), file.bytes);
    Folder* folder = &root_;
    std::string_view rest = file.path.substr(1);
    for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      folder = &folder->folders[std::string(rest.substr(0, slash))];
      rest.remove_prefix(slash + 1);
    }
    folder->files.emplace(std::string(rest), file.bytes);
  }
}

base::Error FileTree::Walk(const Visit& visit) const { return WalkFolder(root_, "/", visit); }

base::Error FileTree::ReadFile(std::string_view path, std::string_view& bytes) const {
  auto it = by_path_.find(path);
  if (it == by_path_.end())
    return base::Error::New("open " + std::string(path) + ": file does not exist");
  bytes = it->second;
  return {};
}

FileTree BuiltinTemplates() { return FileTree(EmbeddedTemplates()); }

}  // namespace view
