/*
 * Turns a listed file's path into a download answer named after its base name.
 */
#include "main/file_download.h"

#include <string_view>
#include <utility>

#include "url/query.h"

namespace linkpage {

namespace {

constexpr std::string_view kAttachment = "attachment; filename=";

}  // namespace

base::Error SendListedFile(http::Context& ctx, std::string path) {
  std::string disposition(kAttachment);
  disposition.append(url::Base(path));
  ctx.Set("Content-Type", "");
  // The disposition was built from path before path is moved away here.
  ctx.SendFileAt(std::move(path), disposition);
  return {};
}

}  // namespace linkpage
