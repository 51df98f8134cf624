// The colour-stripping writer's scan over one text.
#include "term/strip_writer.h"

#include "text/ascii.h"

namespace term {

namespace {

constexpr char kEsc = '\x1b';

bool EndsSequence(char c) { return text::IsAsciiLetter(c) || c == '@'; }

}  // namespace

void StripColour(std::string_view text, const std::function<bool(std::string_view)>& write) {
  size_t start = 0;  // first byte of the piece being gathered
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEsc) {
      ++i;
      continue;
    }
    if (i > start && !write(text.substr(start, i - start))) return;
    if (i + 1 >= text.size()) return;
    if (text[i + 1] != '[') {
      i += 2;
    } else {
      size_t j = i + 2;
      while (j < text.size() && !EndsSequence(text[j])) ++j;
      if (j == text.size()) return;
      i = j + 1;
    }
    start = i;
  }
  if (i > start) write(text.substr(start, i - start));
}

}  // namespace term
