/*
 * Tests the reassembly of a vector that arrives as numbered blocks, each a 296-byte header
 * followed by data. DoubleTransfer generates the blocks of a transfer, and feed passes them to
 * addBlock, which returns true once a transfer has ended, whether completed or failed. Block zero
 * starts a transfer; later blocks must continue it without gaps or contradictions, or the rest is
 * refused until another block zero. Finished data becomes visible on completion and is shared
 * between copies, so further transfers must leave earlier copies untouched. The closing tests
 * build vectors directly from typed values and arrays.
 */
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include "../GoldenFiles.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace orvex {
namespace {

static_assert(kVectorBlockHeaderSize == 296);

// One block as an event carries it: the header and the block's bytes.
std::vector<uint8_t> blockArea(const VectorBlockHeader& header, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> area(kVectorBlockHeaderSize, 0);
  // The vector has to hold the full header size already, because the writer is given a bare
  // pointer.
  writeVectorBlockHeader(area.data(), header);
  area.insert(area.end(), bytes.begin(), bytes.end());
  return area;
}

// Blocks of one transfer of doubles 0, 1, 2, ...: `split` elements each.
struct DoubleTransfer {
  uint64_t timestamp = 5000;
  uint32_t sequence = 1;
  uint64_t total = 10;
  uint32_t split = 4;
  double firstValue = 0;

