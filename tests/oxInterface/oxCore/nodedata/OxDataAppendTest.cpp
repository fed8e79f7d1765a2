/*
 * Feeds built events into double nodes through appendData and checks what the last chunk, its
 * timing and the remembered last value hold afterwards. An event first passes the origin check on
 * its path; its records then go straight into the chunk or, on an equisampled node with hole
 * filling or detection on, through a comparison with the last timestamp and step. That state
 * carries over from one append to the next, so several tests first send a regular event such as
 * {900, 1000} to teach the node its step. An error over lost samples comes after the records are
 * stored.
 */
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "../NodeTestEvents.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using DoubleNode = oxData<CoreDouble>;
using testing::stampedEvent;

// The chunk is made before the settings are applied, since they are kept in a chunk's timing. With
// both fillHoles and detection off, the equisampled flag alone does not lead to the sample-loss
// comparison.
std::shared_ptr<DoubleNode> streamNode(bool fillHoles, bool throwOnLoss = false) {
  auto node = std::make_shared<DoubleNode>(true);
  node->setChunkCount(1);
  node->setEquisampled(true);
  node->setFillHoles(fillHoles);
  node->setThrowOnSampleLoss(throwOnLoss);
  return node;
}

// Reads the newest chunk only, so the node must have at least one.
std::vector<uint64_t> timestamps(const DoubleNode& node) {
  std::vector<uint64_t> out;
  for (const auto& r : node.chunks().back()->data) out.push_back(r.timestamp);
  return out;
}

// A filled record is told by its NaN value; stamped events carry their timestamp as value, so a
// received record is never taken for a hole.
std::vector<bool> holes(const DoubleNode& node) {
  std::vector<bool> out;
  for (const auto& r : node.chunks().back()->data) out.push_back(std::isnan(r.value));
  return out;
}

struct OriginCase {
  std::string nodeName;
  std::string eventPath;
  std::string error;  // empty: accepted
  std::string nameAfter;
};

// The path is compared without regard to case, and a node without a name takes the event's path in
// lower case. `/DEV1/XY' against '/dev1/x' shows that a common beginning is not enough. A refused
// event leaves both the name and the data alone.
TEST(OxDataAppend, OriginCheck) {
  const OriginCase cases[] = {
      {"/dev1/demods/0/sample", "/DEV1/DEMODS/0/SAMPLE", "", "/dev1/demods/0/sample"},
      {"", "/DEV1/X", "", "/dev1/x"},
      {"/dev1/x", "/DEV1/Y", "Attempting to append data from node `/DEV1/Y' to node '/dev1/x'.", "/dev1/x"},
      {"/dev1/x", "/DEV1/XY", "Attempting to append data from node `/DEV1/XY' to node '/dev1/x'.", "/dev1/x"},
      {"/dev1/x", "", "Attempting to append data to node '/dev1/x' from unspecified origin.", "/dev1/x"},
  };
  for (const auto& c : cases) {
    auto node = std::make_shared<DoubleNode>(true);
    node->setChunkCount(1);
    node->setName(c.nodeName);
    const auto event = stampedEvent({10, 20}, c.eventPath);
    const testing::Thrown thrown = testing::thrownBy<OXException>([&] { node->appendData(*event); });
    if (c.error.empty()) {
      EXPECT_FALSE(thrown) << c.eventPath << ": " << thrown.what;
      EXPECT_EQ(node->chunks()[0]->data.size(), 2u);
    } else {
      EXPECT_THAT(thrown, testing::Threw<OXException>(0x8000, c.error)) << c.eventPath;
      EXPECT_TRUE(node->isDataEmpty());
    }
    EXPECT_EQ(node->name(), c.nameAfter);
  }
}

