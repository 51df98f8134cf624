// Writing colour text to an output, straight or stripped.
#include "term/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errno_text.h"
#include "base/write_all.h"
#include "term/colour.h"
#include "term/strip_writer.h"

namespace term {

namespace {

// Stripping never lengthens a text: one this long or shorter fits.
constexpr size_t kGatherOnStack = 8192;

}  // namespace

Output StdoutOutput() {
  Output out;
  out.strip = !ColourOn();
  return out;
}

base::Error Write(const Output& out, std::string_view text) {
  if (out.strip) {
    // The surviving pieces are gathered and handed on in one write: the
    // same bytes, but one system call per line instead of one per piece,
    // which under the output lock was most of what a line cost.
    // A line that fits is gathered on the stack: writing a line then needs
    // no memory of its own.
    char line[kGatherOnStack];
    size_t used = 0;
    std::string longer;
    if (text.size() > sizeof line) longer.reserve(text.size());
    StripColour(text, [&](std::string_view piece) {
      if (text.size() > sizeof line) {
        longer.append(piece);
      } else {
        std::memcpy(line + used, piece.data(), piece.size());
        used += piece.size();
      }
      return true;
    });
    (void)base::WriteAll(out.fd, text.size() > sizeof line ? std::string_view(longer)
                                                           : std::string_view(line, used));
    return base::Error();
  }
  if (int err = base::WriteAll(out.fd, text)) {
    std::string msg = "write ";
    msg.append(out.name).append(": ").append(base::ErrnoText(err));
    return base::Error::New(std::move(msg));
  }
  return base::Error();
}

}  // namespace term
