// The HTTP application: a view engine with its default layout, the route
// table, and the server that listens and serves.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"
#include "http/router.h"
#include "http/views.h"

namespace http {

class App {
 public:
  // Loads the views once, under the application's lock; a failed load is
  // written as a warning and the application goes on without the rest.
  App(Views* views, std::string default_layout);

  // Registers a route for every accepted method; Use() takes no path ("/").
  void Use(Handler handler) { router_.Add("", std::move(handler)); }
  void All(std::string_view path, Handler handler) { router_.Add(path, std::move(handler)); }

  // Opens the IPv4 listening socket on `address` (":3333"), fixes the route
  // table, prints the banner and serves. Returns only with an error.
  base::Error Listen(std::string_view address);

  const Router& router() const { return router_; }
  Views* views() const { return views_; }
  const std::string& default_layout() const { return layout_; }

 private:
  Views* views_;
  std::string layout_;
  Router router_;
  std::mutex mutex_;
};

}  // namespace http
