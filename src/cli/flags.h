// Command-line parsing for the one string option, `linkfile`: dashes, "="
// values, the help names, and the usage message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Outcome {
  enum class Kind { Parsed, Help, Error } kind = Kind::Parsed;
  std::string value;    // the option's value when Parsed
  std::string message;  // the error's message when Error (without line feed)
};

// Parses the arguments behind argument zero for a string option `name`
// whose value starts as `default_value`. Pure, for tests.
Outcome Parse(const std::vector<std::string_view>& args, std::string_view name,
              std::string_view default_value);

// The three-line usage message.
std::string Usage(std::string_view program, std::string_view name, std::string_view usage,
                  std::string_view default_value);

// Parses argv for the option; on a help request or an error writes the
// message and usage to standard error and exits with status 0 or 2.
std::string ParseOrExit(int argc, char** argv, std::string_view name, std::string_view usage,
                        std::string_view default_value);

}  // namespace cli
