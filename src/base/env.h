// The process's environment: lookup over the environment it received at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The value of `name` when the environment holds it (even empty), else
// `fallback`. The first entry of a name counts; an entry without "=" names
// nothing.
std::string GetEnvString(std::string_view name, std::string_view fallback);

// The same lookup over a null-terminated list of "NAME=value" entries: the
// value of the first entry named `name`, or nothing. Pure, for tests.
std::optional<std::string_view> FindEnv(const char* const* entries, std::string_view name);

// The lookup over the process's environment, for a variable that may be unset.
std::optional<std::string_view> FindEnv(std::string_view name);

}  // namespace base
