// Byte-array, string, tree-change and async-reply nodes: one value per
// byte-array event, tree changes with and without timestamps, replies, and
// the events these nodes refuse; the visit each record node reaches.
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"

#include "RecordNodeEvents.hpp"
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

using namespace std::string_literals;
using testing::recordEvent;
using testing::sameRecord;
using ByteArrayNode = oxData<std::string>;
using StringNode = oxData<CoreString>;
using TreeChangeNode = oxData<CoreTreeChange>;
using ReplyNode = oxData<CoreAsyncReply>;

// Gives the node the one chunk that stored values go into; a new node has none, and the tests of
// bare nodes below rely on that.
template <class Node>
std::shared_ptr<Node> nodeWithChunk(bool timestamped = true) {
  auto node = std::make_shared<Node>(timestamped);
  node->setChunkCount(1);
  return node;
}

using EventRecordNodeLog = ::testing::Test;

TEST(EventRecordNode, ByteArraysKeepEveryByte) {
  auto bytes = nodeWithChunk<ByteArrayNode>(false);
  // A value to recognise: an event without a time must leave the chunk's time at 42.
  bytes->setLastChunkTimestamp(42);
  bytes->appendData(*recordEvent("bytes_nul"));
  ASSERT_EQ(bytes->chunks().back()->data.size(), 1u);
  // The s suffix takes the length from the literal, so the comparison covers all five bytes; a
  // plain C string would end at the embedded zero.
  EXPECT_EQ(bytes->chunks().back()->data[0], "ab\0cd"s);
  EXPECT_EQ(bytes->lastValue(), "ab\0cd"s);
  EXPECT_EQ(bytes->lastChunkTimestamp(), 42u);

  // A timed value leaves its time only in the chunk of a byte-array node...
  bytes->appendData(*recordEvent("bytes_timed"));
  EXPECT_EQ(bytes->chunks().back()->data.back(), "x\0y\0z\xff"s);
  EXPECT_EQ(bytes->lastChunkTimestamp(), 0x1122u);
  // ...and in the sample of a string node.
  auto strings = nodeWithChunk<StringNode>();
  strings->appendData(*recordEvent("bytes_timed"));
  EXPECT_TRUE(sameRecord(strings->chunks().back()->data.at(0), CoreString{0x1122, "x\0y\0z\xff"s}));
  EXPECT_TRUE(sameRecord(strings->lastValue(), CoreString{0x1122, "x\0y\0z\xff"s}));
  // Without a time of its own the value is stored with timestamp 0, while the chunk keeps the
  // 0x1122 of the value before it.
  strings->appendData(*recordEvent("bytes_nul"));
  EXPECT_TRUE(sameRecord(strings->chunks().back()->data.at(1), CoreString{0, "ab\0cd"s}));
  EXPECT_EQ(strings->lastChunkTimestamp(), 0x1122u);
  EXPECT_TRUE(std::isnan(bytes->lastDoubleValue()));
  EXPECT_TRUE(std::isnan(strings->lastDoubleValue()));
}

TEST(EventRecordNode, OneValuePerByteArrayEventWithoutSampleLossHandling) {
  // The count only says whether there is a value at all: 3 still stores one value per call, 0
  // stores none.
  for (const uint32_t count : {0u, 1u, 3u}) {
    auto node = nodeWithChunk<StringNode>();
    // With all these options on, any sample-loss handling would show as extra records, an
    // exception or the dataLoss flag.
    node->setEquisampled(true);
    node->setDetectSampleLoss(true);
    node->setFillHoles(true);
    node->setThrowOnSampleLoss(true);
    auto event = recordEvent("bytes_timed", "/DEV1/S");
    event->count = count;
    node->appendData(*event);
    // The same event again, with an equal timestamp, through the equisampled entry: it stores one
    // more value, which makes two in all.
    node->appendDataEquisampled(*event);
    EXPECT_EQ(node->name(), "/dev1/s");
    EXPECT_EQ(node->chunks().back()->data.size(), count == 0 ? 0u : 2u) << count;
    EXPECT_FALSE(node->chunks().back()->timing.dataLoss);
  }
}

