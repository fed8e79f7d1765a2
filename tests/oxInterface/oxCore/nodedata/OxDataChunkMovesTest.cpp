/*
 * Exercises the operations that move, recycle, copy, remove, cut out and split the chunks of a
 * double node. Chunks run from the oldest at the front to the newest at the back: appends and
 * timing settings reach the back one, while shiftBuffer takes from the front. Comparing chunk
 * pointers tells a moved chunk from a copied one, and comparing capacities shows whether storage
 * was reused. The frame tests cut one series of records into chunks in every possible way and
 * expect the same frame from each.
 */
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "NodeTestChunks.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::DoubleNode;
using testing::nodeWithChunks;
using testing::stampsOf;
using testing::steps;
using Stamps = std::vector<uint64_t>;

// The capacity reserved for a chunk before it is emptied, and the one it must have afterwards.
struct RecycleCase {
  std::size_t capacity;
  std::size_t capacityAfter;
};

// The chunk that becomes newest before the recycled one holds 30 records, which sets the limit at
// 60. Capacities of 50 and 60 are kept, while 61 is cut back to 30, so one large round does not
// hold its memory for good.
TEST(OxDataChunkMoves, ShiftBufferRecyclesTheOldestChunk) {
  for (const RecycleCase& c : {RecycleCase{50, 50}, RecycleCase{60, 60}, RecycleCase{61, 30}}) {
    auto node = nodeWithChunks({steps(1, 10, 1), steps(11, 30, 1), steps(31, 60, 1)});
    node->chunks()[0]->data.reserve(c.capacity);
    node->chunks()[0]->header->name = "old";
    ContinuousTime timing;
    timing.fillHoles = true;
    timing.detectSampleLoss = true;
    timing.minDelta = 1;
    timing.dataLoss = true;
    timing.lastTimestamp = 60;
    node->setLastContinuousTime(timing);
    // Kept to show below that the chunk object itself goes to the back of the node, rather than a
    // new one being made.
    const auto recycled = node->chunks()[0];
    node->shiftBuffer();
    ASSERT_EQ(node->chunkCount(), 3u);
    EXPECT_EQ(node->chunks()[0]->data.size(), 20u);
    EXPECT_EQ(node->chunks()[1]->data.size(), 30u);
    const auto& last = *node->chunks()[2];
    EXPECT_EQ(node->chunks()[2], recycled);
    EXPECT_TRUE(last.data.empty());
    EXPECT_EQ(last.data.capacity(), c.capacityAfter) << c.capacity;
    // The settings and the last timestamp pass from the former newest chunk to the recycled one,
    // so detection can go on. The step, the loss mark and the header's name belong to the old
    // records and are reset.
    EXPECT_TRUE(last.timing.fillHoles);
    EXPECT_TRUE(last.timing.detectSampleLoss);
    EXPECT_EQ(last.timing.lastTimestamp, 60u);
    EXPECT_EQ(last.timing.minDelta, 0u);
    EXPECT_FALSE(last.timing.dataLoss);
    EXPECT_TRUE(last.header->name.empty());
  }
}

// A chunk that never held records takes the capacity the newest chunk
// grew to, as far as the cut-back rule allows it (no more than twice the
// newest's records); one that held records keeps its own.
TEST(OxDataChunkMoves, ShiftBufferGivesAChunkOfTheFirstRoundTheNewestsCapacity) {
  // The newest chunk holds 30 records, so a capacity of 60 is just allowed and 61 is not, which
  // leaves the recycled chunk at 0. The used chunk stays at its own 10 although 60 would be
  // allowed.
  const struct {
    std::size_t newestCapacity;
    bool used;
    std::size_t capacityAfter;
  } cases[] = {{60, false, 60}, {61, false, 0}, {60, true, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newestCapacity);
    auto node = nodeWithChunks({{}, steps(1, 30, 1)});
    // Reserving is enough to pass for a chunk that held records: having a capacity is what tells
    // it from one of the first round.
    if (c.used) {
      node->chunks()[0]->data.reserve(10);
    }
    node->chunks()[1]->data.reserve(c.newestCapacity);
    node->shiftBuffer();
    EXPECT_TRUE(node->chunks()[1]->data.empty());
    EXPECT_EQ(node->chunks()[1]->data.capacity(), c.capacityAfter);
  }
}

