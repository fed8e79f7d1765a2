#pragma once
// The containers of the sweeper's and the zoom FFT's result waves. Their
// modules write waves into the last chunk themselves; received events never
// reach them, and a resampling grid takes each wave whole.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWholeRecords.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"

namespace orvex {

template <>
struct OxDataTraits<CoreSweeperWave> : WholeRecordTraits<CoreSweeperWave> {};

template <>
struct OxDataTraits<CoreSpectrumWave> : WholeRecordTraits<CoreSpectrumWave> {
  static uint64_t timestamp(const CoreSpectrumWave& r) { return r.header.timestamp; }
  static void setTimestamp(CoreSpectrumWave& r, uint64_t timestamp) { r.header.timestamp = timestamp; }
};

OX_WHOLE_RECORD_NODE_MEMBERS(CoreSweeperWave)
OX_WHOLE_RECORD_NODE_MEMBERS(CoreSpectrumWave)

}  // namespace orvex