TEST_F(EventRecordNodeLog, AnOlderTimedByteArrayIsWarnedAndStored) {
  testing::CapturedLog logs;
  auto node = nodeWithChunk<ByteArrayNode>();
  // Later than the 0x1122 of the event, which makes the event the older one. The warning does not
  // hold the value back, and the chunk's time moves backwards to it.
  node->setLastChunkTimestamp(0x2000);
  node->appendData(*recordEvent("bytes_timed"));
  EXPECT_EQ(node->chunks().back()->data.size(), 1u);
  EXPECT_EQ(node->lastChunkTimestamp(), 0x1122u);
  EXPECT_TRUE(logs.contains("Illegal timestamp 0x0000000000001122 < 0x0000000000002000 (last) detected."));
}

TEST(EventRecordNode, ByteArrayNodesHaveNoSampleTimes) {
  auto node = nodeWithChunk<ByteArrayNode>();
  node->appendData(*recordEvent("bytes_nul"));
  // A marker that shows setLastTimestamp changes the chunk's time and leaves this header field
  // alone.
  node->lastChunkHeader()->changedTimestamp = 9;
  node->setLastTimestamp(77);
  EXPECT_EQ(node->lastChunkTimestamp(), 77u);
  EXPECT_EQ(node->lastChunkHeader()->changedTimestamp, 9u);

  auto other = nodeWithChunk<ByteArrayNode>();
  GridCounters counters;
  // A byte-array node takes no part in cutting chunks by time. All three calls report false and
  // must leave the target as it was: its one empty chunk and the untouched counters.
  EXPECT_FALSE(other->makeDataChunk(node.get(), 0, 100, 1, true));
  EXPECT_FALSE(other->appendToDataChunk(node.get(), 0, 100, 1, true));
  EXPECT_FALSE(other->makeDataChunkResampled(node.get(), counters, 0, 10, 1, 4, 2, 0, true, 0, 1, 0));
  EXPECT_EQ(other->chunkCount(), 1u);
  EXPECT_TRUE(other->isDataEmpty());
  EXPECT_TRUE(counters.cellCounts.empty());
  EXPECT_THAT(testing::thrownBy<OXAPIException>([] { ByteArrayNode(false).setLastTimestamp(1); }),
              testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
}

TEST(EventRecordNode, SplittingAByteArrayNodeCopiesItsOldestChunk) {
  auto node = nodeWithChunk<ByteArrayNode>(true);
  node->appendData(*recordEvent("bytes_nul"));
  // From here the oldest and the newest chunk hold different values, so the copies show which one
  // they were made from.
  node->growBy(1);
  node->appendData(*recordEvent("bytes_timed"));
  // Differs from the default, so that a copy which took over the time base would be noticed.
  node->setTimebase(1e-3);
  // Pairs of split marks and expected pieces. Marks bound the pieces, so three marks give two, but
  // a single mark still gives one and no marks give none.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {1, 1}, {2, 1}, {3, 2}};
  for (const auto& [segments, pieces] : cases) {
    std::vector<OxNodePtr> out;
    node->split(out, std::vector<SplitMark>(segments), "/dev1/x");
    ASSERT_EQ(out.size(), pieces) << segments;
    for (const auto& piece : out) {
      const auto& copy = dynamic_cast<ByteArrayNode&>(*piece);
      ASSERT_EQ(copy.chunkCount(), 1u);
      // The data comes from the oldest chunk, whereas lastValue, a property of the node, is still
      // the newest value.
      EXPECT_EQ(copy.chunks()[0]->data, std::vector<std::string>{"ab\0cd"s});
      // Each piece has a header object of its own, so changing one in a piece cannot reach the
      // source node.
      EXPECT_NE(copy.chunks()[0]->header, node->chunks()[0]->header);
      EXPECT_EQ(copy.lastValue(), "x\0y\0z\xff"s);
      EXPECT_TRUE(copy.timestamped());
      EXPECT_EQ(copy.timebase(), OxNode::defaultTimebase);
    }
  }
  std::vector<OxNodePtr> out;
  ByteArrayNode empty(false);
  // With no marks the split returns before it looks for a chunk, so even a node without chunks
  // accepts it; one mark is enough to make it throw.
  empty.split(out, {}, "");
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { empty.split(out, std::vector<SplitMark>(1), ""); }),
              testing::Threw<OXAPIException>(0x8000, "No chunk available to split."));
  EXPECT_TRUE(out.empty());
}