// A node made anew takes the storage of the one it replaces, chunk by
// chunk where that one holds more, and none of its records.
TEST(OxDataChunkMoves, ANewNodeTakesTheStorageButNoRecordsOfTheOldOne) {
  // Chunks are matched by index. The first takes room for 400, the second grows to at least 100
  // and keeps its own three records, and the third, with 198 records against two, has nothing to
  // gain.
  auto old = nodeWithChunks({steps(1, 40, 1), steps(41, 50, 1), steps(51, 52, 1)});
  old->chunks()[0]->data.reserve(400);
  old->chunks()[1]->data.reserve(100);
  auto fresh = nodeWithChunks({{}, steps(100, 102, 1), steps(103, 300, 1)});
  fresh->takeStorageOf(*old);
  ASSERT_EQ(fresh->chunkCount(), 3u);
  EXPECT_TRUE(fresh->chunks()[0]->data.empty());
  EXPECT_EQ(fresh->chunks()[0]->data.capacity(), 400u);
  EXPECT_EQ(stampsOf(*fresh->chunks()[1]), steps(100, 102, 1));
  EXPECT_GE(fresh->chunks()[1]->data.capacity(), 100u);
  EXPECT_EQ(stampsOf(*fresh->chunks()[2]), steps(103, 300, 1)) << "larger than the old one's: its own";
  // Another kind of node has no storage to give.
  oxData<CoreInteger> integers(true);
  integers.growBy(1);
  // A node of another type is passed over without an error here, unlike in the transfers and
  // copies, which throw.
  fresh->takeStorageOf(integers);
  EXPECT_EQ(stampsOf(*fresh->chunks()[2]), steps(103, 300, 1));
}

TEST(OxDataChunkMoves, ShiftBufferOnASingleChunkChangesNothing) {
  auto node = nodeWithChunks({{1, 2, 3}});
  const auto chunk = node->chunks()[0];
  // With one chunk, the oldest is also the newest, and nothing is left to take the settings from
  // once it is set aside. The call throws, but the chunk must be back in its place with its
  // records.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { node->shiftBuffer(); }),
              testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
  ASSERT_EQ(node->chunkCount(), 1u);
  EXPECT_EQ(node->chunks()[0], chunk);
  EXPECT_EQ(chunk->data.size(), 3u);
}

// A ring of buffers grown at its oldest end: the new chunks are empty and
// come first, the chunks with data keep their order at the newest end, so
// that the next shifts recycle the new ones first.
TEST(OxDataChunkMoves, GrowOldestByAddsEmptyChunksBeforeTheOldest) {
  auto node = nodeWithChunks({steps(1, 10, 1), steps(11, 20, 1)});
  const auto older = node->chunks()[0];
  const auto newest = node->chunks()[1];
  node->growOldestBy(2);
  ASSERT_EQ(node->chunkCount(), 4u);
  EXPECT_TRUE(node->chunks()[0]->data.empty());
  EXPECT_TRUE(node->chunks()[1]->data.empty());
  EXPECT_EQ(node->chunks()[2], older);
  EXPECT_EQ(node->chunks()[3], newest);
  // Each shift sends one of the two empty chunks to the back, so after two of them the chunks with
  // data stand at the front again, still in order and with no record lost.
  node->shiftBuffer();
  node->shiftBuffer();
  EXPECT_EQ(node->chunks()[0], older);
  EXPECT_EQ(stampsOf(*node->chunks()[1]), steps(11, 20, 1));
}

// The limit here is wider than in shiftBuffer: with 100 records a capacity of 400, four times as
// much, is kept, and 401 is cut to 200. The last value and last timestamp outlive the records,
// while the step and the trigger are reset.
TEST(OxDataChunkMoves, ClearLastBuffer) {
  for (const RecycleCase& c : {RecycleCase{400, 400}, RecycleCase{401, 200}}) {
    auto node = nodeWithChunks({steps(1, 100, 1)});
    node->chunks()[0]->data.reserve(c.capacity);
    ContinuousTime timing;
    timing.throwOnSampleLoss = true;
    timing.minDelta = 1;
    timing.trigger = 9;
    timing.lastTimestamp = 100;
    node->setLastContinuousTime(timing);
    node->clearLastBuffer();
    const auto& chunk = *node->chunks()[0];
    EXPECT_TRUE(chunk.data.empty());
    EXPECT_EQ(chunk.data.capacity(), c.capacityAfter);
    EXPECT_EQ(node->lastValue().timestamp, 100u);
    EXPECT_TRUE(chunk.timing.throwOnSampleLoss);
    EXPECT_EQ(chunk.timing.lastTimestamp, 100u);
    EXPECT_EQ(chunk.timing.minDelta, 0u);
    EXPECT_EQ(chunk.timing.trigger, 0u);
  }
}

