// linkpage: publishes one person's list of links as a web page on port 3333.
// Start-up runs once, in this order, each step its own function; then the
// process stays in the HTTP server's serving loop until it is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "banner/banner.h"
#include "base/env.h"
#include "base/read_file.h"
#include "cli/flags.h"
#include "http/app.h"
#include "logger/logger.h"
#include "main/handlers.h"
#include "main/link_file.h"
#include "main/links.h"
#include "main/page.h"
#include "request_log/request_logger.h"

namespace linkpage {

namespace {

// A standard stream the starter left closed would otherwise be taken by the
// first socket or file opened, and the banner or a log line would then be
// written into it. On /dev/null such output goes nowhere, like any failed
// write. Checked in order, so each open takes the number just found closed.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

constexpr uint16_t kPort = 3333;

// Every open connection holds a descriptor, so take all the system allows.
void RaiseOpenFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// SIGTERM always ends the process, even when the starter ignored it. SIGINT
// and SIGHUP keep the disposition they were started with. SIGPIPE is
// ignored, so no write to a socket whose client has gone can raise it; a
// write to a closed stdout or stderr pipe still ends the process by it
// (base::WriteAll raises it there).
void SetSignals() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::string ResolveLinkFilePath(int argc, char** argv) {
  std::string fallback = base::GetEnvString("LINKFILE", "./mylinks.yml");
  return cli::ParseOrExit(argc, argv, "linkfile", "the file with the links", fallback);
}

std::string ReadLinkFile(const std::string& path) {
  std::string bytes;
  if (base::Error err = base::ReadFile(path, bytes))
    LOG_FATAL("Sorry, i can not read " + path + ": " + err.text());
  return bytes;
}

LinkList DecodeLinkFile(const std::string& path, const std::string& bytes) {
  LinkList links;
  if (base::Error err = DecodeLinks(bytes, links))
    LOG_FATAL("Sorry, i did not understand " + path + ": " + err.text());
  return links;
}

void RegisterRoutes(http::App& app, const LinkList& links) {
  app.Use(request_log::NewRequestLogger());
  app.All("/favicon.ico", faviconHandler);
  app.All("/:url", pathHandler(links));
  app.All("/", indexHandler(links));
}

// The banner tells the operator that the server is up; serving begins after it.
void PrintBanner(const http::Listening& at) {
  std::string port = std::to_string(at.port);
  banner::Print({at.host, port, at.handlers, long(::getpid())});
}

}  // namespace

}  // namespace linkpage

int main(int argc, char** argv) {
  using namespace linkpage;
  SetSignals();
  OpenClosedStandardStreams();
  RaiseOpenFileLimit();
  std::string path = ResolveLinkFilePath(argc, argv);
  std::string bytes = ReadLinkFile(path);
  // The link list lives, unchanged, for the life of the process.
  static const LinkList links = DecodeLinkFile(path, bytes);
  std::unique_ptr<view::Engine> engine = NewViewEngine();
  AddTemplateFunctions(*engine);
  http::App app(engine.get(), "base_");
  RegisterRoutes(app, links);
  base::Error err = app.Listen(kPort, PrintBanner);
  LOG_FATAL(err.text());
}
