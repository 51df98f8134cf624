// A listed file sent as a download. A regular file goes out from its open
// descriptor as the socket takes it, so a download costs the same memory
// whatever the file's size; a small one, and anything without a size to go
// by (a FIFO, a device, a file under /proc), is read whole, up to a bound,
// and never by holding a thread on a writer that is slow.
#pragma once

#include <string>

#include "base/error.h"
#include "http/context.h"

namespace linkpage {

// Regular files up to this size are read whole and sent from memory, with
// their head in one write: over loopback that answers about 10% more
// requests per second than sendfile up to 8 KiB, the same at 16 KiB, and
// from 32 KiB on sendfile is ahead (40% at 32 KiB, twice at 48 KiB). It also
// covers pseudo files (sysfs) whose size is a page and not their content.
constexpr uint64_t kReadWholeUpTo = 16 * 1024;
// What is read of a file that is read whole, at most; past it the answer is
// "read PATH: file too large".
constexpr size_t kReadWholeLimit = size_t(64) << 20;

// Answers with the file at `path` as an attachment under its base name, or
// with 500 and "open PATH: reason" or "read PATH: reason". A blocking job
// (Context::Block): it may wait for the disk, never for a FIFO's writer.
base::Error SendListedFile(http::Context& ctx, std::string path);

}  // namespace linkpage