TEST(OxDataChunkMoves, Transfers) {
  auto source = nodeWithChunks({{1}, {2}});
  const auto first = source->chunks()[0];
  auto destination = nodeWithChunks({{0}});
  // The error comes after the chunks that do exist have moved: the destination ends with 1 + 2 = 3
  // chunks and the source with none. A caller who catches it must not expect the nodes to be
  // unchanged.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { source->transfer(destination, 3); }),
              testing::Threw<OXAPIException>(0x8000, "Not enough chunks available to transfer."));
  EXPECT_TRUE(source->empty());
  ASSERT_EQ(destination->chunkCount(), 3u);
  EXPECT_EQ(destination->chunks()[1], first) << "the chunk object itself moves";
  EXPECT_EQ(destination->lastValue().timestamp, 2u);

  auto recycling = nodeWithChunks({{1}, {2}});
  auto target = nodeWithChunks({{5}});
  target->setFillHoles(true);
  target->setLastChunkTimestamp(5);
  // Asking for three chunks when there are two is no error here: the third is made anew, which
  // gives 1 + 3 = 4. The chunks arrive without records and carry the destination's settings and
  // last timestamp, not those of the source.
  recycling->transferRecycle(target, 3);
  EXPECT_TRUE(recycling->empty());
  ASSERT_EQ(target->chunkCount(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(target->chunks()[i]->data.empty());
    EXPECT_TRUE(target->chunks()[i]->timing.fillHoles);
    EXPECT_EQ(target->chunks()[i]->timing.lastTimestamp, 5u);
  }
  EXPECT_EQ(target->lastValue().timestamp, 5u);

  auto clearing = nodeWithChunks({{1}, {2}});
  auto cleared = std::make_shared<DoubleNode>(true);
  // As with transfer, both existing chunks have arrived by the time the error is thrown.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { clearing->transferAndClear(cleared, 3); }),
              testing::Threw<OXAPIException>(0x8000, "Not enough chunks available to transfer."));
  EXPECT_EQ(cleared->chunkCount(), 2u);

  // A null destination and one of another type are refused with the same error.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { clearing->transfer(nullptr, 1); }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>(
                  [&] { clearing->transferRecycle(std::make_shared<OxNodeNone>(), 1); }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));
}

TEST(OxDataChunkMoves, Copies) {
  auto source = nodeWithChunks({{1}, {2}, {3}});
  source->setModuleNodeFlag(true);
  source->chunks()[1]->header->status = ChunkHeader::selectedStatus;
  // copyTo wants the exact number of chunks, so 2 of 3 is refused. This check comes before the one
  // on the destination: a null destination is reported only once the count is right.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { source->copyTo(nullptr, 2); }),
              testing::Threw<OXAPIException>(0x8000, "Not enough or too many chunks available to copy."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { source->copyTo(nullptr, 3); }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));
  auto destination = nodeWithChunks({{0}});
  destination->setName("/dev1/kept");
  source->copyTo(destination, 3);
  ASSERT_EQ(destination->chunkCount(), 4u);
  EXPECT_TRUE(destination->moduleNode());
  EXPECT_EQ(destination->name(), "/dev1/kept");
  EXPECT_NE(destination->chunks()[1], source->chunks()[0]) << "copies are deep";
  EXPECT_EQ(stampsOf(*destination->chunks()[3]), (Stamps{3}));

  // Source and destination are the same node, so the chunks to copy must be fixed before the list
  // grows. The three copies follow the originals in order, which gives six.
  source->copyTo(source, 3);
  ASSERT_EQ(source->chunkCount(), 6u);
  EXPECT_EQ(stampsOf(*source->chunks()[5]), (Stamps{3}));

  auto selected = std::make_shared<DoubleNode>(true);
  // Only the chunk {2} was marked as selected, but the copy into itself duplicated its header
  // status too, so two of the six chunks are taken.
  source->copySelectedTo(selected, 6);
  ASSERT_EQ(selected->chunkCount(), 2u);
  EXPECT_EQ(stampsOf(*selected->chunks()[1]), (Stamps{2}));
}

