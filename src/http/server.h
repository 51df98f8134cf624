// The serving loop: one acceptor (the calling thread) hands connections to a
// fixed set of event-loop threads; blocking handler work runs on a separate
// pool of workers. Nothing here knows a route or a link.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace http {

class App;

constexpr size_t kMaxConnections = 262144;

struct ServerOptions {
  size_t max_connections = kMaxConnections;
  size_t loops = 0;  // 0: one per core
};

// Accepts on `listen_fd` without end. Returns only when accepting fails in a
// way that is not retried; the error's text names the failed accept.
base::Error Serve(App* app, int listen_fd, const ServerOptions& options);

}  // namespace http