  // Builds a consistent header for one block. With the defaults, 10 elements split by 4 give
  // offsets 0, 4, 8 and sizes 4, 4, 2. The number must not lead past the total, since the unsigned
  // subtraction for the remainder would wrap.
  VectorBlockHeader header(uint32_t number) const {
    VectorBlockHeader h;
    // Every block gets a different timestamp, which lets a test tell that the result carries the
    // one of block zero.
    h.timestamp = timestamp + number;
    h.sequenceNumber = sequence;
    h.blockNumber = number;
    h.totalElements = total;
    // Widened before multiplying so that the offset cannot overflow in 32 bits.
    h.blockOffset = uint64_t{number} * split;
    h.blockElements = static_cast<uint32_t>(std::min<uint64_t>(split, total - h.blockOffset));
    h.elementType = OX_VECTOR_ELEMENT_DOUBLE;
    return h;
  }
  std::vector<uint8_t> area(uint32_t number) const {
    const VectorBlockHeader h = header(number);
    std::vector<uint8_t> bytes(h.blockElements * 8);
    for (uint32_t i = 0; i < h.blockElements; ++i) {
      // The value depends on the position in the whole transfer, so lost, repeated or misplaced
      // data shows up in the final comparison.
      const double v = firstValue + static_cast<double>(h.blockOffset + i);
      std::memcpy(bytes.data() + i * 8, &v, 8);
    }
    return blockArea(h, bytes);
  }
  // Rounds up: (10 + 3) / 4 gives 3. A total of 0 gives 0, although an empty transfer is still
  // announced by its block zero, which the tests then feed directly.
  uint32_t blocks() const { return static_cast<uint32_t>((total + split - 1) / split); }
};

// A false result covers both a block accepted midway and a refused one; tests that need the
// difference look at transfer().ok or the log.
bool feed(CoreVectorData& v, const std::vector<uint8_t>& area) {
  return v.addBlock(area.data(), area.size());
}

std::vector<double> doubles(const CoreVectorData& v) {
  // Bytes beyond a multiple of 8 would be dropped. The copy is skipped for an empty vector, whose
  // data pointer may be null.
  std::vector<double> out(v.data()->size() / 8);
  if (!out.empty()) std::memcpy(out.data(), v.data()->data(), out.size() * 8);
  return out;
}

std::vector<double> ramp(double first, std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = first + static_cast<double>(i);
  return out;
}

class VectorTransfer : public ::testing::Test {
 protected:
  testing::CapturedLog logs_;
};

TEST_F(VectorTransfer, ReassemblesInOrderAndStampsWithBlockZero) {
  CoreVectorData v;
  const DoubleTransfer t;
  // Feeds all blocks but the last. Writing the condition as b + 1 < blocks avoids the wrap that
  // blocks - 1 would have at zero.
  for (uint32_t b = 0; b + 1 < t.blocks(); ++b) {
    EXPECT_FALSE(feed(v, t.area(b)));
    EXPECT_EQ(v.timestamp(), 0u) << "visible fields change only on completion";
  }
  EXPECT_TRUE(feed(v, t.area(t.blocks() - 1)));
  EXPECT_EQ(v.status(), 0);
  EXPECT_EQ(v.timestamp(), 5000u);
  EXPECT_EQ(v.elementType(), uint32_t{OX_VECTOR_ELEMENT_DOUBLE});
  EXPECT_EQ(v.elementCount(), 10u);
  EXPECT_EQ(doubles(v), ramp(0, 10));
  EXPECT_TRUE(v.isValid());
  EXPECT_TRUE(logs_.messages().empty());
}

TEST_F(VectorTransfer, SingleAndEmptyTransfersCompleteAtOnce) {
  for (const uint64_t total : {uint64_t{0}, uint64_t{3}}) {
    CoreVectorData v;
    DoubleTransfer t;
    t.total = total;
    // Block zero already holds everything when the total is at most the split of 4, so the
    // transfer ends with that call, even for no elements.
    EXPECT_TRUE(feed(v, t.area(0))) << total;
    EXPECT_EQ(v.status(), 0);
    EXPECT_EQ(doubles(v), ramp(0, total));
  }
}

TEST_F(VectorTransfer, GoldenBlocksSplitTheExtraHeader) {
  const auto& first = golden::signalRecord("vector_block_first");
  const auto& second = golden::signalRecord("vector_block_second");
  const VectorBlockHeader h = readVectorBlockHeader(first.bytes.data());
  EXPECT_EQ(h.timestamp, 0x0102030405060708u);
  EXPECT_EQ(h.sequenceNumber, 77u);
  EXPECT_EQ(h.totalElements, 6u);
  EXPECT_EQ(h.blockElements, 1u);
  // The extra header takes 4 words, 16 bytes, and counts towards the 6 announced elements of 8
  // bytes. That leaves 48 - 16 = 32 bytes, the 4 doubles checked at the end.
  EXPECT_EQ(extraHeaderWords(h.extraHeaderInfo), 4u);
  EXPECT_EQ(extraHeaderVersionMajor(h.extraHeaderInfo), 1u);
  EXPECT_EQ(extraHeaderVersionMinor(h.extraHeaderInfo), 2u);
  EXPECT_EQ(extraHeaderTag(h.extraHeaderInfo), 0x5A);

  CoreVectorData v;
  EXPECT_FALSE(v.addBlock(first.bytes.data(), first.bytes.size()));
  EXPECT_TRUE(v.addBlock(second.bytes.data(), second.bytes.size()));
  EXPECT_EQ(v.status(), 0);
  EXPECT_EQ(v.timestamp(), 0x0102030405060708u);
  EXPECT_EQ(v.extraHeaderTag(), 0x5A);
  EXPECT_EQ(toString(v.extraHeaderVersion()), "1.2.0");
  ASSERT_EQ(v.extraHeader()->size(), 16u);
  // The first block holds a single element, so 8 bytes of the extra header come from it and the
  // other 8 from the start of the second block. Block data begins at byte 296, directly behind the
  // header.
  EXPECT_EQ(std::vector<uint8_t>(v.extraHeader()->begin(), v.extraHeader()->begin() + 8),
            std::vector<uint8_t>(first.bytes.begin() + 296, first.bytes.end()));
  EXPECT_EQ(std::vector<uint8_t>(v.extraHeader()->begin() + 8, v.extraHeader()->end()),
            std::vector<uint8_t>(second.bytes.begin() + 296, second.bytes.begin() + 304));
  EXPECT_EQ(v.elementCount(), 4u);
  EXPECT_EQ(doubles(v), (std::vector<double>{1.5, -2.25, 1e300, 0.0}));
}

TEST_F(VectorTransfer, FailedBlockZeroEndsWithStatusTwo) {
  const auto& failed = golden::signalRecord("vector_block_failed");
  CoreVectorData v;
  // The failure ends the transfer, so the call returns true although there is no usable data. The
  // status and timestamp are still published.
  EXPECT_TRUE(v.addBlock(failed.bytes.data(), failed.bytes.size()));
  EXPECT_EQ(v.status(), CoreVectorData::kStatusFailed);
  EXPECT_EQ(v.timestamp(), 0x1234u);
  EXPECT_FALSE(v.isValid());
  EXPECT_TRUE(logs_.contains("Vector transfer: transfer from device failed with flags 3"));
}

TEST_F(VectorTransfer, LostBlockBreaksTheTransferUntilTheNextBlockZero) {
  CoreVectorData v;
  DoubleTransfer t;
  t.total = 16;
  EXPECT_FALSE(feed(v, t.area(0)));
  // With 16 elements there are four blocks; jumping from 0 to 2 loses block 1, which the log
  // reports as the range 1 - 1.
  EXPECT_FALSE(feed(v, t.area(2)));
  EXPECT_TRUE(logs_.contains("Vector transfer: lost block(s) 1 - 1"));
  EXPECT_FALSE(feed(v, t.area(3)));
  EXPECT_TRUE(logs_.contains("Vector transfer: skipped block 3 due to previous errors"));
  // A refused block carrying the failure flag ends the broken transfer.
  std::vector<uint8_t> failing = t.area(3);
  // The flag is set in the finished bytes: offset 36 lies in the header's flags.
  failing[36] |= kVectorBlockFailed;
  EXPECT_TRUE(feed(v, failing));
  EXPECT_EQ(v.status(), CoreVectorData::kStatusFailed);

  // A new block zero clears the broken state, and nothing of the earlier data may remain in the
  // result.
  t.sequence = 2;
  t.firstValue = 100;
  for (uint32_t b = 0; b + 1 < t.blocks(); ++b) EXPECT_FALSE(feed(v, t.area(b)));
  EXPECT_TRUE(feed(v, t.area(t.blocks() - 1)));
  EXPECT_EQ(v.status(), 0);
  EXPECT_EQ(doubles(v), ramp(100, 16));
}

TEST_F(VectorTransfer, InconsistentLaterBlocksAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(VectorBlockHeader&);
    const char* message;
  };
  // Each case changes one field of a correct block 1, which would have offset 4 and 4 elements. In
  // the overrun case the 4 elements already received plus 7 make 11, one more than the total.
  const Case cases[] = {
      {"sequence", [](VectorBlockHeader& h) { h.sequenceNumber = 9; },
       "Vector transfer: sequence number has changed during transfer: 1->9"},
      {"type", [](VectorBlockHeader& h) { h.elementType = OX_VECTOR_ELEMENT_UINT64; },
       "Vector transfer: element type has changed during transfer: 5->3"},
      {"offset", [](VectorBlockHeader& h) { h.blockOffset = 3; },
       "Vector transfer: block offset inconsistency 4 != 3"},
      {"total", [](VectorBlockHeader& h) { h.totalElements = 11; },
       "Vector transfer: total elements inconsistency 10 != 11"},
      {"overrun", [](VectorBlockHeader& h) { h.blockElements = 7; },
       "Vector transfer: received 11 elements, > 10 expected total elements"},
  };
  for (const Case& c : cases) {
    logs_.clear();
    CoreVectorData v;
    const DoubleTransfer t;
    EXPECT_FALSE(feed(v, t.area(0)));
    VectorBlockHeader h = t.header(1);
    c.spoil(h);
    // The body is sized to the altered element count, so the block is not refused for carrying too
    // few bytes instead.
    EXPECT_FALSE(feed(v, blockArea(h, std::vector<uint8_t>(h.blockElements * 8))));
    EXPECT_TRUE(logs_.contains(c.message)) << c.name;
    EXPECT_FALSE(v.transfer().ok) << c.name;
  }
}