TEST(OxDataChunkMoves, MoveFirstChunkData) {
  auto source = nodeWithChunks({{1, 2}, {3}});
  source->chunks()[0]->timing.trigger = 7;
  auto destination = nodeWithChunks({{9}});
  destination->lastChunkHeader()->status = ChunkHeader::colorStatus | ChunkHeader::nameStatus;
  destination->lastChunkHeader()->color = 0xFF;
  destination->lastChunkHeader()->name = "mine";
  const auto movedHeader = source->chunks()[0]->header;
  // The records, timing and header of the source's first chunk replace those of the destination's
  // last one; the 9 is gone and no chunk is added. The header object is the source's, but the
  // colour and name set on the destination are written into it together with their status bits.
  source->moveFirstChunkData(destination);
  EXPECT_EQ(source->chunkCount(), 1u);
  EXPECT_EQ(stampsOf(*destination->chunks()[0]), (Stamps{1, 2}));
  EXPECT_EQ(destination->chunks()[0]->timing.trigger, 7u);
  EXPECT_EQ(destination->lastChunkHeader(), movedHeader);
  EXPECT_EQ(movedHeader->color, 0xFFu);
  EXPECT_EQ(movedHeader->name, "mine");
  EXPECT_EQ(movedHeader->status, ChunkHeader::colorStatus | ChunkHeader::nameStatus);
  // A null destination or one without chunks is ignored without an error, and the source keeps its
  // remaining chunk.
  source->moveFirstChunkData(nullptr);
  source->moveFirstChunkData(std::make_shared<DoubleNode>(true));
  EXPECT_EQ(source->chunkCount(), 1u);
}

struct RemoveCase {
  uint64_t created;
  bool result;
  std::size_t chunksAfter;
};

// The three chunks are created at 10, 20 and 30. Removing 30, the last, returns true; removing 10
// returns false although the chunk is gone, and so does 99, which matches nothing. A false result
// therefore does not mean that nothing was removed.
TEST(OxDataChunkMoves, Removals) {
  for (const RemoveCase& c : {RemoveCase{30, true, 2}, RemoveCase{10, false, 2}, RemoveCase{99, false, 3}}) {
    auto node = nodeWithChunks({{1}, {2}, {3}});
    for (std::size_t i = 0; i < 3; ++i)
      node->chunkHeader(static_cast<int64_t>(i))->createdTimestamp = 10 * (i + 1);
    EXPECT_EQ(node->removeChunk(c.created), c.result) << c.created;
    EXPECT_EQ(node->chunkCount(), c.chunksAfter);
  }
  auto node = nodeWithChunks({{}, {1}, {}, {2}});
  node->removeEmptyChunks();
  EXPECT_EQ(node->chunkCount(), 2u);
  node->chunks()[0]->header->setFlag(ChunkHeader::finishedFlag, false);
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 1u);
  node->lastChunkHeader()->setFlag(ChunkHeader::finishedFlag, true);
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 1u);
}

// A frame takes the records from begin up to but not including end. With neighbours it also takes
// the record before begin and the first one at or after end.
struct RangeCase {
  uint64_t begin;
  uint64_t end;
  bool withNeighbours;
  Stamps expected;
};

// The records 50, 100, ..., 250 as a node's polls may have brought them: cut
// into chunks before each record whose bit is set in `cuts` (bit 0 before
// 100, up to bit 3 before 250), with an empty chunk at the first cut when
// `emptyAtCut` is set.
std::vector<Stamps> cutRecords(unsigned cuts, bool emptyAtCut) {
  std::vector<Stamps> chunks{{50}};
  bool emptyMade = false;
  for (unsigned i = 0; i < 4; ++i) {
    // For example, cuts = 5 has bits 0 and 2 set and gives {50}, {100, 150}, {200, 250}. With
    // emptyAtCut an empty chunk stands between {50} and {100, 150}.
    if ((cuts & (1u << i)) != 0) {
      if (emptyAtCut && !emptyMade) chunks.emplace_back();
      emptyMade = true;
      chunks.emplace_back();
    }
    chunks.back().push_back(100 + 50 * i);
  }
  return chunks;
}