TEST(OxDataAppend, UntimedAndTimedRoads) {
  auto node = streamNode(true);
  // Any value other than 0 would do: it lets the test tell a timestamp left alone from one
  // overwritten by the untimed records' 0.
  node->setLastChunkTimestamp(77);
  std::vector<uint8_t> bytes(24);
  const double values[] = {1.5, 2.5, 3.5};
  std::memcpy(bytes.data(), values, sizeof values);
  node->appendData(*testing::makeEvent(OX_VALUE_TYPE_DOUBLE_UNTIMED, 3, bytes));
  ASSERT_EQ(node->chunks()[0]->data.size(), 3u);
  EXPECT_EQ(node->chunks()[0]->data[2].timestamp, 0u);
  EXPECT_EQ(node->chunks()[0]->data[2].value, 3.5);
  EXPECT_EQ(node->lastChunkTimestamp(), 77u) << "untimed values leave the chunk's timestamp";
  EXPECT_FALSE(node->sampleLossState()) << "never through the sample-loss road";
  EXPECT_EQ(node->lastValue().value, 3.5);

  auto timed = std::make_shared<DoubleNode>(true);
  timed->setChunkCount(1);
  // An event without records still passes the origin check and names the node, so the next event
  // must come from the same path.
  timed->appendData(*stampedEvent({}, "/DEV1/T"));
  EXPECT_EQ(timed->name(), "/dev1/t");
  EXPECT_TRUE(timed->isDataEmpty());
  timed->appendData(*testing::doubleEvent({{300, 1.0}, {200, 2.0}}, "/dev1/t"));
  EXPECT_EQ(timestamps(*timed), (std::vector<uint64_t>{300, 200})) << "no order check on this road";
  EXPECT_EQ(timed->lastChunkTimestamp(), 200u);
  EXPECT_EQ(timed->lastDoubleValue(), 2.0);
}

TEST(OxDataAppend, CountBeyondTheValueAreaIsRefused) {
  auto node = std::make_shared<DoubleNode>(true);
  node->setChunkCount(1);
  auto event = stampedEvent({1, 2});
  // The bytes still hold two records while the count claims 4294967295. The event must be refused
  // as a whole, before the two real records are stored.
  event->count = 0xFFFFFFFFu;
  EXPECT_THROW(node->appendData(*event), OXException);
  EXPECT_TRUE(node->isDataEmpty());
}

struct StreamCase {
  const char* what;
  bool fillHoles;
  std::vector<uint64_t> event;
  std::vector<uint64_t> expected;
  std::vector<bool> expectedHoles;
  bool dataLoss;
  bool invalidDelta;
  uint64_t lastSeen;
};