TEST_F(VectorTransfer, BadFirstBlocksDoNotStart) {
  DoubleTransfer t;
  VectorBlockHeader offset = t.header(0);
  offset.blockOffset = 2;
  VectorBlockHeader type = t.header(0);
  type.elementType = 9;
  // A total whose byte size does not fit in 64 bits.
  VectorBlockHeader huge = t.header(0);
  // 2^62 elements of 8 bytes would be 2^65 bytes. An unchecked product would wrap to 0 and look
  // harmless.
  huge.totalElements = uint64_t{1} << 62;
  // More bytes announced than the event carries.
  VectorBlockHeader longer = t.header(0);
  longer.blockElements = 4;
  // The body lengths match the 4 announced doubles, 32 bytes, except in the last case, which is
  // one byte short.
  for (const auto& [h, bytes, message] :
       {std::make_tuple(offset, 32, "Vector transfer: invalid block offset 2 for the first block"),
        std::make_tuple(type, 32, "Vector transfer: invalid vector element type 9"),
        std::make_tuple(huge, 32, "Vector transfer: total elements 4611686018427387904 exceed"),
        std::make_tuple(longer, 31, "Vector transfer: block 0 announces 32 bytes, its event carries 31")}) {
    logs_.clear();
    CoreVectorData v;
    EXPECT_FALSE(feed(v, blockArea(h, std::vector<uint8_t>(bytes))));
    EXPECT_TRUE(logs_.contains(message)) << message;
    EXPECT_FALSE(v.transfer().ok);
  }
}

