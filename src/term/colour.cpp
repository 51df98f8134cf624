// The colour switch over the process's environment and standard output.
#include "term/colour.h"

#include <termios.h>
#include <unistd.h>

#include "base/env.h"

namespace term {

bool ColourOnFor(std::optional<std::string_view> term, std::optional<std::string_view> no_color,
                 bool stdout_is_terminal) {
  if (term == "dumb") return false;
  if (no_color == "1") return false;
  return stdout_is_terminal;
}

// Asking the terminal driver is the test for a terminal: it fails for a
// file, a pipe, a socket and /dev/null alike.
bool ColourOn() {
  struct termios t;
  bool terminal = ::tcgetattr(STDOUT_FILENO, &t) == 0;
  return ColourOnFor(base::FindEnv("TERM"), base::FindEnv("NO_COLOR"), terminal);
}

}  // namespace term
