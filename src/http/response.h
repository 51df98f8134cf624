// The response under construction for one request. Handlers shape it through
// the per-request context; the connection writes it once the route chain has
// returned. It is emptied, keeping its capacity, before the next request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct HeaderLine {
  std::string name;  // canonical case
  std::string value;
};

class Response {
 public:
  int status = 0;                   // 0 = not set, written as 200
  std::string content_type;         // empty = not set
  std::vector<HeaderLine> headers;  // ordinary headers, each name at most once
  bool close = false;               // close the connection after this answer
  bool skip_body = false;           // HEAD: the body is not written
  // The Connection line, when the answer has one ("close", "keep-alive");
  // the connection machine alone decides it.
  std::string_view connection;

  Response() = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response() { Reset(); }

  // The body in memory; empty for a body sent from a file.
  std::string_view body() const { return by_ref_ ? ref_ : std::string_view(owned_); }
  bool body_by_ref() const { return by_ref_; }
  // The body's length, whichever way it is held.
  uint64_t body_size() const { return file_fd_ >= 0 ? file_size_ : body().size(); }
  bool body_is_file() const { return file_fd_ >= 0; }
  // A body that is still a path: the file is yet to be opened (file_body.h).
  bool body_is_path() const { return by_path_; }
  const std::string& path() const { return path_; }
  const std::string& disposition() const { return disposition_; }
  // Hand them over, without a copy (the file body keeps them).
  std::string TakePath() { return std::move(path_); }
  std::string TakeDisposition() { return std::move(disposition_); }

  // The body becomes a reference to bytes that outlive the answer.
  void SetBodyRef(std::string_view bytes) {
    DropFile();
    by_ref_ = true;
    ref_ = bytes;
    owned_.clear();
  }
  // The body becomes a copy owned by the response.
  void SetBodyCopy(std::string_view bytes) {
    DropFile();
    by_ref_ = false;
    owned_.assign(bytes.data(), bytes.size());
  }
  // The body becomes a buffer handed over by the caller, without a copy.
  void SetBodyOwned(std::string&& bytes) {
    DropFile();
    by_ref_ = false;
    owned_ = std::move(bytes);
  }
  // The body becomes the first `size` bytes of the open file `fd`, read as
  // the socket takes them; the response owns the descriptor from now on.
  void SetBodyFile(int fd, uint64_t size);
  // The body becomes the file at `path`, to be opened after the chain; once
  // open, the answer carries "Content-Disposition: `disposition`".
  void SetBodyPath(std::string path, std::string disposition);
  // Hands the owned body out (for writing it after the response is reused).
  std::string TakeOwnedBody() { return std::move(owned_); }
  // Hands the file body's descriptor out; -1 when the body is no file.
  int TakeFile() {
    int fd = file_fd_;
    file_fd_ = -1;
    return fd;
  }

  // Replaces the value of `name` where it stands, else appends the pair.
  // `name` must already be in canonical case.
  void SetHeader(std::string_view name, std::string_view value);

  void Reset();

 private:
  void DropFile();

  bool by_ref_ = false;
  bool by_path_ = false;
  std::string_view ref_;
  std::string owned_;
  int file_fd_ = -1;
  uint64_t file_size_ = 0;
  std::string path_;
  std::string disposition_;
};

}  // namespace http
