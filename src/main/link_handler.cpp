// The link handler: turns the one path segment of a link path back into a
// URL and, only when that URL is listed in the link file, redirects to it or
// sends the local file that a "file" URL names as a download. Nothing that
// is not listed is ever redirected to or served.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "main/file_download.h"
#include "main/handlers.h"
#include "url/parse.h"
#include "url/query.h"

namespace linkpage {

namespace {

constexpr std::string_view kInvalidLinkUrl = "invalid link URL: ";

bool IsFileScheme(std::string_view lower_scheme) { return lower_scheme == "file"; }

}  // namespace

http::Handler pathHandler(const LinkList& links) {
  // Views into the link list, which lives unchanged for the life of the
  // process: one hash lookup per request however long the list is.
  auto listed = std::make_shared<std::unordered_set<std::string_view>>();
  listed->reserve(links.size());
  for (const urlmap& link : links) listed->insert(link.Url);

  return [listed](http::Context& ctx) -> base::Error {
    // The context's scratch: a request allocates nothing for it once warm.
    std::string& value = ctx.Scratch();
    url::Parts parts;

    if (!url::QueryUnescape(ctx.Param("url"), value)) {
      ctx.SendStatus(404);
      return {};
    }
    auto found = listed->find(value);
    if (found == listed->end()) {
      ctx.SendStatus(404);
      return {};
    }
    std::string_view listed_url = *found;

    if (base::Error err = url::Parse(listed_url, parts)) {
      std::string text(kInvalidLinkUrl);
      text.append(err.text());
      ctx.Status(500).SendString(text);
      return {};
    }

    if (!IsFileScheme(parts.scheme)) {
      ctx.Redirect(listed_url);
      return {};
    }

    return SendListedFile(ctx, std::move(parts.path));
  };
}

}  // namespace linkpage
