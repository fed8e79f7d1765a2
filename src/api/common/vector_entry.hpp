#pragma once
// The vector entry: how one piece of a vector value lies in an event's value
// area, as C callers read it. The connections write it, the client session
// reads it back; both go through these two functions so that the layout is
// written down once.
//
// offset  field
//   0     u64 time stamp
//   8     u32 sequence number
//  12     u32 piece index
//  16     u64 elements in the whole vector
//  24     u64 position of the piece in the vector, in elements
//  32     u32 elements in the piece
//  36     u8  flags (VectorEntryFlag)
//  37     u8  element type (OXVectorElementType_enum)
//  40     u32 extra header information
// 296     the elements of the piece

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>

namespace orvex {

constexpr std::size_t kVectorEntryHeaderSize = 296;
// Room for the elements of one piece in an event.
constexpr std::size_t kVectorEntryElementBytes = OX_EVENT_DATA_SIZE - kVectorEntryHeaderSize;

enum VectorEntryFlag : uint8_t {
  kVectorEntryLastPiece = 1,
  kVectorEntryTransferFailed = 2,
};

struct VectorEntry {
  uint64_t timestamp = 0;
  uint32_t sequenceNumber = 0;
  uint32_t pieceIndex = 0;
  uint64_t totalElements = 0;
  uint64_t piecePosition = 0;
  uint32_t elementCount = 0;
  uint8_t flags = 0;
  uint8_t elementType = 0;
  uint32_t extraHeader = 0;
};

// Writes the fields of the table above; the bytes between them and up to
// the elements are left as they are.
void writeVectorEntry(uint8_t* area, const VectorEntry& entry) noexcept;
VectorEntry readVectorEntry(const uint8_t* area) noexcept;

inline uint8_t* vectorEntryElements(uint8_t* area) noexcept { return area + kVectorEntryHeaderSize; }
inline const uint8_t* vectorEntryElements(const uint8_t* area) noexcept { return area + kVectorEntryHeaderSize; }

}  // namespace orvex
