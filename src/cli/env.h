// Environment lookup over the environment the process received at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of `name` when the environment holds it (even empty), else
// `fallback`. The first entry of a name counts; an entry without "=" names
// nothing.
std::string GetEnvString(std::string_view name, std::string_view fallback);

namespace cli {

// The same lookup over a null-terminated list of "NAME=value" entries: the
// value of the first entry named `name`, or nothing. Pure, for tests.
std::optional<std::string_view> FindEnv(const char* const* entries, std::string_view name);

}  // namespace cli
