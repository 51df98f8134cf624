#include "http/response.h"

#include <unistd.h>

namespace http {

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
  // A handed-over buffer (a file) must not stay with the connection.
  if (owned_.capacity() > 16384) owned_.shrink_to_fit();
}

}  // namespace http
