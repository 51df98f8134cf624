// The built-in icon: a yellow radiation-warning trefoil on a black disc, as
// SVG, and the handler that answers "/favicon.ico" with it.
#include <string_view>

#include "main/handlers.h"

namespace linkpage {

namespace {

// 485 bytes of ASCII, ten lines, no line feed after the last. The disc has no
// fill of its own, so it is painted in the SVG default, black; one blade is
// drawn and used twice more, turned by 120 and 240 degrees.
constexpr std::string_view kIcon =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "width=\"600\" height=\"600\" viewBox=\"-300 -300 600 600\">\n"
    "<circle r=\"292.3\"/>\n"
    "<g style=\"fill:#f1cd43\" transform=\"scale(0.9783764)\">\n"
    "\t<circle r=\"50\"/>\n"
    "\t<path d=\"M75,0A75,75 0 0,0 37.5-64.951905L125-216.50635A250,250 0 0,1 250,0Z\" "
    "id=\"bld\"/>\n"
    "\t<use xlink:href=\"#bld\" transform=\"rotate(120)\"/>\n"
    "\t<use xlink:href=\"#bld\" transform=\"rotate(240)\"/>\n"
    "</g>\n"
    "</svg>";

static_assert(kIcon.size() == 485);

constexpr std::string_view kIconType = "image/svg+xml; charset=us-ascii";

}  // namespace

// The body refers to the constant bytes: nothing is copied per request.
base::Error faviconHandler(http::Context& ctx) {
  ctx.Set("Content-Type", kIconType);
  ctx.SendBytes(kIcon);
  return {};
}

}  // namespace linkpage
