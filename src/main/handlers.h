// The request handlers of the program and their factories.
#pragma once

#include "base/error.h"
#include "http/context.h"
#include "http/handler.h"
#include "main/links.h"

namespace linkpage {

http::Handler indexHandler(const LinkList& links);
http::Handler pathHandler(const LinkList& links);
base::Error faviconHandler(http::Context& ctx);

}  // namespace linkpage
