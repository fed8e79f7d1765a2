// Vector nodes: transfers reassembled from events into records whose bytes
// every copy shares, the TRQ kinds with their decoded headers and the
// waveform conversion, whole records on resampling grids, and the vectors
// the simulated data server streams reaching nodes through a real session.
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Path used by events built without one of their own. A node takes its name from the path of its
// first event, so tests feeding one node several events keep to a single path.
constexpr const char* kPath = "/dev8047/awgs/0/waveform/waves/0";

// An event of blocks laid one behind the other, each header followed by its
// own bytes.
class BlockEvent {
 public:
  // Zeroing the whole event first makes count start at 0 and leaves a terminator behind the path,
  // since the memcpy copies only path.size() bytes. The path must therefore be shorter than the
  // event's path field.
  explicit BlockEvent(const std::string& path = kPath) {
    std::memset(event_.get(), 0, sizeof(OXEvent));
    event_->valueType = OX_VALUE_TYPE_VECTOR_DATA;
    std::memcpy(event_->path, path.data(), path.size());
    // The event points into its own data array. It lives on the heap, so moving a BlockEvent
    // leaves this pointer valid, whereas a bytewise copy of the OXEvent would still point into the
    // source.
    event_->value = event_->data;
  }
  // Writes the header at the current end and the bytes straight after it, without padding. The
  // header is not compared with the bytes, so a test can announce more elements than it supplies.
  // Callers keep the sum of all blocks within the event's data area, as nothing here checks it.
  BlockEvent& add(const VectorBlockHeader& header, const std::vector<uint8_t>& bytes) {
    writeVectorBlockHeader(event_->data + offset_, header);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
      std::memcpy(event_->data + offset_ + kVectorBlockHeaderSize, bytes.data(), bytes.size());
    // Advances by the bytes really written, not by what the header announces.
    offset_ += kVectorBlockHeaderSize + bytes.size();
    ++event_->count;
    return *this;
  }
  OXEvent& operator*() { return *event_; }

 private:
  std::unique_ptr<OXEvent> event_ = std::make_unique<OXEvent>();
  std::size_t offset_ = 0;
};

// Raw bytes in host order. T must be trivially copyable, because the elements are copied as
// memory.
template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Reads a record's buffer back as T without checking elementType(), so the caller picks the
// matching T. The division drops trailing bytes that fill no whole T, and copying into a vector of
// T avoids reading the shared bytes through a misaligned pointer.
template <class T>
std::vector<T> valuesOf(const CoreVectorData& v) {
  std::vector<T> out(v.data()->size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), v.data()->data(), out.size() * sizeof(T));
  return out;
}

// Block `number` of a transfer of `values` split `per` elements a block,
// behind `header` (extra-header bytes) with the given info word.
struct Transfer {
  uint64_t timestamp = 1000;
  // Has to agree with elementBytes below: the type only goes into the header, while the size does
  // all the slicing. The defaults describe doubles, which is why doubles() sets neither.
  uint32_t elementType = OX_VECTOR_ELEMENT_DOUBLE;
  std::vector<uint8_t> stream;  // extra header, then the elements
  uint32_t elementBytes = 8;
  // Upper bound of elements in a block; the last block carries what remains.
  uint32_t per = 2;
  uint32_t info = 0;
  // Written into every block of the transfer.
  uint8_t flags = 0;