// Used in failure messages only, so that a failing cut can be read off, as in {50 }{100 150 }.
std::string chunksText(const std::vector<Stamps>& chunks) {
  std::string out;
  for (const Stamps& chunk : chunks) {
    out += "{";
    for (uint64_t t : chunk) out += std::to_string(t) + " ";
    out += "}";
  }
  return out;
}

TEST(OxDataChunkMoves, MakeDataChunk) {
  // The range 120 to 130 holds no record but lies between two, so both neighbours are taken. The
  // ranges 300 to 400 and 0 to 40 lie wholly outside the data and give an empty frame, without the
  // nearest record. At either end of the data the missing neighbour is simply left out, as for 50
  // to 60.
  const RangeCase cases[] = {
      {100, 200, false, {100, 150}},
      {100, 200, true, {50, 100, 150, 200}},
      {0, 1000, true, {50, 100, 150, 200, 250}},
      {300, 400, true, {}},
      {50, 60, true, {50, 100}},
      {0, 40, true, {}},
      {120, 130, true, {100, 150}},
      {120, 200, true, {100, 150, 200}},
      {100, 180, true, {50, 100, 150, 200}},
      {210, 1000, true, {200, 250}},
      {250, 1000, true, {200, 250}},
  };
  // However the polls cut the records into chunks, a frame is the same: its
  // neighbours are taken across the chunk boundaries.
  for (unsigned cuts = 0; cuts < 16; ++cuts) {
    for (bool emptyAtCut : {false, true}) {
      const std::vector<Stamps> chunks = cutRecords(cuts, emptyAtCut);
      auto source = nodeWithChunks(chunks);
      for (const auto& c : cases) {
        DoubleNode node(true);
        EXPECT_TRUE(node.makeDataChunk(source.get(), c.begin, c.end, 77, c.withNeighbours));
        ASSERT_EQ(node.chunkCount(), 1u);
        EXPECT_EQ(stampsOf(*node.chunks()[0]), c.expected)
            << c.begin << ".." << c.end << " from " << chunksText(chunks);
        // The capacity matches exactly, so the frame's size is worked out over all source chunks
        // before the records are copied.
        EXPECT_EQ(node.chunks()[0]->data.capacity(), c.expected.size());
        EXPECT_EQ(node.chunks()[0]->timing.trigger, 77u);
      }
    }
  }
  // Chunks out of time order (a clock that went back) are searched one by
  // one: each gives the records of its own that the frame takes.
  auto unordered = nodeWithChunks({{200, 250}, {50, 100}});
  DoubleNode fromUnordered(true);
  // The second chunk gives 100, which is in the range, and 50 as its neighbour. The 200 at the
  // range's end is not taken, as it stands in an earlier chunk and not after 100.
  fromUnordered.makeDataChunk(unordered.get(), 100, 200, 0, true);
  EXPECT_EQ(stampsOf(*fromUnordered.chunks()[0]), (Stamps{50, 100}));
  auto twoChunks = nodeWithChunks({{50, 100}, {150, 200, 250}});
  DoubleNode node(true);
  // The range spans both chunks; 250 is the excluded end, so one record comes from the first chunk
  // and two from the second.
  node.makeDataChunk(twoChunks.get(), 100, 250, 0, false);
  EXPECT_EQ(stampsOf(*node.chunks()[0]), (Stamps{100, 150, 200}));
  EXPECT_EQ(node.chunks()[0]->data.capacity(), 3u);
  OxNodeNone none;
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { node.makeDataChunk(&none, 0, 1, 0, false); }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { node.appendToDataChunk(nullptr, 0, 1, 0, false); }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));
}

