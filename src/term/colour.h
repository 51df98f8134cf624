// The colour codes that the request log and the start-up banner write, and
// the switch that decides whether they reach standard output.
#pragma once

#include <optional>
#include <string_view>

namespace term {

// Select-graphic-rendition codes: the bright foreground colours and reset.
inline constexpr std::string_view Black = "\x1b[90m";
inline constexpr std::string_view Red = "\x1b[91m";
inline constexpr std::string_view Green = "\x1b[92m";
inline constexpr std::string_view Yellow = "\x1b[93m";
inline constexpr std::string_view Blue = "\x1b[94m";
inline constexpr std::string_view Magenta = "\x1b[95m";
inline constexpr std::string_view Cyan = "\x1b[96m";
inline constexpr std::string_view White = "\x1b[97m";
inline constexpr std::string_view Reset = "\x1b[0m";

// Colour stays on unless TERM is exactly "dumb", NO_COLOR is exactly "1", or
// standard output is no terminal. Pure, for tests.
bool ColourOnFor(std::optional<std::string_view> term, std::optional<std::string_view> no_color,
                 bool stdout_is_terminal);

// The switch over this process: the environment it received, and whether
// the terminal driver answers for descriptor 1.
bool ColourOn();

}  // namespace term
