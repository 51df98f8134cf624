// The request logger: the first stage of every route chain. It passes the
// request on and writes one line per request on standard output once the
// answer is made.
#pragma once

#include <string_view>

#include "http/handler.h"
#include "term/output.h"

namespace request_log {

// Formats the cached time text, starts its refresh task, decides colour.
http::Handler NewRequestLogger();

// Writes one finished line to `out`. Straight output that fails gets the
// failure's text on the same output; if that fails too, `err_fd` gets
// "Failed to write to log, REASON\n". The caller holds the output lock.
void WriteLine(const term::Output& out, int err_fd, std::string_view line);

}  // namespace request_log
