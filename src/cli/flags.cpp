#include "cli/flags.h"

namespace cli {

std::string ParseOrExit(int argc, char** argv, std::string_view name, std::string_view,
                        std::string_view default_value) {
  std::string value(default_value);
  std::string flag = "-" + std::string(name);
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == flag || argv[i] == "-" + flag) value = argv[i + 1];
  return value;
}

}  // namespace cli
