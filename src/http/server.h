// The serving loop: one acceptor (the calling thread) hands connections to a
// fixed set of event-loop threads; blocking handler work runs on a separate
// pool of workers. Nothing here knows a route or a link.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "http/context.h"

namespace http {

constexpr size_t kMaxConnections = 262144;

struct ServerOptions {
  size_t max_connections = kMaxConnections;
  size_t loops = 0;  // 0: one per core
};

// Serves `site` (read without locks from now on) on the connections accepted
// on `listen_fd`, without end. Returns only when accepting fails in a way
// that is not retried; the error's text names the failed accept.
base::Error Serve(const Site& site, int listen_fd, const ServerOptions& options);

}  // namespace http
