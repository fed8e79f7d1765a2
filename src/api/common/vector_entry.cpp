/*
 * Copies a VectorEntry field by field to and from fixed byte offsets in an event's value area. The
 * writer and the reader repeat the same offsets, so a change in one needs the same change in the
 * other. Values keep the host's byte order, and neither function checks a size: the area must hold
 * at least 44 bytes.
 */
#include "api/common/vector_entry.hpp"

#include <cstring>

namespace orvex {

namespace {

template <class T>
void put(uint8_t* at, T value) noexcept {
  // Copying bytes keeps the access defined even where the address is not aligned for T.
  std::memcpy(at, &value, sizeof value);
}

template <class T>
T get(const uint8_t* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

void writeVectorEntry(uint8_t* area, const VectorEntry& entry) noexcept {
  put(area, entry.timestamp);
  put(area + 8, entry.sequenceNumber);
  put(area + 12, entry.pieceIndex);
  put(area + 16, entry.totalElements);
  put(area + 24, entry.piecePosition);
  put(area + 32, entry.elementCount);
  area[36] = entry.flags;
  area[37] = entry.elementType;
  put(area + 40, entry.extraHeader);
}

VectorEntry readVectorEntry(const uint8_t* area) noexcept {
  VectorEntry entry;
  entry.timestamp = get<uint64_t>(area);
  entry.sequenceNumber = get<uint32_t>(area + 8);
  entry.pieceIndex = get<uint32_t>(area + 12);
  entry.totalElements = get<uint64_t>(area + 16);
  entry.piecePosition = get<uint64_t>(area + 24);
  entry.elementCount = get<uint32_t>(area + 32);
  entry.flags = area[36];
  entry.elementType = area[37];
  entry.extraHeader = get<uint32_t>(area + 40);
  return entry;
}

}  // namespace orvex
