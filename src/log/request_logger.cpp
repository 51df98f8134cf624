/*
 * Runs the rest of the chain and turns its error into an error answer, then reports no error
 * itself.
 */
#include "log/request_logger.h"

#include "http/answer.h"
#include "http/context.h"

namespace logger {

http::Handler NewRequestLogger() {
  return [](http::Context& ctx) {
    lp::Error err = ctx.Next();
    if (ctx.Offloaded()) return lp::Error();
    if (err) http::ErrorAnswer(ctx, err);
    return lp::Error();
  };
}

}  // namespace logger
