// The start-up banner: a box on standard output that tells the operator the
// server is up, where, and with what.
#pragma once

#include <string>
#include <string_view>

namespace banner {

struct Info {
  std::string_view host;  // the listening socket's own address
  std::string_view port;
  size_t handlers = 0;
  long pid = 0;
};

// The banner's text with colour codes, as it is printed on a colour terminal:
// an empty line, the eight box lines, an empty line.
std::string Text(const Info& info);

// Prints the banner, through the colour switch. Write failures are ignored.
void Print(const Info& info);

}  // namespace banner
