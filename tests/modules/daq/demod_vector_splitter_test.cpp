#include "modules/daq/demod_vector_splitter.hpp"

#include "api/common/event_record.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "support/scripted_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::daq {
namespace {

using testing::Script;
using testing::ScriptedConnection;

// 0.25 ns per tick and a fastest demodulator rate of 62.5 MHz: one step of
// the vector is 64 ticks.
constexpr double kTimeBase = 0.25e-9;
constexpr double kMaxDemodRate = 62.5e6;
constexpr uint64_t kTicksPerStep = 64;

struct VectorSpec {
  uint64_t samples;
  uint64_t firstTimestamp = 1000;
  uint32_t step = 2;
  double scale = 0.5;
  // Bytes of payload per block, so that transfers span several events.
  std::size_t blockBytes = 1 << 20;
  bool failed = false;
};

// In-phase i, quadrature -2i for sample i.
std::vector<uint8_t> transferBytes(const VectorSpec& spec) {
  std::vector<uint8_t> bytes(48, 0);
  std::memcpy(bytes.data(), &spec.firstTimestamp, 8);
  std::memcpy(bytes.data() + 8, &spec.step, 4);
  std::memcpy(bytes.data() + 32, &spec.scale, 8);
  for (uint64_t i = 0; i < spec.samples; ++i) {
    const int64_t pair[2] = {static_cast<int64_t>(i), -2 * static_cast<int64_t>(i)};
    const auto* p = reinterpret_cast<const uint8_t*>(pair);
    bytes.insert(bytes.end(), p, p + sizeof pair);
  }
  return bytes;
}

// Hands the blocks of one transfer, in order, to `feed` in `event`.
void sendVector(OXEvent& event, const std::string& path, const VectorSpec& spec,
                const std::function<void(OXEvent&)>& feed) {
  const std::vector<uint8_t> bytes = transferBytes(spec);
  const uint64_t totalWords = bytes.size() / 4;
  const std::size_t blockWords = spec.blockBytes / 4;
  uint32_t block = 0;
  for (uint64_t offset = 0; offset < totalWords || block == 0; offset += blockWords, ++block) {
    const uint64_t words = std::min<uint64_t>(blockWords, totalWords - offset);
    VectorBlockHeader header;
    header.timestamp = 7;
    header.sequenceNumber = 3;
    header.blockNumber = block;
    header.totalElements = totalWords;
    header.blockOffset = offset;
    header.blockElements = static_cast<uint32_t>(words);
    header.elementType = OX_VECTOR_ELEMENT_UINT32;
    header.extraHeaderInfo = 12u | (1u << 16);
    header.flags = offset + words >= totalWords ? kVectorBlockLast : 0;
    if (spec.failed) header.flags = kVectorBlockFailed;
    event.valueType = OX_VALUE_TYPE_TRQ_DEMOD_VECTOR;
    event.count = 1;
    setEventPathUpper(event, path);
    writeVectorBlockHeader(event.data, header);
    std::memcpy(vectorBlockElements(event.data), bytes.data() + offset * 4, words * 4);
    feed(event);
    if (spec.failed) return;
  }
}

OXDemodSample sampleAt(const OXEvent& event, std::size_t index) {
  OXDemodSample s;
  std::memcpy(&s, event.data + index * sizeof s, sizeof s);
  return s;
}

struct SplitterFixture : ::testing::Test {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ClientSession session{"localhost", 8004, std::make_unique<ScriptedConnection>(script), OX_API_LEVEL_6};
  DemodVectorSplitters splitters{session};
  std::unique_ptr<OXEvent> event = std::make_unique<OXEvent>();

  SplitterFixture() {
    script->doubles["/dev1/system/properties/timebase"] = kTimeBase;
    script->doubles["/dev1/system/properties/maxdemodrate"] = kMaxDemodRate;
    session.connect();
  }

  // Feeds a whole vector; true when the last block left a chunk behind.
  bool feedVector(const std::string& path, const VectorSpec& spec) {
    bool delivered = false;
    sendVector(*event, path, spec, [&](OXEvent& e) {
      splitters.feed(e);
      delivered = splitters.next(e);
    });
    return delivered;
  }

