/*
 * Ties the two wave record types to the oxData container. The traits give the container its access
 * to a record, and the macro declares the members that WaveNodes.cpp defines specially, so
 * including code links to those.
 */
#pragma once
// The containers of the sweeper's and the zoom FFT's result waves. Their
// modules write waves into the last chunk themselves; received events never
// reach them, and a resampling grid takes each wave whole.

#include "oxInterface/oxCore/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/OxData.hpp"
#include "oxInterface/oxCore/OxDataWholeRecords.hpp"

namespace orvex {

template <>
struct OxDataTraits<CoreSweeperWave> : WholeRecordTraits<CoreSweeperWave> {};

// This record keeps its time inside its header, so both accessors are spelled out here; they use
// the same field, so a time that is set is the one read back.
template <>
struct OxDataTraits<CoreSpectrumWave> : WholeRecordTraits<CoreSpectrumWave> {
  static uint64_t timestamp(const CoreSpectrumWave& r) { return r.header.timestamp; }
  static void setTimestamp(CoreSpectrumWave& r, uint64_t timestamp) { r.header.timestamp = timestamp; }
};

// The order inside the macro matters: C++ wants a member specialization declared before anything
// instantiates it, so the extern template line comes last. That line also spares including files
// from instantiating the class themselves.
#define OX_WAVE_NODE_MEMBERS(T)                                                                                   \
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

OX_WAVE_NODE_MEMBERS(CoreSweeperWave)
OX_WAVE_NODE_MEMBERS(CoreSpectrumWave)
#undef OX_WAVE_NODE_MEMBERS

}  // namespace orvex