TEST(EventRecordNode, CopiesOwnTheirStrings) {
  auto node = nodeWithChunk<StringNode>();
  node->appendData(*recordEvent("bytes_timed"));
  auto clone = std::dynamic_pointer_cast<StringNode>(node->cloneWithLastChunk());
  // Writes into the clone's string in place; the original would change too if the two shared their
  // data.
  clone->chunks()[0]->data[0].value[0] = 'Q';
  EXPECT_EQ(node->chunks()[0]->data[0].value, "x\0y\0z\xff"s);
}

TEST(EventRecordNode, UntimedTreeChangesCountEvents) {
  auto node = nodeWithChunk<TreeChangeNode>(false);
  node->setEquisampled(true);
  node->setFillHoles(true);
  // An untimed tree node uses the chunk's time as an event counter. Starting from 7, the event
  // with three records brings it to 8, not 10.
  node->setLastChunkTimestamp(7);
  node->appendData(*recordEvent("tree_untimed_3"));
  const std::vector<CoreTreeChange> expected = {
      {0, 1, "abc"}, {0, 2, std::string(32, 'n')}, {0, 3, "/dev1/x"}};
  const auto& data = node->chunks().back()->data;
  ASSERT_EQ(data.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(sameRecord(data[i], expected[i])) << i;
  EXPECT_TRUE(sameRecord(node->lastValue(), expected[2]));
  EXPECT_EQ(node->lastChunkTimestamp(), 8u);

  auto empty = recordEvent("tree_untimed_3");
  // An event without records still counts, so the time goes to 9 while the last value stays the
  // third record.
  empty->count = 0;
  node->appendData(*empty);
  EXPECT_EQ(node->lastChunkTimestamp(), 9u);
  EXPECT_TRUE(sameRecord(node->lastValue(), expected[2]));
  // The count goes on in new chunks.
  node->growBy(1);
  node->appendData(*empty);
  EXPECT_EQ(node->lastChunkTimestamp(), 10u);
  EXPECT_TRUE(std::isnan(node->lastDoubleValue()));

  // Counting needs a chunk, so here even an event without records throws. The name is taken from
  // the event before that and stays set.
  TreeChangeNode bare(false);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { bare.appendData(*empty); }),
              testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
  EXPECT_EQ(bare.name(), "/dev1/x");
}