  static Transfer doubles(uint64_t timestamp, const std::vector<double>& values, uint32_t per = 2) {
    Transfer t;
    t.timestamp = timestamp;
    t.stream = bytesOf(values);
    t.per = per;
    return t;
  }
  // Rounds up, with a minimum of one: 3 doubles at 2 a block give (3 + 1) / 2 = 2, and an empty
  // stream gives 0, raised to 1. That minimum lets a transfer without elements still send a header
  // with its flags.
  uint32_t blocks() const {
    // The extra header counts as elements too: 32 header bytes and two doubles are 48 / 8 = 6
    // elements.
    const uint64_t total = stream.size() / elementBytes;
    return static_cast<uint32_t>(std::max<uint64_t>(1, (total + per - 1) / per));
  }
  // Cuts block `number` out of the stream. For 3 doubles at 2 a block, block 1 has offset 2,
  // min(2, 3 - 2) = 1 element and the bytes 16 to 24. `number` must be below blocks(), otherwise
  // the unsigned difference of total and offset wraps around.
  void addBlock(BlockEvent& event, uint32_t number) const {
    VectorBlockHeader h;
    h.timestamp = timestamp;
    h.blockNumber = number;
    h.totalElements = stream.size() / elementBytes;
    // Widened before the multiplication, so that the product is formed in 64 bits.
    h.blockOffset = uint64_t{number} * per;
    h.blockElements = static_cast<uint32_t>(std::min<uint64_t>(per, h.totalElements - h.blockOffset));
    h.elementType = static_cast<uint8_t>(elementType);
    h.extraHeaderInfo = info;
    h.flags = flags;
    const auto from = stream.begin() + static_cast<std::ptrdiff_t>(h.blockOffset * elementBytes);
    event.add(h,
              std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(h.blockElements * elementBytes)));
  }
  void addAll(BlockEvent& event) const {
    for (uint32_t b = 0; b < blocks(); ++b) addBlock(event, b);
  }
};

// An event with count 0 still goes through the path handling: the first one names the node, and
// one with a different path is refused although it carries no block. The refusal leaves the name
// as it was.
TEST(VectorDataNode, EmptyEventOnlyNamesTheNode) {
  oxData<CoreVectorData> node(true);
  BlockEvent event;
  node.appendData(*event);
  EXPECT_EQ(node.name(), kPath);
  EXPECT_TRUE(node.empty());
  BlockEvent other("/dev8047/awgs/0/waveform/waves/1");
  EXPECT_THROW(node.appendData(*other), OXException);
  EXPECT_EQ(node.name(), kPath);
}

// A transfer may begin in one event and end in the next, so the node keeps the unfinished part
// between calls to appendData. All transfers completed within one call land in the same chunk.
TEST(VectorDataNode, TransfersOverEventsAndSeveralInOneEvent) {
  oxData<CoreVectorData> node(true);
  // Two blocks, {1, 2} and {3}. Event a gets only the first of them.
  const Transfer first = Transfer::doubles(1000, {1, 2, 3});
  BlockEvent a;
  first.addBlock(a, 0);
  node.appendData(*a);
  EXPECT_TRUE(node.empty()) << "an unfinished transfer adds no chunk";

  // The rest of the first, a whole second and a third in one event.
  const Transfer second = Transfer::doubles(2000, {4, 5, 6, 7, 8});
  const Transfer third = Transfer::doubles(3000, {9});
  // Five blocks: the remaining one of the first transfer, three of the second (2 + 2 + 1 values)
  // and one of the third.
  BlockEvent b;
  first.addBlock(b, 1);
  second.addAll(b);
  third.addAll(b);
  node.appendData(*b);
  ASSERT_EQ(node.chunkCount(), 1u);
  const auto& data = node.chunks()[0]->data;
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(valuesOf<double>(data[0]), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(valuesOf<double>(data[1]), (std::vector<double>{4, 5, 6, 7, 8}));
  EXPECT_EQ(valuesOf<double>(data[2]), (std::vector<double>{9}));
  EXPECT_EQ(data[0].timestamp(), 1000u);
  EXPECT_EQ(data[2].timestamp(), 3000u);
  EXPECT_EQ(node.lastChunkTimestamp(), 3000u);
  // Appending does not touch the staging value. It keeps its default, a timestamp of 0 and a
  // buffer that is empty but not null, until clearLastBuffer fills it. A vector has no single
  // number to report, hence the NaN below.
  EXPECT_EQ(node.lastValue().timestamp(), 0u);
  EXPECT_TRUE(node.lastValue().data()->empty());
  EXPECT_TRUE(std::isnan(node.lastDoubleValue()));
}

// A failed transfer becomes a record with a status instead of vanishing, so a reader can see the
// gap. It must not disturb the reassembly of the transfer behind it in the same event.
TEST(VectorDataNode, FailedTransferIsAppendedWithItsFlagAndTheNextIsNormal) {
  oxData<CoreVectorData> node(true);
  // No values, yet blocks() still yields one block, and that block carries the flag.
  Transfer failed = Transfer::doubles(500, {});
  failed.flags = kVectorBlockFailed;
  BlockEvent event;
  failed.addAll(event);
  Transfer::doubles(600, {1, 2, 3, 4}).addAll(event);
  node.appendData(*event);
  const auto& data = node.chunks()[0]->data;
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].status(), CoreVectorData::kStatusFailed);
  EXPECT_EQ(data[0].timestamp(), 500u);
  EXPECT_EQ(data[1].status(), 0);
  EXPECT_EQ(valuesOf<double>(data[1]), (std::vector<double>{1, 2, 3, 4}));
}

