// The colour-stripping writer: removes escape sequences from a text on its
// way to an output that is no colour terminal.
#pragma once

#include <functional>
#include <string_view>

namespace term {

// Cuts `text` into the pieces that survive stripping and hands them, in
// order, to `write`; when `write` returns false the rest of the text is
// dropped. Each text stands alone: nothing is carried over to the next.
//   - bytes other than ESC pass unchanged;
//   - ESC "[" drops everything up to and including the first ASCII letter
//     or "@";
//   - ESC and any other byte drop both;
//   - an ESC, or ESC "[", left unfinished at the end drops the rest.
// Pieces end where an ESC begins; empty pieces are not handed on.
void StripColour(std::string_view text, const std::function<bool(std::string_view)>& write);

}  // namespace term
