// Aux-input, DIO, counter, impedance and trigger sample nodes filled from
// golden event value areas.
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"

#include "RecordNodeEvents.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::recordEvent;
using testing::sameRecord;

constexpr double nan = sample_detail::nan;

template <class T>
std::shared_ptr<oxData<T>> streamNode(uint64_t minDelta, bool fillHoles) {
  auto node = std::make_shared<oxData<T>>(true);
  node->setChunkCount(1);
  // The flag is clear: these nodes take the sample-loss road regardless.
  node->setEquisampled(false);
  node->setDetectSampleLoss(true);
  node->setFillHoles(fillHoles);
  node->chunks().back()->timing.minDelta = minDelta;
  return node;
}

template <class T>
void expectRecords(const oxData<T>& node, const std::vector<T>& expected, const char* what) {
  SCOPED_TRACE(what);
  const auto& data = node.chunks().back()->data;
  ASSERT_EQ(data.size(), expected.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    EXPECT_TRUE(sameRecord(data[i], expected[i])) << "record " << i;
  EXPECT_TRUE(sameRecord(node.lastValue(), expected.back()));
  EXPECT_EQ(node.lastChunkTimestamp(), expected.back().timestamp);
  EXPECT_TRUE(std::isnan(node.lastDoubleValue()));
}

template <class T>
void expectFilled(const std::string& golden, uint64_t minDelta, const std::vector<T>& expected) {
  auto node = streamNode<T>(minDelta, true);
  EXPECT_TRUE(std::isnan(node->lastDoubleValue()));
  node->appendData(*recordEvent(golden));
  expectRecords(*node, expected, golden.c_str());
  EXPECT_TRUE(node->chunks().back()->timing.dataLoss) << golden;
  EXPECT_EQ(node->name(), "/dev1/x");
}

TEST(SampleRecordNode, LostSamplesAreFilledWithTheDefaultRecord) {
  expectFilled<CoreAuxInSample>(
      "auxin_gap", 100,
      {{1000, 0.5, -0.5}, {1100, 1.5, -1.5}, {1200, nan, nan}, {1300, 3.5, -3.5}, {1400, 4.5, -4.5}});
  expectFilled<CoreDioSample>("dio_gap", 100,
                              {{4000, 0xDEADBEEF}, {4100, 1}, {4200, 0}, {4300, 0}, {4400, 2}, {4500, 3}});
  expectFilled<CoreCounterSample>(
      "counter_gap", 100,
      {{300, 7, 1}, {400, 8, 0}, {500, 0, 0}, {600, 0, 0}, {700, 0, 0}, {800, 9, 3}, {900, 10, 0}});
  CoreImpedanceSample hole;
  hole.timestamp = 200;
  expectFilled<CoreImpedanceSample>("impedance_gap", 100,
                                    {{100, 1.0, 2.0, 3.0, 3.1, 0xF0, 0x0F, 6.0, 7.0, 8.0, 9.0},
                                     hole,
                                     {300, 11.0, 12.0, 13.0, -3.1, 0xF1, 0x1F, 16.0, 17.0, 18.0, 19.0},
                                     {400, 21.0, 22.0, 23.0, 0.5, 0xF2, 0x2F, 26.0, 27.0, 28.0, 29.0}});
}

TEST(SampleRecordNode, DetectionWithoutFillingKeepsTheSamplesAndThrowsAfterTheAppend) {
  auto node = streamNode<CoreCounterSample>(100, false);
  node->setThrowOnSampleLoss(true);
  EXPECT_THAT(
      testing::thrownBy<ApiSampleLossException>([&] { node->appendData(*recordEvent("counter_gap")); }),
      testing::Threw<ApiSampleLossException>(0x8021));
  expectRecords<CoreCounterSample>(*node, {{300, 7, 1}, {400, 8, 0}, {800, 9, 3}, {900, 10, 0}}, "counter");
  EXPECT_TRUE(node->chunks().back()->timing.dataLoss);
}

TEST(SampleRecordNode, TriggersAreAppendedAsReceived) {
  testing::CapturedLog logs;
  auto node = streamNode<CoreTriggerSample>(100, true);
  node->setEquisampled(true);
  node->setThrowOnSampleLoss(true);
  node->appendData(*recordEvent("trigger_3"));
  // Read 40 bytes apart; the last four bytes of each element are not read.
  const std::vector<CoreTriggerSample> expected = {
      {500, 5000, 1, 0, 2, 3, 4}, {900, 9000, 5, 6, 7, 8, 9}, {700, 7000, 10, 11, 12, 13, 14}};
  expectRecords(*node, expected, "trigger");
  EXPECT_FALSE(node->chunks().back()->timing.dataLoss);
  EXPECT_FALSE(node->sampleLossState().has_value());
  // An older trigger is stored as it comes, without a warning.
  node->appendDataEquisampled(*recordEvent("trigger_3"));
  EXPECT_EQ(node->chunks().back()->data.size(), 6u);
  EXPECT_EQ(node->lastChunkTimestamp(), 700u);
  EXPECT_FALSE(logs.contains("Illegal timestamp"));
}

template <class T>
void expectCountRefused(uint32_t valueType, std::size_t elementSize) {
  auto node = std::make_shared<oxData<T>>(true);
  node->setChunkCount(1);
  node->setName("/dev1/y");
  auto event = testing::makeEvent(valueType, static_cast<uint32_t>(OX_EVENT_DATA_SIZE / elementSize + 1), {},
                                  "/DEV1/Y");
  EXPECT_THAT(testing::thrownBy<OXException>([&] { node->appendData(*event); }),
              testing::Threw<OXException>(::testing::HasSubstr("'/DEV1/Y'")))
      << "value type " << valueType;
  EXPECT_TRUE(node->isDataEmpty()) << valueType;
  // A count that fits exactly is read.
  event->count = static_cast<uint32_t>(OX_EVENT_DATA_SIZE / elementSize);
  node->appendData(*event);
  EXPECT_EQ(node->chunks().back()->data.size(), event->count) << valueType;
}

TEST(SampleRecordNode, CountsBeyondTheValueAreaAreRefusedBeforeReading) {
  expectCountRefused<CoreAuxInSample>(5, 24);
  expectCountRefused<CoreDioSample>(6, 16);
  expectCountRefused<CoreCounterSample>(46, 16);
  expectCountRefused<CoreImpedanceSample>(68, 80);
  expectCountRefused<CoreTriggerSample>(47, 40);
}

TEST(SampleRecordNode, EmptyEventsNameTheNodeOnly) {
  oxData<CoreAuxInSample> node(true);
  node.appendData(*testing::makeEvent(5, 0, {}, "/DEV1/AUXINS/0/SAMPLE"));
  EXPECT_EQ(node.name(), "/dev1/auxins/0/sample");
  EXPECT_EQ(node.chunkCount(), 0u);
  EXPECT_THAT(testing::thrownBy<OXAPIException>(
                  [&] { node.appendData(*recordEvent("auxin_gap", "/DEV1/AUXINS/0/SAMPLE")); }),
              testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
  oxData<CoreTriggerSample> triggers(true);
  triggers.appendData(*testing::makeEvent(47, 0, {}, "/DEV1/T"));
  EXPECT_EQ(triggers.name(), "/dev1/t");
}

}  // namespace
}  // namespace orvex
