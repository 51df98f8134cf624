/*
 * Builds the start-up banner from its host and port, and writes it to standard output in one
 * unbuffered write.
 */
#include "http/banner.h"

#include <unistd.h>

namespace http {

std::string BannerText(const BannerInfo& info) {
  return "\n linkpage on " + std::string(info.host) + ":" + std::string(info.port) + "\n\n";
}

void PrintBanner(const BannerInfo& info) {
  std::string text = BannerText(info);
  // The result is discarded, so a short or failed write goes unreported.
  ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)n;
}

}  // namespace http
