#include "api/common/vector_entry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace orvex {
namespace {

// Every field holds distinct bytes, so a field at a wrong offset or of a
// wrong width shows in the bytes.
VectorEntry sampleEntry() {
  VectorEntry entry;
  entry.timestamp = 0x0807060504030201u;
  entry.sequenceNumber = 0x0C0B0A09u;
  entry.pieceIndex = 0x100F0E0Du;
  entry.totalElements = 0x1817161514131211u;
  entry.piecePosition = 0x201F1E1D1C1B1A19u;
  entry.elementCount = 0x24232221u;
  entry.flags = 0x25;
  entry.elementType = 0x26;
  entry.extraHeader = 0x2C2B2A29u;
  return entry;
}

TEST(VectorEntry, WritesTheGoldenBytesAndLeavesTheRestAlone) {
  std::vector<uint8_t> area(kVectorEntryHeaderSize + 4, 0xEE);
  writeVectorEntry(area.data(), sampleEntry());
  std::array<uint8_t, 44> golden{};
  for (std::size_t i = 0; i < golden.size(); ++i) golden[i] = static_cast<uint8_t>(i + 1);
  golden[38] = golden[39] = 0xEE;  // padding, not written
  EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 44), std::vector<uint8_t>(golden.begin(), golden.end()));
  for (std::size_t i = 44; i < area.size(); ++i) ASSERT_EQ(area[i], 0xEE) << i;
  EXPECT_EQ(vectorEntryElements(area.data()) - area.data(), 296);
  EXPECT_EQ(kVectorEntryElementBytes, 4194008u);
}

TEST(VectorEntry, ReadsBackWhatWasWritten) {
  std::vector<uint8_t> area(kVectorEntryHeaderSize, 0);
  const VectorEntry written = sampleEntry();
  writeVectorEntry(area.data(), written);
  const VectorEntry read = readVectorEntry(area.data());
  EXPECT_EQ(read.timestamp, written.timestamp);
  EXPECT_EQ(read.sequenceNumber, written.sequenceNumber);
  EXPECT_EQ(read.pieceIndex, written.pieceIndex);
  EXPECT_EQ(read.totalElements, written.totalElements);
  EXPECT_EQ(read.piecePosition, written.piecePosition);
  EXPECT_EQ(read.elementCount, written.elementCount);
  EXPECT_EQ(read.flags, written.flags);
  EXPECT_EQ(read.elementType, written.elementType);
  EXPECT_EQ(read.extraHeader, written.extraHeader);
}

}  // namespace
}  // namespace orvex
