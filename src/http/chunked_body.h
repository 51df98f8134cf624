// Reading a chunked request body: chunk sizes in hexadecimal, their data,
// the closing chunk and its trailer. Bytes go in as they arrive, split
// anywhere; the state between calls is kept here, so every byte handed in
// is used unless the body ends or fails within them.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "http/read_limits.h"

namespace http {

class ChunkedBody {
 public:
  // Consumes data[0, len), appending chunk data to `body`. On Done the body
  // and its trailer are complete and `consumed` counts the bytes they took;
  // on NeedMore all `len` bytes were taken. `eof`: nothing follows `data`.
  // On Failed, `error` is the refusal.
  Progress Feed(const char* data, size_t len, bool eof, size_t& consumed, std::string& body,
                base::Error& error);

 private:
  enum class State { Size, Extension, SizeLF, Data, DataCR, DataLF, Trailer, Done };
  base::Error Advance(const char* data, size_t len, size_t& i, std::string& body);
  base::Error SizeDigit(char c, size_t& i);
  base::Error EndSizeLine(char c, size_t& i);
  base::Error EndData(char c, size_t& i);
  base::Error FeedTrailer(const char* data, size_t len, size_t& used);
  base::Error AtEnd() const;

  State state_ = State::Size;
  int digits_ = 0;          // hexadecimal digits of the size so far
  uint64_t size_ = 0;       // the chunk size being read
  uint64_t remaining_ = 0;  // data bytes of the current chunk still to come
  uint64_t total_ = 0;      // data bytes of all chunks announced so far
  std::string trailer_;     // a trailer split across reads
};

}  // namespace http
