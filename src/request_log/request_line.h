// The request log line: "${time} | ${status} | ${latency} | ${ip} |
// ${method} | ${path} | ${error}\n", with its colour codes always in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace request_log {

struct RequestLine {
  std::string_view time;  // "HH:MM:SS"
  int status = 200;
  int64_t latency_ns = 0;
  std::string_view ip;
  std::string_view method;
  std::string_view path;
  const std::string* error = nullptr;  // none: "-"
};

// Appends the line. It only appends, so a warm buffer never allocates.
void AppendRequestLine(std::string& out, const RequestLine& line);

}  // namespace request_log
