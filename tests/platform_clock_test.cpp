#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace {

int64_t steady_microseconds() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

// The standard steady clock reads the same monotonic clock, so clock_now must
// fall between two of its readings once cut to whole milliseconds.
TEST(Clock, NowIsTheMonotonicClockInWholeMilliseconds) {
  int64_t before = steady_microseconds() / 1000 * 1000;
  ClockTime now = clock_now();
  int64_t after = steady_microseconds();
  EXPECT_GE(now.microseconds, 0);
  EXPECT_LT(now.microseconds, 1000000);
  EXPECT_EQ(now.microseconds % 1000, 0);
  int64_t total = static_cast<int64_t>(now.seconds) * 1000000 + now.microseconds;
  EXPECT_GE(total, before);
  EXPECT_LE(total, after);
}

}  // namespace
