#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "../NodeTestEvents.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using DoubleNode = oxData<CoreDouble>;

std::shared_ptr<DoubleNode> factoryNode() {
  auto node = std::make_shared<DoubleNode>(true);
  node->setChunkCount(1);
  return node;
}

TEST(OxData, SetChunkCountAndGrowByInheritTheSettings) {
  auto node = factoryNode();
  ContinuousTime timing;
  timing.fillHoles = true;
  timing.lastTimestamp = 500;
  timing.minDelta = 10;
  timing.dataLoss = true;
  node->setLastContinuousTime(timing);
  node->setChunkCount(3);
  ASSERT_EQ(node->chunkCount(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& chunk = *node->chunks()[i];
    EXPECT_TRUE(chunk.timing.fillHoles);
    EXPECT_EQ(chunk.timing.lastTimestamp, 500u);
    EXPECT_EQ(chunk.timing.minDelta, 0u);
    EXPECT_FALSE(chunk.timing.dataLoss);
    EXPECT_EQ(chunk.header->flags, 0u);
  }
  const auto newest = node->chunks().back();
  node->setChunkCount(1);
  ASSERT_EQ(node->chunkCount(), 1u);
  EXPECT_EQ(node->chunks().front(), newest);

  auto two = factoryNode();
  two->growBy(1);
  two->setFillHoles(true);
  two->growBy(2);
  two->growBy(0);
  ASSERT_EQ(two->chunkCount(), 4u);
  for (const auto& chunk : two->chunks()) EXPECT_TRUE(chunk->timing.fillHoles);
  two->setChunkCount(0);
  EXPECT_TRUE(two->empty());
}

TEST(OxData, LastDoubleValueOutlivesClearedRecords) {
  auto node = factoryNode();
  EXPECT_TRUE(std::isnan(node->lastDoubleValue()));
  node->appendData(*testing::doubleEvent({{10, 2.5}}));
  EXPECT_EQ(node->lastDoubleValue(), 2.5);
  node->clearLastBuffer();
  EXPECT_TRUE(node->isDataEmpty());
  EXPECT_EQ(node->lastDoubleValue(), 2.5);
}

struct CreatedCase {
  std::vector<uint64_t> created;
  std::vector<uint64_t> expected;  // empty: an empty node
};

TEST(OxData, CopyChunksCreatedAfter) {
  const CreatedCase cases[] = {
      {{50, 150, 90, 200}, {200}},
      {{50, 150, 200}, {150, 200}},
      {{50, 150, 100}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    DoubleNode node(true);
    node.setTimebase(1e-3);
    node.setModuleNodeFlag(true);
    for (uint64_t created : c.created) {
      node.growBy(1);
      node.lastChunkHeader()->createdTimestamp = created;
    }
    const auto copy = node.copyChunksCreatedAfter(100);
    if (c.expected.empty()) {
      EXPECT_NE(dynamic_cast<OxNodeNone*>(copy.get()), nullptr);
      EXPECT_EQ(copy->timebase(), OxNode::defaultTimebase);
      continue;
    }
    auto* doubles = dynamic_cast<DoubleNode*>(copy.get());
    ASSERT_NE(doubles, nullptr);
    ASSERT_EQ(doubles->chunkCount(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(doubles->chunkHeader(static_cast<int64_t>(i))->createdTimestamp, c.expected[i]);
      const auto original = static_cast<int64_t>(c.created.size() - c.expected.size() + i);
      EXPECT_NE(doubles->chunkHeader(static_cast<int64_t>(i)), node.chunkHeader(original))
          << "copied, not shared";
    }
    EXPECT_EQ(doubles->timebase(), 1e-3);
    EXPECT_TRUE(doubles->moduleNode());
  }
}

TEST(OxData, ClonesAndHeaders) {
  auto node = factoryNode();
  node->setEquisampled(true);
  node->setName("/dev1/x");
  node->appendData(*testing::doubleEvent({{10, 1.0}}, "/dev1/x"));
  node->lastChunkHeader()->name = "kept";
  const auto empty = node->cloneEmpty();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(empty->equisampled());
  EXPECT_TRUE(empty->name().empty());
  EXPECT_TRUE(std::isnan(empty->lastDoubleValue()));
  const auto withLast = std::dynamic_pointer_cast<DoubleNode>(node->cloneWithLastChunk());
  ASSERT_EQ(withLast->chunkCount(), 1u);
  EXPECT_EQ(withLast->chunks()[0]->data.size(), 1u);
  EXPECT_EQ(withLast->lastChunkHeader()->name, "kept");
  EXPECT_NE(withLast->lastChunkHeader(), node->lastChunkHeader());
  EXPECT_TRUE(DoubleNode(true).cloneWithLastChunk()->empty());

  const DoubleNode fromChunk(false, *node->chunks()[0]);
  EXPECT_EQ(fromChunk.chunks()[0]->data.size(), 1u);
  EXPECT_NE(fromChunk.chunks()[0]->header, node->chunks()[0]->header);

  auto shared = std::make_shared<ChunkHeader>(7, "mine");
  node->setLastChunkHeader(shared);
  EXPECT_EQ(node->chunkHeader(0), shared);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { node->chunkHeader(1); }),
              testing::Threw<OXAPIException>(0x8000, "Chunk index 1 is out of range."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { node->chunkHeader(-1); }),
              testing::Threw<OXAPIException>(0x8000, "Chunk index -1 is out of range."));

  node->setLastTimestamp(99);
  EXPECT_EQ(node->chunks()[0]->data.back().timestamp, 99u);
  EXPECT_EQ(shared->changedTimestamp, 99u);
  EXPECT_EQ(node->lastChunkTimestamp(), 99u);
  node->setLastChunkTimestamp(3);
  EXPECT_EQ(node->lastChunkTimestamp(), 3u);
}

TEST(OxData, OperationsOnTheLastChunkNeedOne) {
  auto node = factoryNode();
  node->setChunkCount(0);
  const std::function<void()> calls[] = {
      [&] { node->lastChunkTimestamp(); },     [&] { node->lastChunkHeader(); },
      [&] { node->setLastTimestamp(1); },      [&] { node->lastChunkMinDelta(); },
      [&] { node->clearLastBuffer(); },        [&] { node->setLastContinuousTime({}); },
      [&] { node->setLastChunkTimestamp(1); }, [&] { node->appendData(*testing::stampedEvent({1})); },
  };
  for (const auto& call : calls)
    EXPECT_THAT(testing::thrownBy<OXAPIException>(call),
                testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
  EXPECT_EQ(node->name(), "/dev1/demods/0/sample") << "the name is set before the chunk is needed";
}

struct ReserveCase {
  std::size_t capacity;
  std::size_t expected;
  std::size_t capacityAfter;
};

TEST(OxData, ReserveSamplesCutsOnlyLargeSurplus) {
  testing::CapturedLog logs;
  const ReserveCase cases[] = {
      {1000, 20, 1000}, {41, 20, 41}, {43, 21, 21}, {42, 21, 42}, {5, 100, 5}, {500, 100, 100},
  };
  for (const auto& c : cases) {
    oxDataChunk<CoreDouble> chunk;
    chunk.data.reserve(c.capacity);
    chunk.data.resize(3);
    logs.clear();
    reserveSamples(chunk, c.expected);
    EXPECT_EQ(chunk.data.capacity(), c.capacityAfter) << c.capacity << " for " << c.expected;
    EXPECT_EQ(chunk.data.size(), 3u);
    const bool cut = c.capacityAfter != c.capacity;
    EXPECT_EQ(logs.contains("Buffer shrinking from " + std::to_string(c.capacity) + " to " +
                            std::to_string(c.expected)),
              cut);
  }
}

TEST(OxData, LettingTheOldestRecordsGoSaysWhetherAnyWent) {
  // Two chunks of ten records, the oldest with storage for ten thousand: a
  // bound that only the spare storage exceeds keeps every record and gives
  // the storage back; a tighter one lets the oldest records go, the newest
  // staying; a bound above what is held changes nothing.
  const auto make = [](std::size_t reserve) {
    auto node = std::make_unique<DoubleNode>(true);
    node->growBy(2);
    node->chunks()[0]->data.reserve(reserve);
    for (int i = 0; i < 10; ++i) {
      node->chunks()[0]->data.push_back(CoreDouble{static_cast<uint64_t>(i), 1.0 * i});
      node->chunks()[1]->data.push_back(CoreDouble{static_cast<uint64_t>(10 + i), 10.0 + i});
    }
    return node;
  };
  {
    auto node = make(10000);
    EXPECT_FALSE(node->letOldestRecordsGo(node->heldBytes() - 1000 * sizeof(CoreDouble)));
    EXPECT_EQ(node->chunks()[0]->data.size(), 10u);
    EXPECT_EQ(node->chunks()[1]->data.size(), 10u);
    EXPECT_LT(node->chunks()[0]->data.capacity(), 10000u);
  }
  {
    // Room for five of the oldest chunk's records: its newest five stay.
    auto node = make(10);
    const uint64_t target = node->heldBytes() - 5 * sizeof(CoreDouble);
    EXPECT_TRUE(node->letOldestRecordsGo(target));
    EXPECT_LE(node->heldBytes(), target);
    ASSERT_EQ(node->chunks()[0]->data.size(), 5u);
    EXPECT_EQ(node->chunks()[0]->data.front().timestamp, 5u);
    EXPECT_EQ(node->chunks()[1]->data.size(), 10u);
  }
  {
    auto node = make(10);
    const uint64_t held = node->heldBytes();
    EXPECT_FALSE(node->letOldestRecordsGo(held));
    EXPECT_EQ(node->heldBytes(), held);
  }
}

}  // namespace
}  // namespace orvex
