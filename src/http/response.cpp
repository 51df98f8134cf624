#include "http/response.h"

#include <unistd.h>

namespace http {

namespace {

// A response is pooled with its exchange and reused, and a copied body is
// assigned into its buffer: a buffer up to this size is kept for the next
// answer's copy, a larger one (a file read whole for a HEAD) is given back
// rather than held by the pool.
constexpr size_t kKeptBodyCapacity = 16 * 1024;

}  // namespace

void Response::SetHeader(std::string_view name, std::string_view value) {
  for (HeaderLine& h : headers) {
    if (h.name == name) {
      h.value.assign(value.data(), value.size());
      return;
    }
  }
  headers.push_back({std::string(name), std::string(value)});
}

void Response::SetBodyFile(int fd, uint64_t size) {
  DropFile();
  by_ref_ = false;
  ref_ = {};
  owned_.clear();
  file_fd_ = fd;
  file_size_ = size;
}

void Response::SetBodyPath(std::string path, std::string disposition) {
  DropFile();
  by_ref_ = false;
  ref_ = {};
  owned_.clear();
  path_ = std::move(path);
  by_path_ = true;
  disposition_ = std::move(disposition);
}

void Response::DropFile() {
  if (file_fd_ >= 0) ::close(file_fd_);
  file_fd_ = -1;
  file_size_ = 0;
  by_path_ = false;
  path_.clear();
}

void Response::Reset() {
  DropFile();
  status = 0;
  content_type.clear();
  headers.clear();
  close = false;
  skip_body = false;
  connection = {};
  disposition_.clear();
  by_ref_ = false;
  ref_ = {};
  owned_.clear();
  if (owned_.capacity() > kKeptBodyCapacity) owned_.shrink_to_fit();
}

}  // namespace http