TEST(OxDataChunkMoves, AppendToDataChunk) {
  auto source = nodeWithChunks({{50, 100, 150, 200, 250, 300}});
  auto node = nodeWithChunks({{100, 150}});
  // The frame already ends at 150, so of the range 120 to 250 only 200 is added and nothing is
  // doubled. The result is false as long as the last chunk is continued.
  EXPECT_FALSE(node->appendToDataChunk(source.get(), 120, 250, 5, false));
  EXPECT_EQ(stampsOf(*node->chunks()[0]), (Stamps{100, 150, 200}));
  EXPECT_FALSE(node->appendToDataChunk(source.get(), 120, 250, 5, true));
  EXPECT_EQ(stampsOf(*node->chunks()[0]), (Stamps{100, 150, 200, 250}));
  // The range begins at 260, after the frame's last record 250, so a new chunk is opened and the
  // result is true.
  EXPECT_TRUE(node->appendToDataChunk(source.get(), 260, 400, 5, false));
  ASSERT_EQ(node->chunkCount(), 2u);
  EXPECT_EQ(stampsOf(*node->chunks()[1]), (Stamps{300}));

  // A frame continued from 150: the same records however the polls cut
  // the source, the end's neighbour taken from the next chunk too.
  const RangeCase cases[] = {
      {120, 200, true, {100, 150, 200}},      {120, 220, true, {100, 150, 200, 250}},
      {120, 250, true, {100, 150, 200, 250}}, {120, 1000, true, {100, 150, 200, 250}},
      {120, 220, false, {100, 150, 200}},
  };
  for (unsigned cuts = 0; cuts < 16; ++cuts) {
    for (bool emptyAtCut : {false, true}) {
      const std::vector<Stamps> chunks = cutRecords(cuts, emptyAtCut);
      auto cutSource = nodeWithChunks(chunks);
      for (const auto& c : cases) {
        // A new frame for each case, because the append changes it.
        auto frame = nodeWithChunks({{100, 150}});
        EXPECT_FALSE(frame->appendToDataChunk(cutSource.get(), c.begin, c.end, 5, c.withNeighbours));
        EXPECT_EQ(stampsOf(*frame->chunks()[0]), c.expected)
            << c.begin << ".." << c.end << " from " << chunksText(chunks);
      }
    }
  }
}

// Marks cut the records at their times: one that opens starts a piece, and the next mark ends it.
// Here 100 to 200 and 300 to the end give two pieces, and the records between 200 and 300 belong
// to neither. The second chunk's 999 appears nowhere, since only the first chunk is split.
TEST(OxDataChunkMoves, Split) {
  auto node = nodeWithChunks({steps(50, 400, 50), {999}});
  node->setTimebase(1e-6);
  node->setEquisampled(true);
  const auto mark = [](uint64_t t, bool opens) {
    // The first pair is there to be passed over: the time has to come from the pair with the
    // node's own name.
    return SplitMark{{{"/dev1/other", 1}, {"/dev1/x", t}}, opens, false};
  };
  std::vector<OxNodePtr> out;
  node->split(out, {mark(100, true), mark(200, false), mark(300, true)}, "/dev1/x");
  ASSERT_EQ(out.size(), 2u);
  const auto piece = [&](std::size_t i) { return std::dynamic_pointer_cast<DoubleNode>(out[i]); };
  EXPECT_EQ(stampsOf(*piece(0)->chunks()[0]), (Stamps{100, 150}));
  EXPECT_EQ(stampsOf(*piece(1)->chunks()[0]), (Stamps{300, 350, 400}));
  EXPECT_EQ(piece(0)->timebase(), 1e-6);
  EXPECT_FALSE(piece(0)->equisampled());
  EXPECT_EQ(node->chunkCount(), 2u) << "the node itself is unchanged";

  out.clear();
  node->split(out, {mark(10, false)}, "/dev1/unknown");  // unknown name: the first pair's time
  // The first pair's time is 1 and the mark opens nothing, so the single piece is what lies before
  // 1: a node whose chunk has no records.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(piece(0)->isDataEmpty());

  DoubleNode untimed(false);
  testing::addChunk(untimed, {1, 2});
  out.clear();
  // Without timestamps there is nothing to compare a mark with, so the piece gets all records of
  // the chunk although the mark's time is 0.
  untimed.split(out, {mark(0, false)}, "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(piece(0)->chunks()[0]->data.size(), 2u);
  out.clear();
  untimed.split(out, {SplitMark{{}, false, true}}, "");
  EXPECT_TRUE(out.empty());
  // The node does have a chunk here; the empty list of marks alone leads to this error.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { untimed.split(out, {}, ""); }),
              testing::Threw<OXAPIException>(0x8000, "No chunk available to split."));
}

}  // namespace
}  // namespace orvex