TEST_F(VectorTransfer, CorruptTotalReservesOnlyTheBoundAndGrows) {
  CoreVectorData v;
  DoubleTransfer t;
  t.total = uint64_t{1} << 40;  // 8 TiB announced
  // First blocks alone, however often repeated, hold only their own bytes.
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_FALSE(feed(v, t.area(0)));
    // Four doubles are 32 bytes. The announced total must not drive the allocation yet, and each
    // repeated block zero starts over instead of adding to the data.
    EXPECT_EQ(v.transfer().dataBytes.capacity(), 32u);
    EXPECT_TRUE(v.transfer().ok);
  }
  EXPECT_FALSE(feed(v, t.area(1)));
  // The second block triggers the reservation, capped at the limit because the announced size is
  // far larger. The stored size is still just the two blocks, 64 bytes.
  EXPECT_EQ(v.transfer().dataBytes.capacity(), kVectorReserveLimitBytes);
  EXPECT_EQ(v.transfer().dataBytes.size(), 64u);
}

TEST_F(VectorTransfer, SecondBlockReservesTheAnnouncedSize) {
  CoreVectorData v;
  DoubleTransfer t;
  t.total = 1000;
  EXPECT_FALSE(feed(v, t.area(0)));
  EXPECT_FALSE(feed(v, t.area(1)));
  // Below the cap the whole announced size is reserved at once: 1000 doubles of 8 bytes.
  EXPECT_EQ(v.transfer().dataBytes.capacity(), 8000u);
}

TEST_F(VectorTransfer, CopiesKeepTheirBytesAcrossLaterTransfers) {
  CoreVectorData staging;
  DoubleTransfer t;
  for (uint32_t b = 0; b < t.blocks(); ++b) feed(staging, t.area(b));
  const CoreVectorData copy(staging);
  CoreVectorData assigned;
  assigned = staging;
  // Compares the buffer handles, not the contents: copying duplicates no bytes.
  EXPECT_EQ(copy.data(), staging.data()) << "copies share the buffer";

  // The staging vector is reused without a reset: the next transfer must not
  // write into the buffer that the copies share.
  t.sequence = 2;
  t.firstValue = 50;
  for (uint32_t b = 0; b < t.blocks(); ++b) feed(staging, t.area(b));
  EXPECT_EQ(doubles(staging), ramp(50, 10));
  EXPECT_EQ(doubles(copy), ramp(0, 10));
  EXPECT_EQ(doubles(assigned), ramp(0, 10));
  // A copy takes the finished value and reports no received blocks of its own.
  EXPECT_EQ(copy.transfer().blocksReceived, 0u);
}

