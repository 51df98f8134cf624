// Follow one file: Open() (never waits in open), then either the open
// descriptor becomes the body, with fstat's size, or a whole read: what the
// file gives at once is read where Open() runs; when a FIFO has nothing for
// now, the rest is read by Read() each time it becomes readable.
#include "http/file_body.h"

#include <cerrno>
#include <new>
#include <utility>

#include "base/open_file.h"
#include "base/read_file.h"

namespace http {

namespace {

// What was read before a failure is dropped with the body.
void Failed(Response& r, const base::Error& err) noexcept {
  r.status = 500;
  try {
    r.SetBodyCopy(err.text());
  } catch (const std::bad_alloc&) {
    r.SetBodyRef({});  // not even room for the text
  }
}

}  // namespace

// The header of every file answer, set only once the file is open and read,
// since a failure carries none.
void FileBody::Attach(Response& r) { r.SetHeader("Content-Disposition", disposition_); }

FileBody::Status FileBody::Open(Response& r) noexcept {
  path_ = r.TakePath();
  disposition_ = r.TakeDisposition();
  try {
    return OpenFile(r);
  } catch (const std::bad_alloc&) {
    Fail(r, ENOMEM);
    return Status::Done;
  }
}

FileBody::Status FileBody::OpenFile(Response& r) {
  base::OpenedFile file;
  if (base::Error err = base::OpenForReading(path_, file)) {
    Failed(r, err);
    return Status::Done;
  }
  if (file.regular && file.size > kSendFromMemoryUpTo) {
    // Only the size found now is sent: a file that grows meanwhile is cut
    // there, one that shrinks ends the connection once the file runs out.
    Attach(r);
    r.SetBodyFile(file.fd.Release(), file.size);
    return Status::Done;
  }
  fd_ = std::move(file.fd);
  read_.emplace(kMaxWholeRead);
  // A size read from a small regular file is a hint, not a promise: pseudo
  // files report a page or nothing, and are read to their end all the same.
  if (file.size > 0) read_->Reserve(size_t(file.size) + 1);
  return ReadOn(r, SIZE_MAX);
}

FileBody::Status FileBody::Read(Response& r) noexcept {
  try {
    return ReadOn(r, kFileSlice);
  } catch (const std::bad_alloc&) {
    Fail(r, ENOMEM);
    return Status::Done;
  }
}

FileBody::Status FileBody::ReadOn(Response& r, size_t budget) {
  switch (read_->Read(fd_.get(), budget)) {
    case base::WholeRead::Status::End:
      Attach(r);
      r.SetBodyOwned(read_->Take());
      Reset();
      return Status::Done;
    case base::WholeRead::Status::Failed: Fail(r, read_->error()); return Status::Done;
    case base::WholeRead::Status::Again: break;
  }
  return Status::Readable;
}

void FileBody::Fail(Response& r, int err) noexcept {
  Reset();
  try {
    Failed(r, base::FileError("read", path_, err));
  } catch (const std::bad_alloc&) {
    Failed(r, base::Error());
  }
}

void FileBody::Reset() {
  fd_.Reset();
  read_.reset();
}

}  // namespace http
