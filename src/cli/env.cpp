/*
 * Reads one environment variable through getenv, or returns the fallback.
 */
#include "cli/env.h"

#include <cstdlib>

std::string GetEnvString(std::string_view name, std::string_view fallback) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string(fallback);
}
