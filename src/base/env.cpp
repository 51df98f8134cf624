// Environment lookup: names match byte for byte, the first entry of a name
// wins, and an entry without "=" names no variable.
#include "base/env.h"

#include <unistd.h>

namespace base {

std::optional<std::string_view> FindEnv(const char* const* entries, std::string_view name) {
  if (entries == nullptr) return std::nullopt;
  for (; *entries != nullptr; ++entries) {
    std::string_view entry(*entries);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (entry.substr(0, eq) == name) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

// Nothing in the program changes its environment, so `environ` is still the
// list the process was started with.
std::optional<std::string_view> FindEnv(std::string_view name) { return FindEnv(environ, name); }

std::string GetEnvString(std::string_view name, std::string_view fallback) {
  std::optional<std::string_view> value = FindEnv(name);
  return std::string(value ? *value : fallback);
}

}  // namespace base
