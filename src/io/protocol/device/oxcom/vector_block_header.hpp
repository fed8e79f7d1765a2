#pragma once
// One block of a vector value as it lies in an event's value area. The
// connections write it, the client session and the vector values read it
// back; all go through these functions so that the layout is written down
// once.
//
// offset  field
//   0     u64 timestamp
//   8     u32 sequence number, the same in every block of one transfer
//  12     u32 block number, 0 for the first block
//  16     u64 elements in the whole transfer, extra-header words included
//  24     u64 index of the block's first element in the transfer
//  32     u32 elements in the block
//  36     u8  flags (VectorBlockFlag)
//  37     u8  element type (OXVectorElementType_enum)
//  40     u32 extra-header information (read from block 0 only)
// 296     the elements of the block

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>

namespace orvex {

constexpr std::size_t kVectorBlockHeaderSize = 296;
// Room for the elements of one block in an event.
constexpr std::size_t kVectorBlockElementBytes = OX_EVENT_DATA_SIZE - kVectorBlockHeaderSize;

enum VectorBlockFlag : uint8_t {
  kVectorBlockLast = 1,
  kVectorBlockFailed = 2,
};

struct VectorBlockHeader {
  uint64_t timestamp = 0;
  uint32_t sequenceNumber = 0;
  uint32_t blockNumber = 0;
  uint64_t totalElements = 0;
  uint64_t blockOffset = 0;
  uint32_t blockElements = 0;
  uint8_t flags = 0;
  uint8_t elementType = 0;
  uint32_t extraHeaderInfo = 0;
};

// The fields of the extra-header information word.
constexpr uint32_t extraHeaderWords(uint32_t info) noexcept { return info & 0xFFFFu; }
constexpr uint32_t extraHeaderVersionMinor(uint32_t info) noexcept { return (info >> 16) & 0x1Fu; }
constexpr uint32_t extraHeaderVersionMajor(uint32_t info) noexcept { return (info >> 21) & 0x7u; }
constexpr uint8_t extraHeaderTag(uint32_t info) noexcept { return static_cast<uint8_t>(info >> 24); }

// Writes the fields of the table above; the bytes between them and up to
// the elements are left as they are.
void writeVectorBlockHeader(uint8_t* area, const VectorBlockHeader& header) noexcept;
VectorBlockHeader readVectorBlockHeader(const uint8_t* area) noexcept;

// The bytes of the value area that an event's vector value occupies. The
// connections fill one block per event, right at the start of the area: its
// header, its elements and, for text, the terminator behind them; never more
// than the area. Whatever lies behind is left from earlier events.
std::size_t vectorEventBytes(const uint8_t* area) noexcept;

inline uint8_t* vectorBlockElements(uint8_t* area) noexcept { return area + kVectorBlockHeaderSize; }
inline const uint8_t* vectorBlockElements(const uint8_t* area) noexcept {
  return area + kVectorBlockHeaderSize;
}

}  // namespace orvex