TEST(VectorDataNode, BlockWalkStopsAtTheValueArea) {
  oxData<CoreVectorData> node(true);
  BlockEvent event;
  Transfer::doubles(100, {1}).addAll(event);
  // A block claiming more bytes than the area holds, and a count beyond it:
  // nothing past the area is read.
  VectorBlockHeader huge;
  huge.timestamp = 200;
  // These are counts of elements, so with doubles of 8 bytes the block announces eight times the
  // whole area.
  huge.totalElements = OX_EVENT_DATA_SIZE;
  huge.blockElements = OX_EVENT_DATA_SIZE;
  huge.elementType = OX_VECTOR_ELEMENT_DOUBLE;
  // Only the header is written. The block must be added before count is overwritten, because add()
  // increments it.
  event.add(huge, {});
  (*event).count = 0xFFFFFFFFu;
  // Captures from here on, so it has to exist before appendData logs the refusal.
  testing::CapturedLog logs;
  node.appendData(*event);
  ASSERT_EQ(node.chunks()[0]->data.size(), 1u);
  EXPECT_TRUE(logs.contains("announces")) << "the oversized block is refused by the reassembly";
}

// Copies and clones share the element buffer by pointer. That holds only as long as the node never
// writes into a buffer it has already handed out, which the later transfer puts to the test.
TEST(VectorDataNode, CopiesShareBytesAndKeepThemAfterLaterTransfers) {
  oxData<CoreVectorData> node(true);
  BlockEvent a;
  Transfer::doubles(1000, {1, 2, 3}).addAll(a);
  node.appendData(*a);
  auto copy = std::make_shared<oxData<CoreVectorData>>(true);
  node.copyTo(copy, 1);
  // Refers into the node's own chunk and is not read again after clearLastBuffer below. `copied`
  // refers into the copy's chunk and stays usable to the end.
  const CoreVectorData& original = node.chunks()[0]->data[0];
  const CoreVectorData& copied = copy->chunks()[0]->data[0];
  EXPECT_EQ(original.data().get(), copied.data().get()) << "no element is copied";
  // The clone comes back as the base node type. The cast also proves that it kept the vector kind.
  const auto clone = std::dynamic_pointer_cast<oxData<CoreVectorData>>(node.cloneWithLastChunk());
  ASSERT_TRUE(clone);

  // clearLastBuffer hands the stored vector to the staging value; the next
  // transfer must complete into buffers of its own.
  node.clearLastBuffer();
  EXPECT_EQ(node.lastValue().data().get(), copied.data().get());
  BlockEvent b;
  Transfer::doubles(2000, {7, 8, 9, 10}).addAll(b);
  node.appendData(*b);
  EXPECT_EQ(valuesOf<double>(copied), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(valuesOf<double>(clone->chunks()[0]->data[0]), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(valuesOf<double>(node.chunks()[0]->data[0]), (std::vector<double>{7, 8, 9, 10}));

  // Removing the source's chunks leaves the copies' bytes alive.
  node.setChunkCount(0);
  EXPECT_EQ(valuesOf<double>(copied), (std::vector<double>{1, 2, 3}));
}

// A timestamp going backwards is logged, not refused. The chunk's last timestamp follows the
// record appended last, here 4000, and is not the maximum.
TEST(VectorDataNode, OlderVectorIsAppendedAfterTheWarning) {
  testing::CapturedLog logs;
  oxData<CoreVectorData> node(true);
  BlockEvent event;
  Transfer::doubles(5000, {1}).addAll(event);
  Transfer::doubles(4000, {2}).addAll(event);
  node.appendData(*event);
  EXPECT_EQ(node.chunks()[0]->data.size(), 2u);
  EXPECT_EQ(node.lastChunkTimestamp(), 4000u);
  EXPECT_TRUE(logs.contains("Illegal timestamp"));
}

// Records at 100, 200, ... 900 (value = timestamp / 100) in one chunk.
std::shared_ptr<oxData<CoreVectorData>> gridSource() {
  // All nine transfers go into one event, and so into one chunk. The record of time t has index t
  // / 100 - 1, which the grid test uses to find it again.
  auto node = std::make_shared<oxData<CoreVectorData>>(true);
  BlockEvent event;
  for (uint64_t t = 100; t <= 900; t += 100)
    Transfer::doubles(t, {static_cast<double>(t / 100)}).addAll(event);
  node->appendData(*event);
  return node;
}

// Columns lie at start + i * delta, and each cell receives one stored record with the record's
// timestamp, not the column's. With start 150 and delta 200 the columns 150, 350, 550 and 750 take
// the records 100, 300, 500 and 700.
TEST(VectorDataNode, GridCellsHoldWholeRecordsWithTheirOwnTimestamps) {
  const auto source = gridSource();
  struct Case {
    uint64_t start, delta;
    int32_t operation;
    std::vector<uint64_t> timestamps;  // of the cells, 0 for an untouched default
    // Placements expected in each cell, counted even where the operation leaves the cell at its
    // default.
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      // Off the records' grid: the record at or before each column time.
      {150, 200, 0, {100, 300, 500, 700}, {1, 1, 1, 1}},
      // Dense columns step over several records: still the previous record.
      {190, 600, 0, {100, 700}, {1, 1}},
      // On the records' grid: the fast path assigns the records themselves.
      {200, 100, 0, {200, 300, 400}, {1, 1, 1}},
      // Averaging is not defined for vectors: counted, the cell untouched.
      {150, 200, 1, {0, 0, 0, 0}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Both interpolation values must give the same cells, because whole records are placed and no
    // values are computed between them.
    for (int32_t interpolation : {0, 2}) {
      // The source's step is learned by the sample-loss rules only; set it.
      source->chunks()[0]->timing.minDelta = 100;
      // New grid and counters for each run, so no counts or chunks carry over from the run before.
      oxData<CoreVectorData> grid(true);
      GridCounters counters;
      grid.makeDataChunkResampled(source.get(), counters, c.start, c.delta, 0, c.timestamps.size(),
                                  interpolation, c.operation, true, 0, 1, 0);
      const auto& cells = grid.chunks().back()->data;
      ASSERT_EQ(cells.size(), c.timestamps.size());
      for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].timestamp(), c.timestamps[i]) << c.start << "/" << c.delta << " cell " << i;
        // Here 0 marks the untouched default cell, which has no source record to compare with; 0 /
        // 100 - 1 would also be no valid index.
        if (c.timestamps[i] != 0) {
          EXPECT_EQ(valuesOf<double>(cells[i]),
                    std::vector<double>{static_cast<double>(c.timestamps[i] / 100)});
          const auto& stored = source->chunks()[0]->data[c.timestamps[i] / 100 - 1];
          EXPECT_EQ(cells[i].data().get(), stored.data().get()) << "cells share the record's bytes";
        }
      }
      EXPECT_EQ(counters.cellCounts, c.counts);
    }
  }
}

