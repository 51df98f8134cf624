/*
 * Sets up the app and opens its IPv4 listening socket on every address. It seals the router,
 * reports the listening address and handler count through `ready`, then hands the socket to Serve.
 * Any failure before that closes the socket and returns a "failed to listen" error.
 */
#include "http/app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/errno_text.h"
#include "http/server.h"
#include "logger/logger.h"

namespace http {

namespace {

// Every IPv4 address of the host, as the banner shows it.
constexpr std::string_view kAnyHost = "0.0.0.0";

// The host's maximum backlog, or 128 when it cannot be read.
int Backlog() {
  int backlog = 128;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
    char buf[32] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    int v = 0;
    // from_chars stops at the trailing line feed, so "4096\n" gives 4096. Empty, non-numeric, zero
    // or negative content keeps 128.
    auto [end, ec] = std::from_chars(buf, buf + n, v);
    if (ec == std::errc() && end != buf && v > 0) backlog = v;
  }
  return backlog;
}

}  // namespace

App::App(view::Views* views, std::string default_layout)
    : views_(views), layout_(std::move(default_layout)) {
  if (views_ == nullptr) return;
  // Failing to load views only logs a warning; construction goes on.
  if (base::Error err = views_->Load()) LOG_WARN("failed to load views: " + err.text());
}

base::Error App::Listen(uint16_t port, const std::function<void(const Listening&)>& ready) {
  // Builds "failed to listen: listen tcp4 :PORT: CALL: reason" from the failed call and its errno.
  auto fail = [&](const char* call, int err) {
    return base::Error::New("failed to listen: listen tcp4 :" + std::to_string(port) + ": " + call +
                            ": " + base::ErrnoText(err));
  };

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
    // Each failure saves errno before close(), which may change it, and closes the socket so none
    // leaks.
    int err = errno;
    ::close(fd);
    return fail("setsockopt", err);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  if (::listen(fd, Backlog()) < 0) {
    int err = errno;
    ::close(fd);
    return fail("listen", err);
  }

  // The router is sealed before `ready` runs, so the handler count it reports is final and routes
  // are fixed before serving begins.
  router_.Seal();
  ready({kAnyHost, port, router_.HandlerCount()});
  return Serve(site(), fd, ServerOptions{});
}

}  // namespace http
