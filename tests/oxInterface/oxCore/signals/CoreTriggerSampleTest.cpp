/*
 * Decodes trigger samples from reference event data and checks how signal indices select whole
 * words or single bits. Two consecutive elements verify the 40-byte stride. The free function
 * triggerBitValue is tested on its own for the bit range 100 to 118.
 */
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include "../GoldenFiles.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace orvex {
namespace {

static_assert(CoreTriggerSample::kElementBytes == 40);

TEST(TriggerSample, GoldenEventElements) {
  const auto& record = golden::signalRecord("trigger_samples");
  ASSERT_EQ(record.valueType, CoreTriggerSample::kValueType);
  auto event = std::make_unique<OXEvent>();
  std::memcpy(event->data, record.bytes.data(), record.bytes.size());
  event->count = 2;
  const CoreTriggerSample first = CoreTriggerSample::fromEvent(*event, 0);
  EXPECT_EQ(first.timestamp, 1000u);
  EXPECT_EQ(first.sampleTick, 10u);
  EXPECT_EQ(first.trigger, 0xA5u);
  EXPECT_EQ(first.missedTriggers, 0x80u);
  EXPECT_EQ(first.awgTrigger, 0x9u);
  EXPECT_EQ(first.dio, 0xDEADBEEFu);
  EXPECT_EQ(first.sequenceIndex, 3u);
  const CoreTriggerSample second = CoreTriggerSample::fromEvent(*event, 1);
  EXPECT_EQ(second.timestamp, 1040u);
  EXPECT_EQ(second.sequenceIndex, 4u);

  // Signals 0 to 2 are whole words. From 100 the bits of trigger follow (0xA5 has bits 0 and 7
  // set, bit 1 clear), from 110 those of awgTrigger (0x9 has bits 0 and 3 set), and from 120 those
  // of missedTriggers (0x80 has bit 7 set).
  const struct {
    uint32_t signal;
    double value;
  } signals[] = {{0, 0xA5}, {1, 0xDEADBEEF}, {2, 3},   {100, 1}, {101, 0}, {107, 1},
                 {110, 1},  {111, 0},        {113, 1}, {120, 0}, {127, 1}};
  for (const auto& s : signals) EXPECT_EQ(first.value(s.signal), s.value) << s.signal;
  // These lie next to the valid ranges 0 to 2, 100 to 107, 110 to 113 and 120 to 127, so an
  // off-by-one in a bound would be caught.
  for (const uint32_t illegal : {3u, 99u, 108u, 109u, 114u, 119u, 128u}) {
    EXPECT_THROW(first.value(illegal), OXAPIException) << illegal;
  }
}

TEST(TriggerSample, TriggerBitValue) {
  EXPECT_EQ(triggerBitValue(0xFFFFFFFF, 118), 1u);
  // The bit is the index minus 100: 0x2 has bit 1 set, so 101 reads 1 and 100 reads 0.
  EXPECT_EQ(triggerBitValue(0x2, 101), 1u);
  EXPECT_EQ(triggerBitValue(0x2, 100), 0u);
  // With all bits set, index 119 must still be refused: the limit comes from the index and not
  // from the word.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([] { triggerBitValue(0xFFFFFFFF, 119); }),
              testing::Threw<OXAPIException>("Illegal signal index 119."));
  EXPECT_THROW(triggerBitValue(1, 99), OXAPIException);
}

}  // namespace
}  // namespace orvex