// --- The TRQ kinds ---

// The words of an extra header: `words` x 4 bytes, version major.minor.
uint32_t info(uint32_t words, uint32_t minor, uint32_t major = 0) {
  // Words fill the low 16 bits, minor starts at bit 16 and major at bit 21. info(8, 1) is 0x10008
  // and info(8, 0, 1) is 0x200008. A minor of 32 or more would spill into the major bits.
  return words | minor << 16 | major << 21;
}

// The defaults differ by kind: a scope record scales by 1.0 and a demodulator record by 0.0 until
// a header is decoded.
TEST(TrqVectorNodes, NewNodesHoldTheDefaultRecords) {
  EXPECT_EQ(oxData<TrqScopeVectorData>(true).lastValue().scaling, 1.0);
  EXPECT_EQ(oxData<TrqScopeVectorData>(true).lastValue().segmentCount, 1u);
  EXPECT_FALSE(oxData<TrqDemodulatorVectorData>(true).lastValue().headerDecoded);
  EXPECT_EQ(oxData<TrqDemodulatorVectorData>(true).lastValue().scaling, 0.0);
  EXPECT_EQ(oxData<TrqResultLoggerVectorData>(true).lastValue().loggerValue0, 1.0);
  EXPECT_TRUE(std::isnan(oxData<TrqWaveformVectorData>(true).lastDoubleValue()));
}

