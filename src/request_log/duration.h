// The duration text of the request log's latency field: "850ns", "48.125µs",
// "1.234567ms", "1m1.25s", exact digits, trailing zeros dropped.
#pragma once

#include <cstdint>
#include <string>

namespace request_log {

// Appends the duration text of `ns` nanoseconds.
void AppendDuration(std::string& out, int64_t ns);
std::string DurationText(int64_t ns);

// Appends the duration text right-aligned in `width` characters (the micro
// sign counts as one); a longer text is written whole.
void AppendDurationField(std::string& out, int64_t ns, size_t width);

}  // namespace request_log
