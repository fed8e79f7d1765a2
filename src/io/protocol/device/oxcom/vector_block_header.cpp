#include "io/protocol/device/oxcom/vector_block_header.hpp"

#include <cstring>

namespace orvex {

namespace {

template <class T>
void put(uint8_t* at, T value) noexcept {
  std::memcpy(at, &value, sizeof value);
}

template <class T>
T get(const uint8_t* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

void writeVectorBlockHeader(uint8_t* area, const VectorBlockHeader& header) noexcept {
  put(area, header.timestamp);
  put(area + 8, header.sequenceNumber);
  put(area + 12, header.blockNumber);
  put(area + 16, header.totalElements);
  put(area + 24, header.blockOffset);
  put(area + 32, header.blockElements);
  area[36] = header.flags;
  area[37] = header.elementType;
  put(area + 40, header.extraHeaderInfo);
}

VectorBlockHeader readVectorBlockHeader(const uint8_t* area) noexcept {
  VectorBlockHeader header;
  header.timestamp = get<uint64_t>(area);
  header.sequenceNumber = get<uint32_t>(area + 8);
  header.blockNumber = get<uint32_t>(area + 12);
  header.totalElements = get<uint64_t>(area + 16);
  header.blockOffset = get<uint64_t>(area + 24);
  header.blockElements = get<uint32_t>(area + 32);
  header.flags = area[36];
  header.elementType = area[37];
  header.extraHeaderInfo = get<uint32_t>(area + 40);
  return header;
}

}  // namespace orvex
