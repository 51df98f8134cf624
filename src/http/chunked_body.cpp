// The chunked body reader: a byte-at-a-time state machine for the framing,
// bulk copies for chunk data, and the trailer read like a head.
#include "http/chunked_body.h"

#include <string_view>
#include <utility>

#include "http/header_lines.h"
#include "http/read_failure.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace http {

namespace {

// A chunk size of more digits than this is refused before its value can
// pass 64 bits.
constexpr int kMaxSizeDigits = 15;

base::Error Malformed(std::string text) { return Refusal(ReadFault::Malformed, std::move(text)); }

}  // namespace

Progress ChunkedBody::Feed(const char* data, size_t len, bool eof, size_t& consumed,
                           std::string& body, base::Error& error) {
  size_t i = 0;
  consumed = 0;
  while (i < len && state_ != State::Done) {
    if (base::Error e = Advance(data, len, i, body)) {
      error = std::move(e);
      return Progress::Failed;
    }
  }
  consumed = i;
  if (state_ == State::Done) return Progress::Done;
  if (eof) {
    error = AtEnd();
    return Progress::Failed;
  }
  return Progress::NeedMore;
}

// One step of the framing at data[i]: takes what belongs to the current
// state, moving `i` past it, or fails.
base::Error ChunkedBody::Advance(const char* data, size_t len, size_t& i, std::string& body) {
  char c = data[i];
  switch (state_) {
    case State::Size: return SizeDigit(c, i);
    case State::Extension:
      // Whatever follows the size on its line is of no interest.
      if (c == '\r') state_ = State::SizeLF;
      ++i;
      return {};
    case State::SizeLF: return EndSizeLine(c, i);
    case State::Data: {
      size_t take = len - i < remaining_ ? len - i : size_t(remaining_);
      body.append(data + i, take);
      i += take;
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::DataCR;
      return {};
    }
    case State::DataCR:
    case State::DataLF: return EndData(c, i);
    case State::Trailer: {
      size_t used = 0;
      base::Error error = FeedTrailer(data + i, len - i, used);
      i += used;
      return error;
    }
    case State::Done: break;
  }
  return {};
}

base::Error ChunkedBody::SizeDigit(char c, size_t& i) {
  int h = text::HexDigitValue(c);
  if (h < 0) {
    if (digits_ == 0) return Malformed("empty hex number");
    state_ = State::Extension;  // this byte is looked at again there
    return {};
  }
  if (digits_ == kMaxSizeDigits) return Malformed("too large hex number");
  size_ = size_ * 16 + uint64_t(h);
  ++digits_;
  ++i;
  return {};
}

// The line feed after a chunk size: then its data, or the trailer after the
// last chunk.
base::Error ChunkedBody::EndSizeLine(char c, size_t& i) {
  if (c != '\n') {
    std::string text = "unexpected char ";
    text::AppendQuotedChar(text, char32_t(static_cast<unsigned char>(c)));
    text.append(" at the end of chunk size. Expected ");
    text::AppendQuotedChar(text, U'\n');
    return Malformed(std::move(text));
  }
  ++i;
  if (size_ == 0) {
    state_ = State::Trailer;
    return {};
  }
  if (size_ > kMaxBodySize - total_) return Refusal(ReadFault::BodyTooLarge);
  total_ += size_;
  remaining_ = size_;
  state_ = State::Data;
  return {};
}

// The CR LF after a chunk's data.
base::Error ChunkedBody::EndData(char c, size_t& i) {
  if (c != (state_ == State::DataCR ? '\r' : '\n'))
    return Malformed("cannot find crlf at the end of chunk");
  ++i;
  if (state_ == State::DataCR) {
    state_ = State::DataLF;
  } else {
    state_ = State::Size;
    digits_ = 0;
    size_ = 0;
  }
  return {};
}

// Takes trailer bytes until the empty line that ends the trailer; `used`
// counts those of data[0, len) that belong to it.
base::Error ChunkedBody::FeedTrailer(const char* data, size_t len, size_t& used) {
  std::string_view bytes(data, len);
  size_t before = trailer_.size();
  if (before > 0) {
    trailer_.append(data, len);
    bytes = trailer_;
  }
  size_t end = FindBlockEnd(bytes, 0);
  if (end == std::string_view::npos ? bytes.size() >= kReadBufferSize : end > kReadBufferSize)
    return Refusal(ReadFault::HeadTooLarge);
  if (end == std::string_view::npos) {
    if (before == 0) trailer_.assign(data, len);
    used = len;
    return {};
  }
  std::string problem = ScanFields(bytes.substr(0, end), FieldBlock::Trailer, nullptr);
  if (!problem.empty()) return Malformed(HeadFailureText(problem, bytes));
  used = end - before;
  trailer_.clear();
  state_ = State::Done;
  return {};
}

// The failure of a body that the connection ended before it was complete.
base::Error ChunkedBody::AtEnd() const {
  switch (state_) {
    case State::Size:
      if (digits_ == 0) break;
      [[fallthrough]];
    case State::Extension:
      return Malformed("cannot read '\r' char at the end of chunk size: " +
                       std::string(kEndOfInput));
    case State::SizeLF: {
      std::string text = "cannot read ";
      text::AppendQuotedChar(text, U'\n');
      text.append(" char at the end of chunk size: ").append(kEndOfInput);
      return Malformed(std::move(text));
    }
    case State::Trailer:
      if (!trailer_.empty()) return Malformed(HeadFailureText(kEndOfInput, trailer_));
      break;
    default: break;
  }
  return Malformed(std::string(kUnexpectedEnd));
}

}  // namespace http
