/*
 * Feeds scope records to the wave constructor, which parses a header chosen by value type and then
 * either copies the samples or points into the caller's buffer. The constructor receives no buffer
 * length and limits sample counts by the maximum event size, so the tests hand it a full-size
 * event area even for tiny records. Some areas come from stored reference records, others are
 * built by writing header bytes at fixed offsets. Beyond parsing, the tests cover truncation with
 * its log messages, the tick calculation, and how header copies treat sample storage.
 */
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"

#include "../GoldenFiles.hpp"
#include "oxAPI.h"
#include "support/captured_log.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace orvex {
namespace {

// A whole event value area with `bytes` at its start.
std::vector<uint8_t> eventArea(const std::vector<uint8_t>& bytes) {
  // The rest of the area is zero, so fields beyond a short record read as 0. The bytes must fit
  // into OX_EVENT_DATA_SIZE, as the copy does not check it.
  std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
  std::memcpy(area.data(), bytes.data(), bytes.size());
  return area;
}

// Copies the value's bytes, so the offset need not be aligned for T. The type of the argument
// decides how many bytes are written; the caller keeps offset plus size inside the area.
template <class T>
void put(std::vector<uint8_t>& area, std::size_t at, T value) {
  std::memcpy(area.data() + at, &value, sizeof value);
}

CoreScopeWave readGolden(const std::string& name, bool owns, double timeBase = 0) {
  const auto& record = golden::signalRecord(name);
  static std::vector<uint8_t> area;  // outlives viewing waves of one test
  // A wave that does not own its samples points into this buffer. The next call replaces the
  // buffer, so such a wave must not be used after another record has been read.
  area = eventArea(record.bytes);
  return CoreScopeWave(record.valueType, area.data(), owns, timeBase);
}

// Gives each test its own log capture, so that a test can also require that nothing was logged.
class ScopeWaveTest : public ::testing::Test {
 protected:
  testing::CapturedLog logs_;
};

TEST_F(ScopeWaveTest, SingleChannelRecord) {
  const CoreScopeWave w = readGolden("scope_v1", true);
  EXPECT_EQ(w.dt, 1e-6);
  EXPECT_EQ(w.channelInput[0], 3);
  EXPECT_EQ(w.triggerInput, 5);
  EXPECT_EQ(w.channelBWLimit[0], 0xFF);
  EXPECT_EQ(w.flags, 1) << "bandwidth word 0xFFFF";
  EXPECT_EQ(w.enabledChannelCount, 1u);
  EXPECT_EQ(w.channelEnable[0], 1);
  // The single channel form gives channel 0 an offset of 0, while the other offset checked and the
  // scaling stay NaN, meaning not known.
  EXPECT_EQ(w.channelOffset[0], 0.0);
  EXPECT_TRUE(std::isnan(w.channelOffset[1]));
  EXPECT_TRUE(std::isnan(w.channelScaling[0]));
  EXPECT_EQ(w.blockMarker, 1);
  EXPECT_EQ(w.totalSegments, 1u);
  EXPECT_EQ(w.timestamp, 0u);
  EXPECT_EQ(w.sampleCount, 4u);
  EXPECT_EQ(w.totalSamples, 4u);
  EXPECT_EQ(std::vector<int16_t>(w.samplesInt16.begin(), w.samplesInt16.end()),
            (std::vector<int16_t>{1, -2, 32767, -32768}));
}

TEST_F(ScopeWaveTest, TwoChannelFloatRecord) {
  // Passing dt / 16 as the time base makes one sample last 16 ticks. With two samples per channel
  // the start lies 32 ticks before the timestamp, at 999968.
  const double dt = 2.5e-7;
  CoreScopeWave w = readGolden("scope_v2", true, dt / 16);
  EXPECT_EQ(w.timestamp, 1000000u);
  EXPECT_EQ(w.triggerTimestamp, 999000u);
  EXPECT_EQ(w.ticksPerSample(), 16);
  EXPECT_EQ(w.startTimestamp, 1000000u - 16 * 2);
  EXPECT_EQ(w.enabledChannelCount, 2u);
  EXPECT_EQ(w.channelInput[3], 3);
  EXPECT_EQ(w.triggerEnable, 1);
  EXPECT_EQ(w.triggerInput, 7);
  EXPECT_EQ(w.channelBWLimit[3], 1);
  EXPECT_EQ(w.channelMath[2], 2);
  EXPECT_EQ(w.channelScaling[3], 4.0f);
  EXPECT_EQ(w.sequenceNumber, 11u);
  EXPECT_EQ(w.segmentNumber, 2u);
  EXPECT_EQ(w.blockNumber, 3u);
  EXPECT_EQ(w.totalSegments, 0u);
  EXPECT_EQ(w.segmentLength(), w.totalSamples) << "no segment count: all samples";
  EXPECT_EQ(w.channelOffset[2], 0.0);
  EXPECT_EQ(w.sampleFormatCode(), 2);
  // Four samples over two channels make two per channel. Because the channels are stored one after
  // the other, a channel's samples are adjacent and can be indexed directly from its pointer.
  EXPECT_TRUE(w.isChannelContiguous());
  EXPECT_EQ(w.samplesPerChannel(), 2u);
  ASSERT_EQ(w.samplesFloat.size(), 4u);
  EXPECT_EQ(w.channelFloatData(2)[0], 1.0f);
  EXPECT_EQ(w.channelFloatData(2)[1], -1.0f);
  // The owned float buffer is expected to start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.samplesFloat.data()) % 16, 0u);
  EXPECT_TRUE(logs_.messages().empty());
}

TEST_F(ScopeWaveTest, SegmentedInt32RecordViewedInPlace) {
  const CoreScopeWave w = readGolden("scope_v3", false, 1e-6);
  EXPECT_EQ(w.channelOffset[0], 0.125);
  EXPECT_EQ(w.channelOffset[3], 3.0);
  EXPECT_EQ(w.totalSegments, 4u);
  EXPECT_TRUE(w.usesTotalSamples());
  // The 8 samples of a channel are split over 4 segments, which gives a segment length of 2.
  EXPECT_EQ(w.samplesPerChannel(), 8u);
  EXPECT_EQ(w.segmentLength(), 2u);
  // Without ownership nothing is copied: the vector stays empty and the samples are reached
  // through the view pointer into the event area.
  EXPECT_TRUE(w.samplesInt32.empty());
  ASSERT_NE(w.viewInt32, nullptr);
  EXPECT_EQ(w.viewInt32[0], 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
  // formed by negating it.
  EXPECT_EQ(w.viewInt32[1], -2147483647 - 1);
  EXPECT_EQ(w.viewInt32[2], 5);
}

TEST_F(ScopeWaveTest, SampleCountsAreBoundByTheEvent) {
  struct Case {
    uint32_t valueType;
    uint8_t format;
    uint8_t channels;
    uint32_t count;
    std::size_t expected;
    const char* message;  // nullptr: silent
  };
  // For value type 4 the count is the total; for 35 and 36 it is per channel, so 600000 on two
  // channels means 1200000 samples. Those take 2400000 bytes as 16-bit values and fit, but 4800000
  // bytes as 32-bit values and are cut to 1048554. Value type 36 holds 72 fewer 32-bit samples
  // than 35, which puts its data 288 bytes later.
  const Case cases[] = {
      {4, 0, 1, 2097141, 2097140,
       "Bad sample count 2097141 in scope event (v1), truncating to the max event size."},
      {4, 0, 1, 2097140, 2097140, nullptr},
      {35, 1, 2, 600000, 1048554,
       "Bad sample count 1200000 in scope event, truncating to the max event size."},
      {35, 0, 2, 600000, 1200000, nullptr},
      // The samples of value type 36 start behind the longer header.
      {36, 1, 1, 1048554, 1048482,
       "Bad sample count 1048554 in scope event, truncating to the max event size."},
      {36, 0, 0, 5, 5, nullptr},  // no channel enabled: read as one
  };
  for (const Case& c : cases) {
    // Messages of the previous case would otherwise satisfy or spoil the checks of this one.
    logs_.clear();
    std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
    if (c.valueType == 4) {
      put(area, 20, c.count);
    } else {
      // The enable bytes start at offset 24, the sample format is at 83 and the count at 84. With
      // zero channels no enable byte is set, and the wave must still report at least one channel.
      for (uint8_t ch = 0; ch < c.channels; ++ch) area[24 + ch] = 1;
      area[83] = c.format;
      put(area, 84, c.count);
    }
    // The last sample that fits is the last bytes of the area.
    area[OX_EVENT_DATA_SIZE - 1] = 0x7F;
    const CoreScopeWave w(c.valueType, area.data(), true, 1e-6);
    const std::size_t taken = c.format == 1 ? w.samplesInt32.size() : w.samplesInt16.size();
    EXPECT_EQ(taken, c.expected) << c.valueType << "/" << c.count;
    EXPECT_GE(w.enabledChannelCount, 1u);
    if (c.message != nullptr) {
      EXPECT_TRUE(logs_.contains(c.message)) << c.message;
      if (c.format == 1) {
        // The last byte of the area is the high byte of a little-endian sample, so 0x7F000000
        // shows that the truncated data ends exactly at the end of the area.
        EXPECT_EQ(w.samplesInt32.back(), 0x7F000000);
      }
    } else {
      EXPECT_TRUE(logs_.messages().empty()) << c.valueType << "/" << c.count;
    }
  }
}

TEST_F(ScopeWaveTest, UnknownSampleFormatKeepsTheHeaderOnly) {
  // Formats 0, 1 and 2 are the 16-bit, 32-bit and float samples; 3 is the first value above them.
  // Both messages must appear, no sample is stored, and the count from the header remains 10.
  for (const uint8_t format : {uint8_t{3}, uint8_t{7}}) {
    logs_.clear();
    std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
    area[24] = 1;
    area[83] = format;
    put<uint32_t>(area, 84, 10);
    const CoreScopeWave w(35, area.data(), true, 1e-6);
    const std::string n = std::to_string(format);
    EXPECT_TRUE(logs_.contains("Unknown sample format " + n + ", assuming Int16 = 0.")) << n;
    EXPECT_TRUE(logs_.contains("Unknown sampleFormat " + n + ", data was not processed.")) << n;
    EXPECT_TRUE(w.samplesInt16.empty() && w.samplesInt32.empty() && w.samplesFloat.empty());
    EXPECT_EQ(w.sampleCount, 10u);
  }
}

TEST(ScopeWave, TicksPerSampleOfUnusableDoubles) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The result is dt / timeBase cut towards zero, so -7.9 becomes -7. NaN gives 0, and quotients
  // outside the 64-bit range, such as 1e39 or a division by zero, go to the nearest limit.
  // Converting such a double to an integer directly would be undefined behaviour.
  const struct {
    double dt, timeBase;
    int64_t expected;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 1e-9, 0}, {1.0, 0.0, std::numeric_limits<int64_t>::max()},
      {-1.0, 0.0, std::numeric_limits<int64_t>::min()},    {1e30, 1e-9, std::numeric_limits<int64_t>::max()},
      {inf, 1.0, std::numeric_limits<int64_t>::max()},     {-7.9e-9, 1e-9, -7},
  };
  for (const auto& c : cases) {
    CoreScopeWave w(c.timeBase);
    w.dt = c.dt;
    EXPECT_EQ(w.ticksPerSample(), c.expected) << c.dt << "/" << c.timeBase;
  }
}

