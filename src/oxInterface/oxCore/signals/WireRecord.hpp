#pragma once
// Sample records whose memory layout is their event element's: one copy of
// the element's bytes makes the record, which lets a large event be read at
// close to the speed of a plain copy. The layouts are checked here, so a
// change to a record that breaks the match fails to compile.

#include "oxAPI.h"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace orvex {

template <class T>
struct WireLayout : std::false_type {};

// Fields in element order, no padding between them; a DIO record's tail
// padding stands for the element's four unread bytes.
template <>
struct WireLayout<CoreAuxInSample> : std::true_type {
  static_assert(sizeof(CoreAuxInSample) == 24 && offsetof(CoreAuxInSample, ch0) == 8 &&
                offsetof(CoreAuxInSample, ch1) == 16);
};
template <>
struct WireLayout<CoreDioSample> : std::true_type {
  static_assert(sizeof(CoreDioSample) == 16 && offsetof(CoreDioSample, bits) == 8);
};
template <>
struct WireLayout<CoreCounterSample> : std::true_type {
  static_assert(sizeof(CoreCounterSample) == 16 && offsetof(CoreCounterSample, counter) == 8 &&
                offsetof(CoreCounterSample, trigger) == 12);
};
template <>
struct WireLayout<CoreImpedanceSample> : std::true_type {
  static_assert(sizeof(CoreImpedanceSample) == 80 && offsetof(CoreImpedanceSample, phase) == 32 &&
                offsetof(CoreImpedanceSample, flags) == 40 && offsetof(CoreImpedanceSample, trigger) == 44 &&
                offsetof(CoreImpedanceSample, param0) == 48 && offsetof(CoreImpedanceSample, bias) == 72);
};

// Element `index` of the event's value array, `size` bytes each.
template <class T>
T wireRecord(const OXEvent& event, std::size_t index, std::size_t size) {
  static_assert(WireLayout<T>::value && std::is_trivially_copyable<T>::value);
  T record;
  std::memcpy(static_cast<void*>(&record), event.data + index * size, sizeof record);
  return record;
}

}  // namespace orvex

namespace orvex {

// Appends the event's first `count` elements to `data`, each after the
// hole records of the fill timestamps before it.
static_assert(offsetof(OXEvent, data) % 8 == 0, "record runs are copied straight from the value area");

template <class T>
void appendWireRecords(std::vector<T>& data, const OXEvent& event, std::size_t count,
                       const std::vector<uint64_t>& fills) {
  static_assert(WireLayout<T>::value && std::is_trivially_copyable<T>::value);
  const std::size_t needed = data.size() + count + fills.size();
  if (data.capacity() < needed) data.reserve(std::max(needed, 2 * data.capacity()));
  if (fills.empty()) {
    // The range insert of a trivially copyable type is one byte copy,
    // where records made one by one would be copied field by field (and a
    // resize followed by memcpy would first zero the whole run). The value
    // area starts on an 8-byte boundary of the event, so the pointer is
    // aligned for every record here.
    const auto* first = reinterpret_cast<const T*>(event.data);
    data.insert(data.end(), first, first + count);
    return;
  }
  auto fill = fills.begin();
  for (std::size_t i = 0; i < count; ++i) {
    const T record = wireRecord<T>(event, i, sizeof(T));
    for (; fill != fills.end() && *fill < record.timestamp; ++fill) {
      T hole;
      hole.timestamp = *fill;
      data.push_back(hole);
    }
    data.push_back(record);
  }
}

}  // namespace orvex

// Declares, in a record type's header, and defines, in its source file, the
// append of a stream of wire records: checked, then always through the
// sample-loss road, each event copied whole where no hole is filled.
#define OX_DECLARE_WIRE_RECORD_APPEND(T)                                                \
  template <>                                                                           \
  void oxData<T>::appendData(const OXEvent& event);                                     \
  template <>                                                                           \
  void oxData<T>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count, \
                                 const std::vector<uint64_t>& fills)
#define OX_DEFINE_WIRE_RECORD_APPEND(T)                                                 \
  template <>                                                                           \
  void oxData<T>::appendData(const OXEvent& event) {                                    \
    admitEvent(*this, event, uint64_t{event.count} * sizeof(T));                        \
    appendDataEquisampled(event);                                                       \
  }                                                                                     \
  template <>                                                                           \
  void oxData<T>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count, \
                                 const std::vector<uint64_t>& fills) {                  \
    appendWireRecords(chunk.data, event, count, fills);                                 \
  }