TEST_F(EventRecordNodeLog, TimedTreeChangesAndRepliesStampTheChunkWithTheirLastRecord) {
  testing::CapturedLog logs;
  auto changes = nodeWithChunk<TreeChangeNode>();
  changes->setEquisampled(true);
  changes->setDetectSampleLoss(true);
  changes->setFillHoles(true);
  changes->setLastChunkTimestamp(5);
  changes->appendData(*recordEvent("tree_timed_3"));
  // The timestamps are out of order on purpose: the chunk takes 20 from the last record, not the
  // largest, 30. Only that last one is compared with the previous time, 5, so the step back from
  // 30 to 10 gives no warning.
  const std::vector<CoreTreeChange> expected = {{30, 1, "a"}, {10, 2, "b"}, {20, 3, std::string(32, 'c')}};
  const auto& data = changes->chunks().back()->data;
  ASSERT_EQ(data.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(sameRecord(data[i], expected[i])) << i;
  EXPECT_EQ(changes->lastChunkTimestamp(), 20u);
  EXPECT_FALSE(logs.contains("Illegal timestamp"));

  auto replies = nodeWithChunk<ReplyNode>();
  // The last reply is stamped 78, which is 0x4e, below this 100, or 0x64. That logs the warning,
  // and the chunk still takes the older time.
  replies->setLastChunkTimestamp(100);
  replies->appendData(*recordEvent("reply_2"));
  ASSERT_EQ(replies->chunks().back()->data.size(), 2u);
  EXPECT_TRUE(sameRecord(replies->chunks().back()->data[0], CoreAsyncReply{77, 66, 4, 65535, 0x89ABCDEF}));
  EXPECT_TRUE(sameRecord(replies->lastValue(), CoreAsyncReply{78, 67, 5, 0, 9}));
  EXPECT_EQ(replies->lastChunkTimestamp(), 78u);
  EXPECT_TRUE(logs.contains("Illegal timestamp 0x000000000000004e < 0x0000000000000064 (last) detected."));
  EXPECT_TRUE(std::isnan(replies->lastDoubleValue()));

  // Without values nothing is read, not even the missing chunk.
  for (const char* name : {"tree_timed_3", "reply_2"}) {
    auto event = recordEvent(name, "/DEV1/E");
    // Unlike the untimed tree change above, a timed event without records never asks for the last
    // chunk, so nodes without one accept it and still take its name in lower case.
    event->count = 0;
    TreeChangeNode bareChanges(true);
    ReplyNode bareReplies(true);
    if (event->valueType == 48) bareChanges.appendData(*event);
    if (event->valueType == 50) bareReplies.appendData(*event);
    EXPECT_EQ((event->valueType == 48 ? bareChanges.name() : bareReplies.name()), "/dev1/e");
  }
}

// One event that a node of the given kind must refuse. The kind is a key for refusingNode, which
// treats any name it does not know as a reply node.
struct Refusal {
  const char* node;
  uint32_t valueType;
  uint32_t count;
  uint32_t length;  // the byte-array length field
};

std::shared_ptr<OxNode> refusingNode(const std::string& kind) {
  if (kind == "bytes") return nodeWithChunk<ByteArrayNode>();
  if (kind == "string") return nodeWithChunk<StringNode>();
  if (kind == "tree") return nodeWithChunk<TreeChangeNode>();
  return nodeWithChunk<ReplyNode>();
}

TEST(EventRecordNode, RefusesForeignValueTypesAndOversizedValues) {
  // The first five rows have a value type the node does not take. The next three have a length
  // that runs past the data area: type 7 has 4 bytes before its content and type 38 has 12, so
  // SIZE - 3 and SIZE - 11 are each one byte too long. 0xFFFFFFFF would wrap to a small number if
  // 12 were added in 32 bits. The last three have one record more than fits at 36, 48 and 24 bytes
  // each.
  const Refusal cases[] = {
      {"bytes", 32, 1, 0},
      {"string", 16, 1, 0},
      {"tree", 50, 1, 0},
      {"tree", 7, 1, 0},
      {"reply", 48, 1, 0},
      {"bytes", 7, 1, OX_EVENT_DATA_SIZE - 3},
      {"string", 38, 1, OX_EVENT_DATA_SIZE - 11},
      {"bytes", 38, 1, 0xFFFFFFFFu},
      {"tree", 16, OX_EVENT_DATA_SIZE / 36 + 1, 0},
      {"tree", 48, OX_EVENT_DATA_SIZE / 48 + 1, 0},
      {"reply", 50, OX_EVENT_DATA_SIZE / 24 + 1, 0},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.valueType));
    auto node = refusingNode(c.node);
    // The node's own name is in lower case, so the upper-case path expected in the message must
    // come from the event.
    node->setName("/dev1/r");
    auto event = testing::makeEvent(c.valueType, c.count, {}, "/DEV1/R");
    // The length field follows an 8-byte field in type 38 and comes first otherwise. For the
    // record rows this only writes zeros over the start of the data.
    std::memcpy(event->data + (c.valueType == 38 ? 8 : 0), &c.length, sizeof c.length);
    EXPECT_THAT(testing::thrownBy<OXException>([&] { node->appendData(*event); }),
                testing::Threw<OXException>(::testing::HasSubstr("'/DEV1/R'")));
    // The refusal comes before anything is stored, so a caller that catches it finds the node's
    // data and time unchanged.
    EXPECT_TRUE(node->isDataEmpty());
    EXPECT_EQ(node->lastChunkTimestamp(), 0u);
  }
  // The largest byte array that fits is read.
  auto node = nodeWithChunk<ByteArrayNode>();
  auto event = testing::makeEvent(7, 1, {}, "/DEV1/R");
  // The 4-byte length and this many bytes fill the data area exactly; one more is the SIZE - 3
  // case refused above.
  const uint32_t length = OX_EVENT_DATA_SIZE - 4;
  std::memcpy(event->data, &length, sizeof length);
  node->appendData(*event);
  EXPECT_EQ(node->lastValue().size(), length);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// Names the node type each visit reached.
