// The cached local time of day, "HH:MM:SS", that request log lines show:
// formatted twice a second on the ticker thread, never per request.
#pragma once

#include <string_view>

namespace request_log {

constexpr size_t kTimeOfDaySize = 8;

// Formats the time now and hands its refresh to the ticker, once per process.
void StartTimeOfDay();

// Copies the current text into `out` without a lock; the text is replaced
// whole, so a reader never sees a mix of two values.
std::string_view ReadTimeOfDay(char (&out)[kTimeOfDaySize]);

}  // namespace request_log
