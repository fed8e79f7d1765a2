/*
 * Tells the generic container how to read, stamp, fill and combine these two record types. Events
 * reach fromEvent, which decodes one wire element by index; the container then uses the timestamp
 * accessors to place records in time. The specialisations declared at the end must be seen before
 * any use that would instantiate the generic members.
 */
#pragma once
// The containers of auxiliary-input and DIO samples. Both streams come at a
// fixed rate, so every append takes the sample-loss road whatever the node's
// flag says; a lost sample is filled with the type's default record. The two
// inputs interpolate and average channel by channel; a DIO word is placed
// whole.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxRecordGrid.hpp"
#include "oxInterface/oxCore/signals/WireRecord.hpp"

namespace orvex {

template <>
struct OxDataTraits<CoreAuxInSample> {
  static constexpr bool alwaysEquisampled = true;
  static CoreAuxInSample defaultValue() { return CoreAuxInSample(); }
  // Only the timestamp is set, so a filled hole keeps its place in time while its channels hold
  // the default values.
  static CoreAuxInSample holeSample(uint64_t timestamp) {
    CoreAuxInSample r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreAuxInSample& r) { return r.timestamp; }
  static void setTimestamp(CoreAuxInSample& r, uint64_t timestamp) { r.timestamp = timestamp; }
  // Two channels make no single value.
  static double lastDouble(const CoreAuxInSample&) { return sample_detail::nan; }

  // Each element carries its own timestamp, so no value type counts as untimed and
  // fromUntimedEvent reads exactly as fromEvent does.
  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return auxInSampleElementSize; }
  static CoreAuxInSample fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreAuxInSample fromEvent(const OXEvent& event, std::size_t index) {
    return wireRecord<CoreAuxInSample>(event, index, auxInSampleElementSize);
  }

  // Folds one value into a running result; the caller chooses the weights. With acc.ch0 = 2 at
  // weight 0.75 and value.ch0 = 6 at weight 0.25, the result is 1.5 + 1.5 = 3. The timestamp of
  // acc is left alone, so the caller has to set it.
  static void blend(CoreAuxInSample& acc, double accWeight, const CoreAuxInSample& value,
                    double valueWeight) {
    acc.ch0 = acc.ch0 * accWeight + value.ch0 * valueWeight;
    acc.ch1 = acc.ch1 * accWeight + value.ch1 * valueWeight;
  }
  // The record is stamped with the requested time, and both channels are worked out from the same
  // pair of neighbours and times.
  static CoreAuxInSample interpolateLinear(const CoreAuxInSample& prev, const CoreAuxInSample& next,
                                           uint64_t at) {
    CoreAuxInSample r;
    r.timestamp = at;
    r.ch0 = interpolateField(prev.ch0, next.ch0, prev.timestamp, next.timestamp, at);
    r.ch1 = interpolateField(prev.ch1, next.ch1, prev.timestamp, next.timestamp, at);
    return r;
  }
};

// There is no blend or interpolateLinear here, unlike the auxiliary-input traits: a weighted mix
// of two DIO words would mean nothing. Resampling therefore goes through the record-grid
// specialisation declared below.
template <>
struct OxDataTraits<CoreDioSample> {
  static constexpr bool alwaysEquisampled = true;
  static CoreDioSample defaultValue() { return CoreDioSample(); }
  static CoreDioSample holeSample(uint64_t timestamp) {
    CoreDioSample r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreDioSample& r) { return r.timestamp; }
  static void setTimestamp(CoreDioSample& r, uint64_t timestamp) { r.timestamp = timestamp; }
  // A DIO word is not offered as a number, so callers asking for the last double get NaN.
  static double lastDouble(const CoreDioSample&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return dioSampleElementSize; }
  static CoreDioSample fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreDioSample fromEvent(const OXEvent& event, std::size_t index) {
    return wireRecord<CoreDioSample>(event, index, dioSampleElementSize);
  }
};

OX_DECLARE_WIRE_RECORD_APPEND(CoreAuxInSample);
OX_DECLARE_WIRE_RECORD_APPEND(CoreDioSample);
OX_DECLARE_RECORD_GRID_RESAMPLING(CoreDioSample);

// Keeps including files from instantiating these containers themselves; the definitions come from
// the one source file that instantiates them.
extern template class oxData<CoreAuxInSample>;
extern template class oxData<CoreDioSample>;

}  // namespace orvex