// The version check belongs to the kind of node, not to the reassembly: the logger throws on major
// version 1, while the waveform node accepts the very same transfer.
TEST(TrqVectorNodes, LoggerDecodesAndRefusesMajorVersionOneWaveformTakesIt) {
  // Result logger: 8 header words of version 0.1, then two doubles.
  std::vector<uint8_t> header(32, 0);
  // The stamp occupies header bytes 0 to 7 and the value bytes 16 to 23; the rest stays zero.
  const uint64_t stamp = 77;
  const double value0 = 3.5;
  std::memcpy(header.data(), &stamp, 8);
  std::memcpy(header.data() + 16, &value0, 8);
  // At 3 doubles a block the 32 header bytes do not fit into the first block of 24. The header can
  // only be decoded correctly once the blocks have been put together.
  Transfer good = Transfer::doubles(1000, {1.5, 2.5}, 3);
  good.stream.insert(good.stream.begin(), header.begin(), header.end());
  good.info = info(8, 1);
  Transfer refused = good;
  refused.timestamp = 2000;
  refused.info = info(8, 0, 1);
  // Valid in itself. It must be missing from the result because the exception ends the walk
  // through the event before reaching it.
  Transfer after = good;
  after.timestamp = 3000;

  BlockEvent event("/dev8047/qas/0/result/logger");
  good.addAll(event);
  refused.addAll(event);
  after.addAll(event);
  oxData<TrqResultLoggerVectorData> logger(true);
  EXPECT_THAT(
      testing::thrownBy<OXVersionException>([&] { logger.appendData(*event); }),
      testing::Threw<OXVersionException>(
          "The extra header version sent by the device (1.0.0) is not supported. Consider to upgrade the "
          "Kelvane "
          "API."));
  const auto& records = logger.chunks()[0]->data;
  ASSERT_EQ(records.size(), 1u) << "the record before stays, the blocks after are not read";
  EXPECT_TRUE(records[0].headerDecoded);
  EXPECT_EQ(records[0].loggerTimestamp, stamp);
  EXPECT_EQ(records[0].loggerValue0, value0);
  // The elements start behind the extra header; its four doubles' worth of bytes are not part of
  // the record's data.
  EXPECT_EQ(valuesOf<double>(records[0]), (std::vector<double>{1.5, 2.5}));

  oxData<TrqWaveformVectorData> waveform(true);
  BlockEvent waves("/dev8047/qas/0/result/logger");
  refused.addAll(waves);
  waveform.appendData(*waves);
  EXPECT_EQ(waveform.chunks()[0]->data.size(), 1u);
}

