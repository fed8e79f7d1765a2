/*
 * Exercises the common node interface mainly through OxNodeNone, the node that holds no chunks.
 * Queries give neutral answers, settings that concern chunks are accepted without effect, and
 * operations that need a chunk or a value throw with a fixed text. Clones keep the timebase and
 * the flags but lose the name. The last tests cover two things shared with data nodes: dispatch to
 * a visitor by node type, and lower-casing of names.
 */
#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include "../NodeTestEvents.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace orvex {
namespace {

TEST(OxNodeNone, AnswersWithoutData) {
  OxNodeNone node;
  EXPECT_TRUE(node.empty());
  EXPECT_TRUE(node.isDataEmpty());
  EXPECT_EQ(node.chunkCount(), 0u);
  EXPECT_TRUE(std::isnan(node.lastDoubleValue()));
  EXPECT_EQ(node.lastChunkTimestamp(), 0u);
  EXPECT_EQ(node.lastChunkMinDelta(), 0u);
  // This is 1 / 210e6 written out, the same default that the nodes from the factory start with.
  EXPECT_DOUBLE_EQ(node.timebase(), 4.761904761904762e-09);
  // These setters must neither throw nor create anything, and the chunk count is still zero after
  // asking for three.
  node.setChunkCount(3);
  node.setThrowOnSampleLoss(true);
  node.setDetectSampleLoss(true);
  node.setFillHoles(true);
  node.setLastTimestamp(5);
  node.setLastChunkTimestamp(5);
  EXPECT_EQ(node.chunkCount(), 0u);
  uint64_t t = 42;
  EXPECT_TRUE(node.alignToTimestamp(t));
  EXPECT_EQ(t, 42u);
  // Both calls must return a usable header with zeroed fields even though there is no chunk, so a
  // caller can read it without a null check.
  for (const auto& header : {node.chunkHeader(0), node.lastChunkHeader()}) {
    ASSERT_TRUE(header);
    EXPECT_EQ(header->flags, 0u);
    EXPECT_EQ(header->systemTime, 0u);
  }
  EXPECT_EQ(node.copyChunksCreatedAfter(0), nullptr);
}

TEST(OxNodeNone, ClonesKeepTimebaseAndFlags) {
  OxNodeNone node;
  node.setTimebase(1e-6);
  node.setEquisampled(true);
  node.setName("/dev1/x");
  for (const auto& clone : {node.cloneEmpty(), node.cloneWithLastChunk()}) {
    ASSERT_TRUE(dynamic_cast<OxNodeNone*>(clone.get()));
    EXPECT_EQ(clone->timebase(), 1e-6);
    EXPECT_TRUE(clone->equisampled());
    EXPECT_FALSE(clone->moduleNode());
    // The name is the one setting made above that the clones do not take over.
    EXPECT_TRUE(clone->name().empty());
  }
}

TEST(OxNodeNone, RefusesWhatNeedsData) {
  OxNodeNone node;
  // The target is a real node, so a throw cannot be blamed on a missing one and must come from the
  // refusing node itself.
  auto other = std::make_shared<OxNodeNone>();
  GridCounters counters;
  std::vector<OxNodePtr> out;
  EXPECT_THAT(testing::thrownBy<OXException>([&] { node.growBy(1); }),
              testing::Threw<OXException>(0x8000, "oxNodeNone cannot grow."));
  EXPECT_THAT(testing::thrownBy<OXException>([&] { node.push_back(1.0); }),
              testing::Threw<OXException>(0x8000, "Illegal mixing of types."));
  EXPECT_THAT(testing::thrownBy<OXException>([&] { node.push_back(std::string("x")); }),
              testing::Threw<OXException>(0x8000, "Illegal mixing of types."));
  const auto event = testing::stampedEvent({1});
  EXPECT_THAT(testing::thrownBy<OXException>([&] { node.appendData(*event); }),
              testing::Threw<OXException>(0x8000, "Cannot assign data to OxNode."));
  // These calls differ in their arguments but must fail with the same text. Some arguments are
  // null or empty, so the refusal has to come before they are used.
  const std::function<void()> chunkOperations[] = {
      [&] { node.setLastChunkHeader(nullptr); },
      [&] { node.setLastContinuousTime(ContinuousTime{}); },
      [&] { node.shiftBuffer(); },
      [&] { node.clearLastBuffer(); },
      [&] { node.split(out, {}, ""); },
      [&] { node.copyTo(other, 0); },
      [&] { node.copySelectedTo(other, 0); },
      [&] { node.transfer(other, 0); },
      [&] { node.transferRecycle(other, 0); },
      [&] { node.transferAndClear(other, 0); },
      [&] { node.moveFirstChunkData(other); },
      [&] { node.removeEmptyChunks(); },
      [&] { node.removeUnfinishedChunks(); },
      [&] { node.removeChunk(0); },
      [&] { node.makeDataChunk(other.get(), 0, 1, 0, false); },
      [&] { node.makeDataChunkResampled(other.get(), counters, 0, 1, 0, 1, 2, 0, false, 0, 1, 0); },
      [&] { node.appendToDataChunk(other.get(), 0, 1, 0, false); },
  };
  for (const auto& operation : chunkOperations) {
    EXPECT_THAT(testing::thrownBy<OXException>(operation),
                testing::Threw<OXException>(0x8000, "oxNodeNone does not contain data chunks."));
  }
}

// Two operations are overridden; for other node types the base class's own versions run and leave
// seen unchanged.
struct RecordingVisitor : CoreNodeVisitor {
  std::string seen;
  void visit(OxNodeNone&) override { seen = "none"; }
  void visit(oxData<CoreDouble>&) override { seen = "double"; }
};

// The same visitor is used twice, and seen is overwritten by each call, so the second check cannot
// pass on the first result.
TEST(OxNode, AcceptDispatchesOnTheNodeType) {
  RecordingVisitor visitor;
  OxNodeNone none;
  none.accept(visitor);
  EXPECT_EQ(visitor.seen, "none");
  oxData<CoreDouble> doubles(true);
  doubles.accept(visitor);
  EXPECT_EQ(visitor.seen, "double");
}

TEST(OxNode, NamesAreStoredLowerCased) {
  OxNodeNone node;
  // The name is given once as a std::string and once as a literal, and both ways must lower-case
  // it.
  node.setName(std::string("/DEV1/Demods/0/SAMPLE"));
  EXPECT_EQ(node.name(), "/dev1/demods/0/sample");
  node.setName("/Dev2/X");
  EXPECT_EQ(node.name(), "/dev2/x");
}

}  // namespace
}  // namespace orvex