// After [900, 1000] the node knows the step 100 and remembers 1000.
TEST(OxDataAppend, EquisampledFillsHolesAndKeepsShiftedGrids) {
  // In the first case 1400 - 1100 = 300 is three steps of 100, so 1200 and 1300 are filled in. In
  // the second 1250 - 1100 = 150 is no multiple of the step, so no hole can be placed: the samples
  // stay as received and invalidDelta is set beside dataLoss.
  const StreamCase cases[] = {
      {"lost samples filled",
       true,
       {1100, 1400, 1500},
       {900, 1000, 1100, 1200, 1300, 1400, 1500},
       {false, false, false, true, true, false, false},
       true,
       false,
       1500},
      {"grid shifted after a loss: every sample kept",
       true,
       {1100, 1250, 1350},
       {900, 1000, 1100, 1250, 1350},
       {false, false, false, false, false},
       true,
       true,
       1350},
      {"detection only: nothing filled",
       false,
       {1100, 1400, 1500},
       {900, 1000, 1100, 1400, 1500},
       {false, false, false, false, false},
       true,
       false,
       1500},
      {"regular",
       true,
       {1100, 1200},
       {900, 1000, 1100, 1200},
       {false, false, false, false},
       false,
       false,
       1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto node = streamNode(c.fillHoles);
    // Without filling, detection has to be switched on, or the event would be appended without any
    // comparison and dataLoss would stay false.
    if (!c.fillHoles) node->setDetectSampleLoss(true);
    node->appendData(*stampedEvent({900, 1000}));
    EXPECT_EQ(node->lastChunkMinDelta(), 100u);
    node->appendData(*stampedEvent(c.event));
    EXPECT_EQ(timestamps(*node), c.expected);
    EXPECT_EQ(holes(*node), c.expectedHoles);
    const auto& timing = node->chunks().back()->timing;
    EXPECT_EQ(timing.dataLoss, c.dataLoss);
    EXPECT_EQ(timing.invalidDelta, c.invalidDelta);
    EXPECT_EQ(node->sampleLossState().value_or(0), c.lastSeen);
    EXPECT_EQ(node->lastChunkTimestamp(), c.expected.back());
  }
}

TEST(OxDataAppend, StreamGoesOnAfterAShiftedGrid) {
  auto node = streamNode(true);
  node->appendData(*stampedEvent({900, 1000}));
  node->appendData(*stampedEvent({1100, 1250, 1350}));
  node->appendData(*stampedEvent({1450, 1550}));
  // The invalid step of the second event does not end the filling: 1850 - 1550 is again three
  // steps, so 1650 and 1750 are added.
  node->appendData(*stampedEvent({1850, 1950}));
  EXPECT_EQ(timestamps(*node),
            (std::vector<uint64_t>{900, 1000, 1100, 1250, 1350, 1450, 1550, 1650, 1750, 1850, 1950}));
  EXPECT_EQ(node->sampleLossState().value_or(0), 1950u);
}

TEST(OxDataAppend, SampleLossErrorAfterTheDataIsKept) {
  auto node = streamNode(true, true);
  node->appendData(*stampedEvent({900, 1000}));
  // 1600 follows 1500 at the regular step, yet the second round throws as well: the loss seen in
  // round 0 stays recorded in the chunk. The eight records are 900 to 1600, with 1200 and 1300
  // filled, so both events were stored before their error.
  for (int round = 0; round < 2; ++round) {
    EXPECT_THAT(testing::thrownBy<ApiSampleLossException>([&] {
                  node->appendData(*stampedEvent(round == 0 ? std::vector<uint64_t>{1100, 1400, 1500}
                                                            : std::vector<uint64_t>{1600}));
                }),
                testing::Threw<ApiSampleLossException>(
                    0x8021, ::testing::HasSubstr("Sample loss in '/DEV1/DEMODS/0/SAMPLE' detected.")));
  }
  EXPECT_EQ(timestamps(*node).size(), 8u);

  // Neither detection nor filling: appended as received, never an error.
  auto plain = streamNode(false, true);
  ContinuousTime timing;
  timing.throwOnSampleLoss = true;
  timing.dataLoss = true;
  plain->setLastContinuousTime(timing);
  plain->appendData(*stampedEvent({100, 500}));
  EXPECT_EQ(timestamps(*plain), (std::vector<uint64_t>{100, 500}));
}

TEST(OxDataAppend, GapFillIsBounded) {
  auto node = streamNode(true);
  node->appendData(*stampedEvent({0, 1}));
  const std::size_t before = timestamps(*node).size();
  // With a step of 1, the stamps 2 to 20005 are missing, which is 20004 records. Only 9999 of them
  // are filled before the two received ones are appended.
  node->appendData(*stampedEvent({20006, 20007}));
  EXPECT_EQ(timestamps(*node).size(), before + 9999 + 2);
}

TEST(OxDataAppend, FreshChunkContinuesDetection) {
  auto node = streamNode(true);
  node->appendData(*stampedEvent({100, 200, 300}));
  node->growBy(1);
  // The new chunk takes over the step of 100 and the last timestamp 300, so the missing 400 is
  // found across the chunk boundary. Its hole goes into the new chunk, and the older one keeps its
  // three records.
  node->appendData(*stampedEvent({500, 600, 700}));
  const auto& fresh = *node->chunks().back();
  EXPECT_EQ(fresh.timing.minDelta, 100u);
  EXPECT_EQ(timestamps(*node), (std::vector<uint64_t>{400, 500, 600, 700}));
  EXPECT_TRUE(std::isnan(fresh.data[0].value));
  EXPECT_EQ(node->chunks().front()->data.size(), 3u);
}

TEST(OxDataAppend, BackwardStampIsWarned) {
  testing::CapturedLog logs;
  ContinuousTime timing;
  timing.lastTimestamp = 7;
  // The earlier stamp is stored in spite of the warning. The 7 below is therefore compared with 5,
  // not with the former 7, and passes silently.
  setChunkLastTimestamp(timing, 5);
  EXPECT_EQ(timing.lastTimestamp, 5u);
  EXPECT_TRUE(logs.contains("Illegal timestamp 0x0000000000000005 < 0x0000000000000007 (last) detected."));
  logs.clear();
  setChunkLastTimestamp(timing, 7);
  setChunkLastTimestamp(timing, 9);
  EXPECT_TRUE(logs.messages().empty());
}

}  // namespace
}  // namespace orvex