// Conversion takes the words in pairs as signed integers, real then imaginary, and scales each by
// 1 / 131071. The word 4294836225 is 2^32 - 131071, thus -131071 as a signed value, and becomes
// -1.0.
TEST(TrqVectorNodes, WaveformsAreConvertedUnlessFailedOrUnstamped) {
  const auto words = [](uint64_t timestamp, const std::vector<uint32_t>& values) {
    Transfer t;
    t.timestamp = timestamp;
    t.elementType = OX_VECTOR_ELEMENT_UINT32;
    t.elementBytes = 4;
    // Three words a block split the second pair of the first transfer over two blocks, so pairs
    // must be formed after the reassembly.
    t.per = 3;
    t.stream = bytesOf(values);
    return t;
  };
  BlockEvent event;
  words(1000, {1, 2, 4294836225u, 131071}).addAll(event);
  // An odd number of words: 10 and 20 make one complex value, and 30 has no partner and is
  // dropped.
  words(2000, {10, 20, 30}).addAll(event);
  words(0, {5, 6}).addAll(event);
  Transfer failed = words(3000, {});
  failed.flags = kVectorBlockFailed;
  failed.addAll(event);
  oxData<TrqWaveformVectorData> node(true);
  node.appendData(*event);
  const auto& records = node.chunks()[0]->data;
  ASSERT_EQ(records.size(), 4u);
  using C = std::complex<double>;
  EXPECT_EQ(records[0].elementType(), static_cast<uint32_t>(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE));
  // The expected values are products with the reciprocal, because the comparison is exact and a
  // direct division could differ in the last bit.
  EXPECT_EQ(valuesOf<C>(records[0]), (std::vector<C>{{1 * (1.0 / 131071), 2 * (1.0 / 131071)}, {-1.0, 1.0}}));
  EXPECT_EQ(valuesOf<C>(records[1]), (std::vector<C>{{10 * (1.0 / 131071), 20 * (1.0 / 131071)}}));
  EXPECT_EQ(records[2].elementType(), static_cast<uint32_t>(OX_VECTOR_ELEMENT_UINT32))
      << "timestamp 0 stays raw";
  EXPECT_EQ(valuesOf<uint32_t>(records[2]), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(records[3].status(), CoreVectorData::kStatusFailed);
}

// The decoded header fields have to travel with the record just as the shared bytes do, both into
// a clone and into the staging value.
TEST(TrqVectorNodes, CopiedRecordsKeepBytesAndDecodedFields) {
  std::vector<uint8_t> header(64, 0);
  const double scaling = 0.25;
  std::memcpy(header.data() + 16, &scaling, 8);
  Transfer t;
  t.elementType = OX_VECTOR_ELEMENT_UINT32;
  t.elementBytes = 4;
  // The 64 header bytes are 16 words and fill the first block exactly; the three samples follow in
  // a second one.
  t.per = 16;
  t.stream = header;
  const auto samples = bytesOf(std::vector<uint32_t>{1, 2, 3});
  t.stream.insert(t.stream.end(), samples.begin(), samples.end());
  t.info = info(16, 2);
  oxData<TrqScopeVectorData> node(true);
  BlockEvent a("/dev8047/scopes/0/wave");
  t.addAll(a);
  node.appendData(*a);
  const auto kept = std::dynamic_pointer_cast<oxData<TrqScopeVectorData>>(node.cloneWithLastChunk());
  node.clearLastBuffer();
  EXPECT_EQ(node.lastValue().scaling, scaling);
  Transfer next = t;
  next.timestamp = 5000;
  // Eight zero bytes read as the double 0.0. The second record thus differs from the first in its
  // scaling, and an overwritten clone would show.
  std::memset(next.stream.data() + 16, 0, 8);
  BlockEvent b("/dev8047/scopes/0/wave");
  next.addAll(b);
  node.appendData(*b);
  const TrqScopeVectorData& record = kept->chunks()[0]->data[0];
  EXPECT_EQ(record.scaling, scaling);
  EXPECT_EQ(valuesOf<uint32_t>(record), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(node.chunks()[0]->data[0].scaling, 0.0);
}

// --- Over a session ---

// The recording services' time limits, with the library's own node factory.
ClientSessionServices vectorServices() {
  ClientSessionServices services = testing::recordingServices();
  // The event decides which kind of node is made, and the casts further down depend on getting the
  // specific kind.
  services.makeEmptyNode = makeEmptyNodeFromEvent;
  return services;
}

// Runs each vector kind through the simulated server, the session and the node factory. The
// expected values come from the server's own signal functions, given the record number and the
// element index.
TEST(VectorNodesOverSession, StreamedAndReadVectorsBecomeNodes) {
  constexpr uint32_t elements = 3000;
  const struct {
    const char* leaf;
    simserver::SimStream kind;
  } nodes[] = {
      {"awgs/0/stream/vector", simserver::SimStream::vector},
      {"qas/0/result/waveform", simserver::SimStream::trqWaveform},
      {"qas/0/result/logger", simserver::SimStream::trqResultLogger},
      {"scopes/0/trq", simserver::SimStream::trqScope},
      {"demods/0/trq", simserver::SimStream::trqDemodulator},
  };
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  for (const auto& n : nodes) options.tree.setStream(std::string("/dev8047/") + n.leaf, n.kind);
  options.tree.setDouble("/dev8047/system/properties/timebase", 0.25e-9);
  options.recordRate = 0;
  options.signalShape.vectorElements = elements;
  // A block of this size holds at most 512 doubles, so a record of 3000 doubles needs several
  // blocks and the polled path really has to reassemble.
  options.signalShape.blockBytes = 4096;
  // Declared before the session, so it is destroyed after it and the session never outlives its
  // server.
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6,
                        vectorServices());
  session.connect();

  for (const auto& n : nodes) {
    const std::string path = std::string("/dev8047/") + n.leaf;
    SCOPED_TRACE(path);
    // A get: one record in one block.
    OxNodes read = session.get(NodePaths(path), 0);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->name(), path);

    // Polls: the transfers come in blocks of 4 KiB.
    session.subscribe(NodePath(path));
    auto event = std::make_unique<OXEvent>();
    std::unique_ptr<OxNode> node;
    // Polls until one transfer is complete. The result of the wait is not looked at here; the two
    // assertions after unsubscribe catch a timeout before the node is dereferenced.
    testing::waitFor(
        [&] {
          session.poll(*event, 100ms);
          // Skips empty polls and events of another path. The comparison ignores case.
          if (event->count == 0 || !boost::iequals(path, reinterpret_cast<const char*>(event->path)))
            return false;
          // Made once, from the first matching event, and kept over the polls, because the node
          // holds the blocks of the unfinished transfer.
          if (!node) node = vectorServices().makeEmptyNode(*event, OX_API_LEVEL_6);
          node->appendData(*event);
          return !node->isDataEmpty();
        },
        10s, 0ms);
    session.unsubscribe(NodePath(path));
    ASSERT_TRUE(node);
    ASSERT_FALSE(node->isDataEmpty());
    switch (n.kind) {
      case simserver::SimStream::vector: {
        // A cast to a reference throws std::bad_cast if the factory made another kind of node,
        // which fails the test.
        auto& v = dynamic_cast<oxData<CoreVectorData>&>(*node).chunks()[0]->data[0];
        // Record 0 went to the get; the stream goes on with record 1.
        ASSERT_EQ(v.elementCount(), elements);
        EXPECT_EQ(valuesOf<double>(v)[17], simserver::vectorElementValue(1, 17));
        EXPECT_EQ(v.timestamp(), simserver::signalRecordTimestamp(1));
        auto& first = dynamic_cast<oxData<CoreVectorData>&>(*read[0]).chunks()[0]->data.at(0);
        EXPECT_EQ(valuesOf<double>(first)[17], simserver::vectorElementValue(0, 17));
        break;
      }
      case simserver::SimStream::trqWaveform: {
        auto& v = dynamic_cast<oxData<TrqWaveformVectorData>&>(*node).chunks()[0]->data[0];
        ASSERT_EQ(v.elementType(), static_cast<uint32_t>(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE));
        // Complex value 5 is built from words 10 and 11, so its imaginary part is word 11.
        EXPECT_EQ(valuesOf<std::complex<double>>(v)[5].imag(),
                  simserver::waveformWord(1, 11) * (1.0 / 131071));
        break;
      }
      case simserver::SimStream::trqResultLogger: {
        auto& v = dynamic_cast<oxData<TrqResultLoggerVectorData>&>(*node).chunks()[0]->data[0];
        EXPECT_EQ(v.loggerValue0, simserver::kTrqLoggerValue0);
        EXPECT_EQ(v.loggerWord1, elements);
        break;
      }
      case simserver::SimStream::trqScope: {
        auto& v = dynamic_cast<oxData<TrqScopeVectorData>&>(*node).chunks()[0]->data[0];
        EXPECT_EQ(v.scaling, simserver::kTrqScopeScaling);
        // The samples are stored as unsigned words but carry signed values, hence the cast before
        // comparing.
        EXPECT_EQ(static_cast<int32_t>(valuesOf<uint32_t>(v)[9]), simserver::trqScopeSample(1, 9));
        break;
      }
      // Only the demodulator entry of the table is left for this branch.
      default: {
        auto& v = dynamic_cast<oxData<TrqDemodulatorVectorData>&>(*node).chunks()[0]->data[0];
        EXPECT_EQ(v.timestampDelta, simserver::kTrqDemodDelta);
        // Two elements make up one sample, so 3000 elements give 1500.
        EXPECT_EQ(v.samples().count, elements / 2);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orvex
