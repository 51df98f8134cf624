// A listed file sent as a download: which path, under which name, with which
// texts. Opening, reading and sending it, without ever holding an event loop
// on it, is the HTTP layer's (http/file_body.h).
#pragma once

#include <string>

#include "base/error.h"
#include "http/context.h"

namespace linkpage {

// Answers with the file at `path` as an attachment under its base name, or
// with 500 and "open PATH: reason" or "read PATH: reason".
base::Error SendListedFile(http::Context& ctx, std::string path);

}  // namespace linkpage
