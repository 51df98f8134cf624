// The HTTP application: a view engine with its default layout, the route
// table, and the server that listens and serves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/context.h"
#include "http/handler.h"
#include "http/router.h"
#include "view/views.h"

namespace http {

// Where the application listens, once its socket is open.
struct Listening {
  std::string_view host;  // the host listened on: "0.0.0.0", every IPv4 address
  uint16_t port = 0;
  size_t handlers = 0;  // routes in the table
};

class App {
 public:
  // Loads the views once; a failed load is written as a warning and the
  // application goes on without the rest.
  App(view::Views* views, std::string default_layout);

  // Registers a route for every accepted method; Use() takes no path ("/").
  void Use(Handler handler) { router_.Add("", std::move(handler)); }
  void All(std::string_view path, Handler handler) { router_.Add(path, std::move(handler)); }

  // Opens the IPv4 listening socket on `port` of every address, seals the
  // route table, tells `ready` (the start-up banner) and serves. Returns only
  // with an error.
  base::Error Listen(uint16_t port, const std::function<void(const Listening&)>& ready);

  // What a route chain runs against: the route table and the views.
  Site site() const { return {&router_, views_, layout_}; }

 private:
  view::Views* views_;
  std::string layout_;
  Router router_;
};

}  // namespace http
