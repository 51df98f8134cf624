// The request logger: the first stage of every route chain. It passes the
// request on, makes the error answer for a returned error, and writes one
// line per request on standard output.
#pragma once

#include "http/handler.h"

namespace logger {

// Formats the cached time text, starts its refresh task, decides colour.
http::Handler NewRequestLogger();

}  // namespace logger
