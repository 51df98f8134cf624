#include "main/handlers.h"

http::Handler pathHandler(const LinkList&) {
  return [](http::Context& ctx) {
    ctx.SendStatus(404);
    return lp::Error();
  };
}
