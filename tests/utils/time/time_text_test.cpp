/*
 * Checks the time helpers: timestamp formatting in a file name form and a display form, the signed
 * difference of two unsigned 64-bit times, the Unix time in seconds, and the millisecond sleep.
 */
#include "utils/time/time_text.hpp"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <limits>

namespace orvex {
namespace {

TEST(TimeText, BothFormsZeroPadEveryFieldAndDropFractions) {
  using namespace boost::posix_time;
  using boost::gregorian::date;
  struct Case {
    ptime time;
    const char* fileName;
    const char* display;
  };
  // The first case has 999999 microseconds, so rounding instead of cutting would show second 10
  // rather than 09.
  const Case cases[] = {
      {ptime(date(2024, 3, 5), hours(7) + minutes(8) + seconds(9) + microseconds(999999)), "20240305_070809",
       "2024/03/05 07:08:09"},
      {ptime(date(1999, 12, 31), hours(23) + minutes(59) + seconds(59)), "19991231_235959",
       "1999/12/31 23:59:59"},
      {ptime(date(2026, 1, 1)), "20260101_000000", "2026/01/01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTimestamp(c.time, true), c.fileName);
    EXPECT_EQ(formatTimestamp(c.time, false), c.display);
  }
}

TEST(TimeText, ElapsedWrapsInSixtyFourBits) {
  EXPECT_EQ(elapsed(100, 250), 150);
  EXPECT_EQ(elapsed(250, 100), -150);
  // The subtraction is end minus start modulo 2^64: 1 - (2^64 - 1) gives 2. In the next line the
  // difference 2^64 - 1 reads as -1 when signed.
  EXPECT_EQ(elapsed(std::numeric_limits<uint64_t>::max(), 1), 2);
  EXPECT_EQ(elapsed(0, std::numeric_limits<uint64_t>::max()), -1);
}

// Against the same clock: time() reads a coarser one, which can still be in
// the last second for a few milliseconds after the wall clock passed it.
TEST(TimeText, UnixTimeSecondsFollowsTheWallClock) {
  const auto seconds = [] {
    return static_cast<int64_t>(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  const int64_t before = seconds();
  const int64_t now = unixTimeSeconds();
  // Readings on both sides bracket the call, so the test also holds when the second changes in
  // between.
  const int64_t after = seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(TimeText, SleepMsSleepsOnlyForPositiveValues) {
  const auto start = std::chrono::steady_clock::now();
  sleepMs(0);
  sleepMs(-5);
  // The smallest value would become a huge wait if it were negated or taken as unsigned.
  sleepMs(std::numeric_limits<int64_t>::min());
  sleepMs(3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}

}  // namespace
}  // namespace orvex
