#pragma once
// The containers of byte-array values: the byte-array node holds bare byte
// strings (a timed value keeps its timestamp only in the chunk), the string
// node records with their device timestamps. One event carries one value,
// and byte arrays come when they change, so neither node detects sample
// loss. Bytes are copied by length, zero bytes included.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxRecordGrid.hpp"

#include <string>

namespace orvex {

// Value types 7 and 38, the only ones these nodes read.
bool isByteArrayEvent(const OXEvent& event);
// The event's first value as a record (timestamp 0 for value type 7).
CoreString byteArrayRecord(const OXEvent& event);

template <>
struct OxDataTraits<std::string> {
  static constexpr bool alwaysEquisampled = false;
  static std::string defaultValue() { return std::string(); }
  static std::string holeSample(uint64_t) { return std::string(); }
  // A byte string carries no time of its own.
  static uint64_t timestamp(const std::string&) { return 0; }
  static void setTimestamp(std::string&, uint64_t) {}
  static double lastDouble(const std::string&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return true; }
  static std::size_t elementSize(uint32_t) { return 1; }
  static std::string fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static std::string fromEvent(const OXEvent& event, std::size_t) { return byteArrayRecord(event).value; }
};

template <>
struct OxDataTraits<CoreString> {
  static constexpr bool alwaysEquisampled = false;
  static CoreString defaultValue() { return CoreString(); }
  static CoreString holeSample(uint64_t timestamp) {
    CoreString r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreString& r) { return r.timestamp; }
  static void setTimestamp(CoreString& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreString&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return 1; }
  static CoreString fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreString fromEvent(const OXEvent& event, std::size_t) { return byteArrayRecord(event); }
};

template <>
void oxData<std::string>::appendData(const OXEvent& event);
template <>
void oxData<std::string>::appendDataEquisampled(const OXEvent& event);
template <>
void oxData<std::string>::split(std::vector<OxNodePtr>& out, const std::vector<SplitMark>& marks,
                                const std::string& nodeName);
template <>
bool oxData<std::string>::makeDataChunk(const OxNode* source, uint64_t begin, uint64_t end, uint64_t trigger,
                                        bool withNeighbours);
template <>
bool oxData<std::string>::appendToDataChunk(const OxNode* source, uint64_t begin, uint64_t end,
                                            uint64_t trigger, bool withNeighbours);
template <>
bool oxData<std::string>::makeDataChunkResampled(const OxNode* source, GridCounters& counters,
                                                 uint64_t gridStart, uint64_t gridDelta, uint64_t trigger,
                                                 std::size_t columns, int32_t interpolation,
                                                 int32_t operation, bool forceNewChunk, std::size_t row,
                                                 std::size_t rows, uint32_t direction);
template <>
void oxData<std::string>::setLastTimestamp(uint64_t timestamp);

template <>
void oxData<CoreString>::appendData(const OXEvent& event);
template <>
void oxData<CoreString>::appendDataEquisampled(const OXEvent& event);
OX_DECLARE_RECORD_GRID_RESAMPLING(CoreString);

extern template class oxData<std::string>;
extern template class oxData<CoreString>;

}  // namespace orvex
