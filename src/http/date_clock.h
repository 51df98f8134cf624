// The Date value shared by all answers: IMF-fixdate in UTC, computed at the
// first answer and refreshed about once a second on the ticker thread.
#pragma once

#include <string_view>

namespace http {

struct DateText {
  char bytes[32];
  std::string_view view() const { return std::string_view(bytes, 29); }
};

// A copy of the current Date value ("Sun, 06 Nov 1994 08:49:37 GMT"). Readers
// never see a torn value and never take a lock.
DateText CurrentDate();

// The IMF-fixdate of a time, for tests.
DateText FormatDate(long long unix_seconds);

}  // namespace http