class TypeVisitor : public CoreNodeVisitor {
 public:
  // One entry per visit, in call order and with repeats, so the test can tell a node's visit from
  // its clone's.
  std::vector<std::string> seen;
  // The overloads for an empty node and for doubles are not expected below; a node sent to one by
  // mistake would show up by name.
  void visit(OxNodeNone&) override { seen.push_back("none"); }
  void visit(oxData<CoreString>&) override { seen.push_back("string"); }
  void visit(oxData<std::string>&) override { seen.push_back("bytes"); }
  void visit(oxData<CoreAuxInSample>&) override { seen.push_back("auxin"); }
  void visit(oxData<CoreDioSample>&) override { seen.push_back("dio"); }
  void visit(oxData<CoreDouble>&) override { seen.push_back("double"); }
  void visit(oxData<CoreTreeChange>&) override { seen.push_back("tree"); }
  void visit(oxData<CoreAsyncReply>&) override { seen.push_back("reply"); }
  void visit(oxData<CoreImpedanceSample>&) override { seen.push_back("impedance"); }
  void visit(oxData<CoreCounterSample>&) override { seen.push_back("counter"); }
  void visit(oxData<CoreTriggerSample>&) override { seen.push_back("trigger"); }
};

TEST(EventRecordNode, EachNodeReachesTheVisitOfItsType) {
  // The nodes have no chunks: reaching the right visit depends on the type alone.
  std::vector<std::shared_ptr<OxNode>> nodes = {
      std::make_shared<oxData<CoreString>>(true),          std::make_shared<oxData<std::string>>(false),
      std::make_shared<oxData<CoreAuxInSample>>(true),     std::make_shared<oxData<CoreDioSample>>(true),
      std::make_shared<oxData<CoreTreeChange>>(false),     std::make_shared<oxData<CoreAsyncReply>>(true),
      std::make_shared<oxData<CoreImpedanceSample>>(true), std::make_shared<oxData<CoreCounterSample>>(true),
      std::make_shared<oxData<CoreTriggerSample>>(true)};
  TypeVisitor visitor;
  for (const auto& node : nodes) {
    node->accept(visitor);
    // Clones keep the type.
    node->cloneEmpty()->accept(visitor);
  }
  // Each name appears twice in a row, first for the node and then for its empty clone.
  EXPECT_EQ(visitor.seen,
            (std::vector<std::string>{"string", "string", "bytes", "bytes", "auxin", "auxin", "dio", "dio",
                                      "tree", "tree", "reply", "reply", "impedance", "impedance", "counter",
                                      "counter", "trigger", "trigger"}));
}

}  // namespace
}  // namespace orvex
