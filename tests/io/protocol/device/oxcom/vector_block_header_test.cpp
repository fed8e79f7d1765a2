/*
 * Checks the byte layout of the vector block header by writing a sample entry over marked memory,
 * then by reading it back. The golden test is needed beside the round trip, which would also pass
 * if writer and reader agreed on a wrong offset.
 */
#include "io/protocol/device/oxcom/vector_block_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace orvex {
namespace {

// Every field holds distinct bytes, so a field at a wrong offset or of a
// wrong width shows in the bytes.
VectorBlockHeader sampleEntry() {
  // Stored little-endian, the fields spell 1, 2, 3 and so on by offset. 0x27 and 0x28 are left out
  // for the two padding bytes.
  VectorBlockHeader entry;
  entry.timestamp = 0x0807060504030201u;
  entry.sequenceNumber = 0x0C0B0A09u;
  entry.blockNumber = 0x100F0E0Du;
  entry.totalElements = 0x1817161514131211u;
  entry.blockOffset = 0x201F1E1D1C1B1A19u;
  entry.blockElements = 0x24232221u;
  entry.flags = 0x25;
  entry.elementType = 0x26;
  entry.extraHeaderInfo = 0x2C2B2A29u;
  return entry;
}

TEST(VectorBlockHeader, WritesTheGoldenBytesAndLeavesTheRestAlone) {
  // The 0xEE filler and 4 spare bytes reveal writes into padding or past the header.
  std::vector<uint8_t> area(kVectorBlockHeaderSize + 4, 0xEE);
  writeVectorBlockHeader(area.data(), sampleEntry());
  std::array<uint8_t, 44> golden{};
  for (std::size_t i = 0; i < golden.size(); ++i) golden[i] = static_cast<uint8_t>(i + 1);
  golden[38] = golden[39] = 0xEE;  // padding, not written
  EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 44),
            std::vector<uint8_t>(golden.begin(), golden.end()));
  for (std::size_t i = 44; i < area.size(); ++i) ASSERT_EQ(area[i], 0xEE) << i;
  EXPECT_EQ(vectorBlockElements(area.data()) - area.data(), 296);
  // With the 296 bytes before the elements, a full block makes 4194304 bytes, exactly 4 MiB.
  EXPECT_EQ(kVectorBlockElementBytes, 4194008u);
}

TEST(VectorBlockHeader, ReadsBackWhatWasWritten) {
  std::vector<uint8_t> area(kVectorBlockHeaderSize, 0);
  const VectorBlockHeader written = sampleEntry();
  writeVectorBlockHeader(area.data(), written);
  const VectorBlockHeader read = readVectorBlockHeader(area.data());
  EXPECT_EQ(read.timestamp, written.timestamp);
  EXPECT_EQ(read.sequenceNumber, written.sequenceNumber);
  EXPECT_EQ(read.blockNumber, written.blockNumber);
  EXPECT_EQ(read.totalElements, written.totalElements);
  EXPECT_EQ(read.blockOffset, written.blockOffset);
  EXPECT_EQ(read.blockElements, written.blockElements);
  EXPECT_EQ(read.flags, written.flags);
  EXPECT_EQ(read.elementType, written.elementType);
  EXPECT_EQ(read.extraHeaderInfo, written.extraHeaderInfo);
}

}  // namespace
}  // namespace orvex
