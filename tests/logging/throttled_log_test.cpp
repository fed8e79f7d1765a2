/*
 * Checks how repeated texts are held back, first on LogThrottle with times passed in by the test,
 * so nothing has to sleep, and then on ThrottledLog with real logging in a child process. Windows
 * are given in seconds and times in nanoseconds.
 */
#include "logging/throttled_log.hpp"

#include "log_files.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace orvex::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int64_t kSecond = 1000000000;

// The seconds (from a start well away from zero) at which a text offered at
// the given times is let through.
std::vector<int> emittedAt(LogThrottle& throttle, const std::string& text, uint64_t window,
                           const std::vector<int64_t>& offeredNs) {
  // The division drops fractions, so an emission at five seconds and one nanosecond is listed as
  // 5.
  std::vector<int> emitted;
  const int64_t start = 1000 * kSecond;
  for (int64_t at : offeredNs) {
    if (throttle.shouldEmit(text, window, start + at)) emitted.push_back(static_cast<int>(at / kSecond));
  }
  return emitted;
}

TEST(LogThrottle, WindowRunsFromTheLastEmission) {
  struct Case {
    const char* name;
    std::vector<int64_t> offeredNs;
    std::vector<int> emitted;
  };
  std::vector<int64_t> everySecond;
  for (int s = 0; s < 20; ++s) everySecond.push_back(s * kSecond);
  // A text is let through only when more than the window has passed since its last emission;
  // suppressed offers do not extend the wait. With a window of 5 and an offer each second, the one
  // at 5 is still held back and the one at 6 passes, then 12 and 18.
  const Case cases[] = {
      {"twice within the window, again after it", {0, 4 * kSecond, 6 * kSecond}, {0, 6}},
      {"exactly the window still suppresses", {0, 5 * kSecond, 5 * kSecond + 1}, {0, 5}},
      {"every second for 20 seconds", everySecond, {0, 6, 12, 18}},
  };
  for (const auto& c : cases) {
    LogThrottle throttle;
    std::vector<int> expected = c.emitted;
    EXPECT_EQ(emittedAt(throttle, "lost samples", 5, c.offeredNs), expected) << c.name;
  }
}

TEST(LogThrottle, TextsAndWindowsAreIndependent) {
  LogThrottle throttle;
  EXPECT_TRUE(throttle.shouldEmit("frame 1 malformed", 5, 0));
  EXPECT_TRUE(throttle.shouldEmit("frame 2 malformed", 5, 0));
  EXPECT_FALSE(throttle.shouldEmit("frame 1 malformed", 5, kSecond));
  // A huge window means "once", not a wrapped-around short one.
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  EXPECT_TRUE(throttle.shouldEmit("once", huge, 0));
  EXPECT_FALSE(throttle.shouldEmit("once", huge, 1000000 * kSecond));
  // Pruning forgets texts whose own window has passed, and only those.
  throttle.prune(10 * kSecond);
  // Offered with a window of 60, this text would be held back at second 10 if its emission at 0
  // were still known. It passes because its old window of 5 had run out when the pruning took
  // place.
  EXPECT_TRUE(throttle.shouldEmit("frame 1 malformed", 60, 10 * kSecond));
  EXPECT_FALSE(throttle.shouldEmit("once", huge, 10 * kSecond));
}

TEST(ThrottledLog, TextLetThroughWhileLoggingIsOffStillSuppressesItLater) {
  orvex::testing::TempDir dir;
  const auto child = orvex::testing::runInChild([&] {
    // Nothing is written yet, but the throttle notes the text.
    ThrottledLog(Severity::warning, 5) << "repeated " << 1;
    if (!initLogging("t", dir.str())) return 1;
    ThrottledLog(Severity::warning, 5) << "repeated " << 1;
    ThrottledLog(Severity::warning, 5) << "repeated " << 2;
    ThrottledLog(Severity::warning, 5) << "repeated " << 2;
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.output;
  const auto lines = test::logLines(dir.path(), "t");
  // "repeated 1" is still held back by the offer made before the start, and the second "repeated
  // 2" by the first, so one line is left.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[warning] repeated 2"));
}

}  // namespace
}  // namespace orvex::logging
