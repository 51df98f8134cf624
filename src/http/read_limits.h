// The limits within which a request is read, and the outcome of one step of
// reading: complete, in need of more bytes, or failed.
#pragma once

#include <cstddef>

namespace http {

constexpr size_t kReadBufferSize = 4096;  // also the request head limit
constexpr size_t kMaxBodySize = 4194304;  // 4 MiB

enum class Progress { Done, NeedMore, Failed };

}  // namespace http
