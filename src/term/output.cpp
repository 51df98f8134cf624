// Writing colour text to an output, straight or stripped.
#include "term/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/errno_text.h"
#include "base/write_all.h"
#include "term/colour.h"
#include "term/strip_writer.h"

namespace term {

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
    thread_local std::string kept;
    kept.clear();
    StripColour(text, [&](std::string_view piece) {
      kept.append(piece);
      return true;
    });
    (void)base::WriteAll(out.fd, kept);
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