TEST(ScopeWave, HeaderAssignmentKeepsTheStorage) {
  std::vector<uint8_t> area(OX_EVENT_DATA_SIZE, 0);
  area[24] = 1;
  area[83] = 2;
  put<uint32_t>(area, 84, 1000);
  CoreScopeWave big(35, area.data(), true, 1e-6);
  const std::size_t capacity = big.samplesFloat.capacity();
  const std::size_t memory = big.memorySize();
  // One channel of 1000 floats needs 4000 bytes on top of the object itself.
  EXPECT_GE(memory, sizeof(CoreScopeWave) + 4000);

  put<uint32_t>(area, 84, 10);
  const CoreScopeWave small(35, area.data(), false, 1e-6);
  // Takes over the header and drops the samples, but keeps the allocated capacity for reuse. The
  // source views the event area, and that pointer must not come along, as the target could outlive
  // the area.
  big.assignHeader(small);
  EXPECT_EQ(big.sampleCount, 10u);
  EXPECT_TRUE(big.samplesFloat.empty());
  EXPECT_EQ(big.samplesFloat.capacity(), capacity);
  EXPECT_EQ(big.viewFloat, nullptr);
  EXPECT_EQ(big.memorySize(), memory);

  // The copy carries the header and time base but allocates no sample storage.
  const CoreScopeWave header = CoreScopeWave::copyHeader(big);
  EXPECT_EQ(header.sampleCount, 10u);
  EXPECT_EQ(header.timeBase, 1e-6);
  EXPECT_EQ(header.samplesFloat.capacity(), 0u);
  EXPECT_THROW(CoreScopeWave(5, area.data(), true), OXTypeMismatchException);
}

}  // namespace
}  // namespace orvex
