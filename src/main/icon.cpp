#include "main/handlers.h"

lp::Error faviconHandler(http::Context& ctx) {
  ctx.Set("Content-Type", "image/svg+xml; charset=us-ascii");
  ctx.SendBytes("");
  return {};
}
