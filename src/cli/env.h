// Environment lookup over the environment the process received at start.
#pragma once

#include <string>
#include <string_view>

// The value of `name` when the environment holds it (even empty), else
// `fallback`. The first entry of a name counts; an entry without "=" names
// nothing.
std::string GetEnvString(std::string_view name, std::string_view fallback);
