// Skips that cannot hide. A test that cannot run on this machine says so and
// is counted as skipped, except under CI=true: CI installs every tool the
// tests use and runs as root, so a skip there means a missing install step,
// and the test fails instead.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace test_support {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Whether `program` is found on the PATH.
inline bool Installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

}  // namespace test_support

// Skips the running test for `reason` (fails it under CI=true). Like
// GTEST_SKIP it returns from the function it is in: use it in a test body
// or in SetUp.
#define LP_SKIP(reason)                                                               \
  do {                                                                                \
    if (test_support::UnderCi())                                                      \
      GTEST_FAIL() << "under CI=true no test may skip; this one would: " << (reason); \
    else                                                                              \
      GTEST_SKIP() << (reason);                                                       \
  } while (0)

// Skips unless `program` is on the PATH.
#define LP_REQUIRE_TOOL(program)                                                                \
  do {                                                                                          \
    if (!test_support::Installed(program)) LP_SKIP(std::string(program) + " is not installed"); \
  } while (0)

// Skips unless the test runs as root: `why` says what needs it.
#define LP_REQUIRE_ROOT(why)                                            \
  do {                                                                  \
    if (::geteuid() != 0) LP_SKIP(std::string("needs root: ") + (why)); \
  } while (0)
