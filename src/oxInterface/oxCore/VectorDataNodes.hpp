#pragma once
// The containers of vector values: plain vectors and the four vector kinds
// of the TRQ family. Each stored record is one whole vector whose bytes are
// shared by every copy of it, so copying chunks and nodes copies no element.
// The blocks of a transfer collect in the node's last value until the
// transfer completes; only then is a record appended.

#include "oxInterface/oxCore/CoreVectorData.hpp"
#include "oxInterface/oxCore/OxData.hpp"
#include "oxInterface/oxCore/OxDataWholeRecords.hpp"
#include "oxInterface/oxCore/TrqVectorData.hpp"

namespace orvex {

template <>
struct OxDataTraits<CoreVectorData> : WholeRecordTraits<CoreVectorData> {};
template <>
struct OxDataTraits<TrqWaveformVectorData> : WholeRecordTraits<TrqWaveformVectorData> {};
template <>
struct OxDataTraits<TrqResultLoggerVectorData> : WholeRecordTraits<TrqResultLoggerVectorData> {};
template <>
struct OxDataTraits<TrqScopeVectorData> : WholeRecordTraits<TrqScopeVectorData> {};
template <>
struct OxDataTraits<TrqDemodulatorVectorData> : WholeRecordTraits<TrqDemodulatorVectorData> {};

// Appending reads the event's values as vector blocks; there is no
// equisampled road, and resampling places whole records.
#define OX_VECTOR_NODE_MEMBERS(T)                                                                                 \
  template <>                                                                                                     \
  void oxData<T>::appendData(const OXEvent& event);                                                               \
  template <>                                                                                                     \
  void oxData<T>::appendDataEquisampled(const OXEvent& event);                                                    \
  template <>                                                                                                     \
  bool oxData<T>::makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,        \
                                         uint64_t gridDelta, uint64_t trigger, std::size_t columns,               \
                                         int32_t interpolation, int32_t operation, bool forceNewChunk,            \
                                         std::size_t row, std::size_t rows, uint32_t direction);                  \
  extern template class oxData<T>;

OX_VECTOR_NODE_MEMBERS(CoreVectorData)
OX_VECTOR_NODE_MEMBERS(TrqWaveformVectorData)
OX_VECTOR_NODE_MEMBERS(TrqResultLoggerVectorData)
OX_VECTOR_NODE_MEMBERS(TrqScopeVectorData)
OX_VECTOR_NODE_MEMBERS(TrqDemodulatorVectorData)
#undef OX_VECTOR_NODE_MEMBERS

}  // namespace orvex