// A vector type that counts its decodes, as the TRQ vectors decode theirs.
class DecodingVector : public CoreVectorData {
 public:
  using CoreVectorData::CoreVectorData;
  void decodeExtraHeader() override { ++decodes; }
  int decodes = 0;
};

TEST_F(VectorTransfer, AssignmentDecodesAnExtraHeaderCopyConstructionDoesNot) {
  const auto& first = golden::signalRecord("vector_block_first");
  const auto& second = golden::signalRecord("vector_block_second");
  DecodingVector source;
  source.addBlock(first.bytes.data(), first.bytes.size());
  source.addBlock(second.bytes.data(), second.bytes.size());
  // Two blocks carried the extra header, but it is decoded once, when the transfer is complete.
  EXPECT_EQ(source.decodes, 1);
  DecodingVector target;
  target = source;
  EXPECT_EQ(target.decodes, 1);
  // While the base part is being constructed, a virtual call cannot reach the override of the
  // derived class, so a decode there would not be counted.
  const DecodingVector copied(source);
  EXPECT_EQ(copied.decodes, 1) << "the count is copied, no decode runs";
}

TEST(VectorValue, TypedConstructionAndCounts) {
  EXPECT_FALSE(CoreVectorData().isValid());
  // A default vector is not valid, yet its data can be dereferenced and is empty.
  EXPECT_EQ(CoreVectorData().data()->size(), 0u);
  const CoreVectorData c(std::vector<std::complex<float>>{{1, 2}, {3, 4}});
  EXPECT_EQ(c.elementType(), uint32_t{OX_VECTOR_ELEMENT_COMPLEX_FLOAT});
  EXPECT_EQ(c.elementCount(), 2u);
  CoreVectorData d(std::vector<uint16_t>{1, 2, 3});
  EXPECT_EQ(d.elementCount(), 3u);
  // Assigning replaces both the contents and the element type, so the count must follow the new
  // element size.
  d.assignDouble({1.0});
  EXPECT_EQ(d.elementType(), uint32_t{OX_VECTOR_ELEMENT_DOUBLE});
  EXPECT_EQ(d.elementCount(), 1u);
  d.assignComplexDouble({{1.0, 2.0}, {3.0, 4.0}});
  EXPECT_EQ(d.elementCount(), 2u);
  // Two complex doubles take 16 bytes each.
  EXPECT_EQ(d.data()->size(), 32u);
}

TEST(VectorValue, AssignFromArrayCopiesTheCallersElements) {
  const char text[] = "abc";
  CoreVectorData v;
  // The count of 3 leaves out the terminator, and the text is stored as unsigned bytes rather than
  // under the type that was passed.
  assignFromArray(v, text, 3, OX_VECTOR_ELEMENT_ASCIIZ);
  EXPECT_EQ(v.elementType(), uint32_t{OX_VECTOR_ELEMENT_UINT8});
  EXPECT_EQ(std::string(v.data()->begin(), v.data()->end()), "abc");
  const double values[] = {1.0, 2.0};
  assignFromArray(v, values, 2, OX_VECTOR_ELEMENT_DOUBLE);
  EXPECT_EQ(doubles(v), (std::vector<double>{1.0, 2.0}));
  // An unknown type gives no element size to copy by, so the call throws.
  EXPECT_THAT(testing::thrownBy<OXTypeMismatchException>([&] { assignFromArray(v, values, 2, 9); }),
              testing::Threw<OXTypeMismatchException>("Unknown vector element type 9"));
}

}  // namespace
}  // namespace orvex