  std::string eventPath() const { return eventPathString(*event); }
};

TEST_F(SplitterFixture, VectorLeavesInChunksWithConsecutiveTimestamps) {
  struct Case {
    uint64_t samples;
    std::vector<uint32_t> chunks;
  };
  const Case cases[] = {
      {150000, {65536, 65536, 18928}},
      {65536, {65536}},
      {65537, {65536, 1}},
      {0, {0}},
  };
  for (const auto& c : cases) {
    DemodVectorSplitters fresh(session);
    VectorSpec spec{c.samples};
    std::vector<uint32_t> chunks;
    uint64_t index = 0;
    bool delivered = false;
    sendVector(*event, "/dev1/demods/0/sample.vector", spec, [&](OXEvent& e) {
      fresh.feed(e);
      delivered = fresh.next(e);
    });
    ASSERT_TRUE(delivered) << c.samples;
    do {
      ASSERT_EQ(event->valueType, uint32_t{OX_VALUE_TYPE_DEMOD_SAMPLE});
      EXPECT_EQ(eventPath(), "/DEV1/DEMODS/0/SAMPLE.VECTOR");
      chunks.push_back(event->count);
      for (uint32_t k = 0; k < event->count; k += std::max<uint32_t>(1, event->count / 7)) {
        const OXDemodSample s = sampleAt(*event, k);
        const uint64_t i = index + k;
        EXPECT_EQ(s.timeStamp, spec.firstTimestamp + i * spec.step * kTicksPerStep) << i;
        EXPECT_EQ(s.x, 0.5 * static_cast<double>(i));
        EXPECT_EQ(s.y, -1.0 * static_cast<double>(i));
        EXPECT_TRUE(std::isnan(s.frequency) && std::isnan(s.phase) && std::isnan(s.auxIn0) &&
                    std::isnan(s.auxIn1));
        EXPECT_EQ(s.dioBits, 0U);
        EXPECT_EQ(s.triggerBits, 0U);
      }
      if (event->count > 0) {
        const uint64_t lastIndex = index + event->count - 1;
        EXPECT_EQ(sampleAt(*event, event->count - 1).timeStamp,
                  spec.firstTimestamp + lastIndex * spec.step * kTicksPerStep);
      }
      index += event->count;
    } while (fresh.next(*event));
    EXPECT_EQ(chunks, c.chunks) << c.samples;
    EXPECT_EQ(index, c.samples);
  }
}

TEST_F(SplitterFixture, OtherEventsPassUntouchedButGetASplitter) {
  event->valueType = OX_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = 1;
  setEventPathUpper(*event, "/dev1/demods/0/sample");
  event->data[0] = 0xAB;
  splitters.feed(*event);
  EXPECT_FALSE(splitters.next(*event));
  EXPECT_FALSE(DemodVectorSplitters::dropVectorEvent(*event));
  EXPECT_EQ(event->valueType, uint32_t{OX_VALUE_TYPE_DEMOD_SAMPLE});
  EXPECT_EQ(event->count, 1U);
  EXPECT_EQ(event->data[0], 0xAB);
  EXPECT_EQ(eventPath(), "/DEV1/DEMODS/0/SAMPLE");
  // No conversion was asked of the session.
  EXPECT_EQ(script->count("getDoubleData"), 0U);
}

TEST_F(SplitterFixture, IncompleteBlocksProduceNothingAndAreDropped) {
  VectorSpec spec{100000};
  spec.blockBytes = 1 << 19;
  std::vector<bool> delivered;
  std::vector<bool> dropped;
  sendVector(*event, "/dev1/demods/0/sample.vector", spec, [&](OXEvent& e) {
    splitters.feed(e);
    delivered.push_back(splitters.next(e));
    dropped.push_back(DemodVectorSplitters::dropVectorEvent(e));
    if (dropped.back()) {
      EXPECT_EQ(e.valueType, 0U);
      EXPECT_EQ(e.count, 0U);
      EXPECT_EQ(eventPathString(e), "");
    }
  });
  ASSERT_EQ(delivered.size(), 4U);
  EXPECT_EQ(delivered, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(dropped, (std::vector<bool>{true, true, true, false}));
}

TEST_F(SplitterFixture, SecondVectorWaitsForTheFirstToLeaveInFull) {
  VectorSpec first{70000};
  VectorSpec second{10};
  second.firstTimestamp = 900000000;
  ASSERT_TRUE(feedVector("/dev1/demods/0/sample.vector", first));
  EXPECT_EQ(event->count, 65536U);
  sendVector(*event, "/dev1/demods/0/sample.vector", second, [&](OXEvent& e) { splitters.feed(e); });
  ASSERT_TRUE(splitters.next(*event));
  EXPECT_EQ(event->count, 70000U - 65536U);
  EXPECT_EQ(sampleAt(*event, 0).timeStamp, first.firstTimestamp + 65536 * first.step * kTicksPerStep);
  ASSERT_TRUE(splitters.next(*event));
  EXPECT_EQ(event->count, 10U);
  EXPECT_EQ(sampleAt(*event, 0).timeStamp, second.firstTimestamp);
  EXPECT_FALSE(splitters.next(*event));
}

TEST_F(SplitterFixture, FailedTransferIsDroppedAndTheNextOneSplits) {
  VectorSpec broken{1000};
  broken.failed = true;
  EXPECT_FALSE(feedVector("/dev1/demods/0/sample.vector", broken));
  EXPECT_FALSE(splitters.next(*event));
  ASSERT_TRUE(feedVector("/dev1/demods/0/sample.vector", VectorSpec{5}));
  EXPECT_EQ(event->count, 5U);
  EXPECT_FALSE(splitters.next(*event));
}

TEST_F(SplitterFixture, FailedConversionLeavesFeedAndEmitsNothing) {
  // A path naming no device, and a device without a time base.
  for (const char* path : {"/demods/0/sample.vector", "/dev2/demods/0/sample.vector"}) {
    VectorSpec spec{10};
    EXPECT_THROW(sendVector(*event, path, spec, [&](OXEvent& e) { splitters.feed(e); }), OXException) << path;
    EXPECT_FALSE(splitters.next(*event)) << path;
  }
  // The splitter recovers with the next transfer of a convertible path.
  ASSERT_TRUE(feedVector("/dev1/demods/0/sample.vector", VectorSpec{3}));
  EXPECT_EQ(event->count, 3U);
}

TEST_F(SplitterFixture, RemoveMatchesWholePathsWithoutRegardToCase) {
  ASSERT_TRUE(feedVector("/dev1/demods/0/sample.vector", VectorSpec{70000}));
  // Only the key written in another case, never a prefix of it.
  splitters.remove("/dev1/demods/0/sample");
  ASSERT_TRUE(splitters.next(*event));
  EXPECT_EQ(event->count, 70000U - 65536U);

  ASSERT_TRUE(feedVector("/dev1/demods/0/sample.vector", VectorSpec{70000}));
  splitters.remove("/DEV1/Demods/0/SAMPLE.vector");
  EXPECT_FALSE(splitters.next(*event));

  ASSERT_TRUE(feedVector("/dev1/demods/1/sample.vector", VectorSpec{70000}));
  splitters.clear();
  EXPECT_FALSE(splitters.next(*event));
}

}  // namespace
}  // namespace orvex::daq
