// Follow one download: OpenForReading() (never waits in open), then either
// SendFile() with fstat's size for a regular file past kReadWholeUpTo, or a
// whole read: what the file gives at once is read on the worker; when a FIFO
// has nothing for now, the rest is read on the connection's event loop each
// time the FIFO becomes readable, a bounded piece at a time.
#include "main/file_download.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/open_file.h"
#include "base/read_file.h"
#include "base/whole_read.h"
#include "url/query.h"

namespace linkpage {

namespace {

constexpr std::string_view kAttachment = "attachment; filename=";

// What one readiness of a slow file reads on the event loop at most, so one
// busy writer cannot hold the loop's other connections for long.
constexpr size_t kLoopPiece = size_t(1) << 20;

// The headers of every download, set before the body as they always were.
void Attach(http::Context& ctx, std::string_view path) {
  std::string disposition(kAttachment);
  disposition.append(url::Base(path));
  ctx.Set("Content-Disposition", disposition);
  ctx.Set("Content-Type", "");
}

base::Error Fail(http::Context& ctx, const base::Error& err) {
  ctx.Status(500).SendString(err.text());
  return {};
}

// A file read whole, which may have to wait for its bytes.
struct Reading {
  Reading(std::string p, base::UniqueFd f) : path(std::move(p)), fd(std::move(f)) {}
  std::string path;
  base::UniqueFd fd;
  base::WholeRead read{kReadWholeLimit};
};

base::Error ReadOn(http::Context& ctx, const std::shared_ptr<Reading>& r, size_t piece);

// A read that finds no memory for what it needs fails as a read.
base::Error OutOfMemory(http::Context& ctx, const std::string& path) {
  return Fail(ctx, base::FileError("read", path, ENOMEM));
}

base::Error ReadSome(http::Context& ctx, const std::shared_ptr<Reading>& r, size_t piece) {
  switch (r->read.Read(r->fd.get(), piece)) {
    case base::WholeRead::Status::End:
      Attach(ctx, r->path);
      ctx.SendBuffer(r->read.Take());
      return {};
    case base::WholeRead::Status::Failed:
      return Fail(ctx, base::FileError("read", r->path, r->read.error()));
    case base::WholeRead::Status::Again: break;
  }
  return ctx.WaitReadable(r->fd.get(), [r](http::Context& ctx, int err) -> base::Error {
    if (err != 0) return Fail(ctx, base::FileError("read", r->path, err));
    return ReadOn(ctx, r, kLoopPiece);
  });
}

base::Error ReadOn(http::Context& ctx, const std::shared_ptr<Reading>& r, size_t piece) {
  try {
    return ReadSome(ctx, r, piece);
  } catch (const std::bad_alloc&) {
    // Attach() sets its header only once it has all it needs: none is left
    // behind on the failure.
    return OutOfMemory(ctx, r->path);
  }
}

}  // namespace

base::Error SendListedFile(http::Context& ctx, std::string path) {
  base::OpenedFile file;
  if (base::Error err = base::OpenForReading(path, file)) return Fail(ctx, err);
  if (file.regular && file.size > kReadWholeUpTo) {
    // Only the size found now is sent: a file that grows meanwhile is cut
    // there, one that shrinks ends the connection once the file runs out.
    try {
      Attach(ctx, path);
    } catch (const std::bad_alloc&) {
      return OutOfMemory(ctx, path);
    }
    ctx.SendFile(file.fd.Release(), file.size);
    return {};
  }
  uint64_t size = file.size;
  std::shared_ptr<Reading> r;
  try {
    // Nothing is moved from until the memory for it is there.
    r = std::make_shared<Reading>(std::move(path), std::move(file.fd));
  } catch (const std::bad_alloc&) {
    return OutOfMemory(ctx, path);
  }
  // A size read from a small regular file is a hint, not a promise: pseudo
  // files report a page or nothing, and are read to their end all the same.
  if (size > 0) r->read.Reserve(size_t(size) + 1);
  return ReadOn(ctx, r, SIZE_MAX);
}

}  // namespace linkpage
