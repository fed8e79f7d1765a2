#pragma once
// The containers of vector values: plain vectors and the four vector kinds
// of the TRQ family. Each stored record is one whole vector whose bytes are
// shared by every copy of it, so copying chunks and nodes copies no element.
// The blocks of a transfer collect in the node's last value until the
// transfer completes; only then is a record appended.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWholeRecords.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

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

// Appending reads the event's values as vector blocks; resampling places
// whole records.
OX_WHOLE_RECORD_NODE_MEMBERS(CoreVectorData)
OX_WHOLE_RECORD_NODE_MEMBERS(TrqWaveformVectorData)
OX_WHOLE_RECORD_NODE_MEMBERS(TrqResultLoggerVectorData)
OX_WHOLE_RECORD_NODE_MEMBERS(TrqScopeVectorData)
OX_WHOLE_RECORD_NODE_MEMBERS(TrqDemodulatorVectorData)

}  // namespace orvex
