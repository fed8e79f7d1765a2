/*
 * Checks how a PWA record is decoded from the raw bytes of an event. A stored record is compared
 * field by field, then through selectSignal(), which gives the header fields as doubles by index.
 * Handmade areas test the limit on the number of bins.
 */
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"

#include "../GoldenFiles.hpp"
#include "oxAPI.h"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace orvex {
namespace {

// The constructor gets a pointer without a length, so the bytes are placed in a zeroed area of
// full event size. They must not be longer than that.
std::vector<uint8_t> pwaArea(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
  std::memcpy(area.data(), bytes.data(), bytes.size());
  return area;
}

TEST(PwaWave, GoldenRecord) {
  const auto& record = golden::signalRecord("pwa");
  EXPECT_EQ(record.valueType, CorePwaWave::kValueType);
  const std::vector<uint8_t> area = pwaArea(record.bytes);
  const CorePwaWave w(area.data());
  EXPECT_EQ(w.timestamp, 123456789u);
  EXPECT_EQ(w.sampleCount, 1000u);
  EXPECT_EQ(w.inputSelect, 2u);
  EXPECT_EQ(w.oscSelect, 1u);
  EXPECT_EQ(w.harmonic, 3u);
  EXPECT_EQ(w.frequency, 1.5e6);
  EXPECT_EQ(w.type, 1);
  EXPECT_EQ(w.mode, 2);
  EXPECT_EQ(w.overflow, 1);
  EXPECT_EQ(w.commensurable, 1);
  ASSERT_EQ(w.bins.size(), 2u);
  EXPECT_EQ(w.bins[1].binPhase, 3.0);
  EXPECT_EQ(w.bins[1].x, -0.25);
  EXPECT_EQ(w.bins[1].y, 0.75);
  EXPECT_EQ(w.bins[1].countBin, 0xFFFFFFFFu);
  EXPECT_TRUE(std::isnan(w.bins[0].binExtra0) && std::isnan(w.bins[0].binExtra1));
  // The index order is not that of the checks above: frequency is index 2, before the input and
  // oscillator selection.
  const double expected[] = {123456789, 1000, 1.5e6, 2, 1, 3, 1, 2, 1, 1};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(w.selectSignal(i), expected[i]) << i;
}

TEST(PwaWave, DefaultsAndIllegalIndex) {
  const CorePwaWave w;
  // Index 5 is the harmonic, which starts at 1.
  EXPECT_EQ(w.selectSignal(5), 1.0);
  EXPECT_TRUE(w.bins.empty());
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { w.selectSignal(10); }),
              testing::Threw<OXAPIException>("Illegal signal index."));
}

// The count is at byte 28, bins start at byte 48 and take 32 bytes, with countBin at 24 inside a
// bin. The last bin that fits has index 131069, so 131070 passes silently and 131071 is cut with a
// message.
TEST(PwaWave, BinCountIsBoundByTheEvent) {
  testing::CapturedLog logs;
  for (const uint32_t count : {uint32_t{0}, uint32_t{131070}, uint32_t{131071}, uint32_t{0xFFFFFFFF}}) {
    logs.clear();
    std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
    std::memcpy(area.data() + 28, &count, 4);
    const uint32_t lastCount = 77;
    std::memcpy(area.data() + 48 + 131069 * 32 + 24, &lastCount, 4);
    const CorePwaWave w(area.data());
    EXPECT_EQ(w.bins.size(), std::min<uint32_t>(count, 131070)) << count;
    if (count > 131070) {
      EXPECT_TRUE(logs.contains("Bad bin count " + std::to_string(count) +
                                " in PWA event, truncating to the max event size."));
      // The marker in the last bin shows that truncation keeps that bin's data.
      EXPECT_EQ(w.bins.back().countBin, lastCount);
    } else {
      EXPECT_TRUE(logs.messages().empty()) << count;
    }
  }
}

}  // namespace
}  // namespace orvex
