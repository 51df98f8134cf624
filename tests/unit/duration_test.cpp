// The latency field's duration text and its right-alignment in characters.
#include "request_log/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Each row gives a nanosecond count, its expected text, and the padding that right-aligns that
// text in 13 characters. The micro sign counts as one character, though UTF-8 stores it in two
// bytes: "1µs" is 3 characters, so 13 − 3 leaves 10 spaces.
TEST(Duration, TextAndField) {
  struct Row {
    int64_t ns;
    std::string text;
    size_t spaces;  // before the text in a 13-character field
  };
  // Rows cover each unit's edges, fractions kept to the nanosecond with trailing zeros dropped,
  // and both int64 extremes, whose texts exceed 13 characters, so spaces is 0 and the whole text
  // is still appended.
  const Row rows[] = {
      {0, "0s", 11},
      {1, "1ns", 10},
      {850, "850ns", 8},
      {999, "999ns", 8},
      {1'000, "1µs", 10},
      {1'001, "1.001µs", 6},
      {1'500, "1.5µs", 8},
      {48'125, "48.125µs", 5},
      {999'999, "999.999µs", 4},
      {1'000'000, "1ms", 10},
      {1'000'001, "1.000001ms", 3},
      {1'234'567, "1.234567ms", 3},
      {999'999'999, "999.999999ms", 1},
      {1'000'000'000, "1s", 11},
      {1'500'000'000, "1.5s", 9},
      {1'000'000'001, "1.000000001s", 1},
      {59'999'999'999, "59.999999999s", 0},
      {60'000'000'000, "1m0s", 9},
      {61'250'000'000, "1m1.25s", 6},
      {3'600'000'000'000, "1h0m0s", 7},
      {3'723'000'000'001, "1h2m3.000000001s", 0},
      {90'061'000'000'000, "25h1m1s", 6},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s", 0},
      {-1'500, "-1.5µs", 7},
      {-61'250'000'000, "-1m1.25s", 5},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(request_log::DurationText(r.ns), r.text) << r.ns;
    // The leading "|" shows that AppendDurationField appends after what the string already holds
    // instead of replacing it.
    std::string field = "|";
    request_log::AppendDurationField(field, r.ns, 13);
    EXPECT_EQ(field, "|" + std::string(r.spaces, ' ') + r.text) << r.ns;
  }
}

}  // namespace
