/*
 * Copies a vector block's header between a struct and the raw bytes of an event's value area,
 * field by field at fixed offsets. Writer and reader must agree on every offset and width, and
 * vectorEventBytes relies on the reader to work out how much of the area is in use.
 */
#include "io/protocol/device/oxcom/vector_block_header.hpp"

#include "utils/mem/unaligned.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <algorithm>

namespace orvex {

void writeVectorBlockHeader(uint8_t* area, const VectorBlockHeader& header) noexcept {
  storeUnaligned(area, header.timestamp);
  storeUnaligned(area + 8, header.sequenceNumber);
  // A wider field would not fit here: eight bytes from offset 12 would run into totalElements at
  // 16.
  storeUnaligned(area + 12, header.blockNumber);
  storeUnaligned(area + 16, header.totalElements);
  storeUnaligned(area + 24, header.blockOffset);
  storeUnaligned(area + 32, header.blockElements);
  area[36] = header.flags;
  area[37] = header.elementType;
  storeUnaligned(area + 40, header.extraHeaderInfo);
}

VectorBlockHeader readVectorBlockHeader(const uint8_t* area) noexcept {
  VectorBlockHeader header;
  header.timestamp = loadUnaligned<uint64_t>(area);
  header.sequenceNumber = loadUnaligned<uint32_t>(area + 8);
  header.blockNumber = loadUnaligned<uint32_t>(area + 12);
  header.totalElements = loadUnaligned<uint64_t>(area + 16);
  header.blockOffset = loadUnaligned<uint64_t>(area + 24);
  header.blockElements = loadUnaligned<uint32_t>(area + 32);
  header.flags = area[36];
  header.elementType = area[37];
  header.extraHeaderInfo = loadUnaligned<uint32_t>(area + 40);
  return header;
}

std::size_t vectorEventBytes(const uint8_t* area) noexcept {
  const VectorBlockHeader block = readVectorBlockHeader(area);
  const auto type = static_cast<OXVectorElementType_enum>(block.elementType);
  // The count is widened to 64 bits before the multiplication, so a large one cannot wrap and slip
  // under the cap below. Ten elements of 8 bytes give 296 + 80 = 376.
  uint64_t bytes = kVectorBlockHeaderSize + uint64_t{block.blockElements} * elementSize(type);
  if (type == OX_VECTOR_ELEMENT_ASCIIZ) ++bytes;  // its terminator
  return static_cast<std::size_t>(std::min<uint64_t>(bytes, OX_EVENT_DATA_SIZE));
}

}  // namespace orvex
