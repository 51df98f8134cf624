// The answers of one connection that wait to be written, in order: header
// blocks and small bodies packed into one buffer, larger bodies by reference
// or handed over, and bodies that are read from an open file as the socket
// takes them. Knows no socket: the connection's driver gathers the bytes
// (Gather) or the file piece (FrontFile) and reports what was written.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/file_send.h"

namespace http {

class Response;

class OutputQueue {
 public:
  // Answers of a pipelined batch are kept together up to this much before a
  // flush is forced, so deep pipelines cannot grow the output without bound.
  static constexpr size_t kFlushThreshold = 64 * 1024;

  OutputQueue();
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Lays one answer behind those queued: its header block (with `date`),
  // then its body unless the response skips it. The response keeps its
  // header data; an owned body or an open file is taken from it.
  void Append(Response& r, std::string_view date);
  // Bytes that go out as they are (the interim 100 Continue).
  void AppendRaw(std::string_view bytes);

  // Bytes not yet written.
  uint64_t pending() const { return pending_; }
  bool empty() const { return pending_ == 0; }

  // Fills up to `max` iovecs with the bytes in memory at the front, stopping
  // before a file body; returns how many were filled (0 when a file is first).
  size_t Gather(iovec* iov, size_t max) const;
  // When a file body is first: its descriptor, the offset to send from and
  // the bytes of it still to send. False otherwise.
  bool FrontFile(int& fd, uint64_t& offset, uint64_t& len) const;
  // How that file body goes out; valid while FrontFile() is true.
  FileRoute& FrontFileRoute() { return segments_[first_].route; }
  // `n` bytes at the front have been written.
  void Consume(uint64_t n);

  // Drops everything queued (closing any open file) and keeps the capacity.
  void Clear();
  // Shrinks a buffer that a deep pipeline grew, before the queue is pooled.
  void Trim();

 private:
  struct Segment {
    enum class Kind : uint8_t { Buf, Ref, Owned, File } kind;
    int fd;           // File
    const char* ref;  // Ref
    uint64_t off;     // Buf: offset into buf_; Owned: index into owned_; File: start offset
    uint64_t len;
    FileRoute route = FileRoute::Untried;  // File
  };
  void Push(Segment s);

  std::string buf_;
  std::vector<Segment> segments_;
  std::vector<std::string> owned_;
  size_t first_ = 0;         // first segment not yet fully written
  uint64_t first_done_ = 0;  // bytes of it already written
  uint64_t pending_ = 0;
};

}  // namespace http
