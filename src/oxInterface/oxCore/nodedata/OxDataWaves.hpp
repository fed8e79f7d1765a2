#pragma once
// The containers whose every record is a whole wave that owns its memory:
// PWA waves (with their bins), scope shots (with their aligned samples) and
// advisor waves (with their named columns). Records are copied deeply
// wherever the family copies one, are never merged or interpolated on a
// resampling grid, and are never checked for sample loss. Included by
// OxData.hpp only.

#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex {

// What the wave containers share; `fromEvent` reads the one wave at the
// start of the value area (these containers take one wave per event).
template <class W>
struct WaveTraits : StampedRecordTraits<W> {
  static constexpr bool alwaysEquisampled = false;
  static constexpr bool placesWholeRecords = true;
  static double lastDouble(const W&) { return sample_detail::nan; }
  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return 1; }
};

template <>
struct OxDataTraits<CorePwaWave> : WaveTraits<CorePwaWave> {
  static CorePwaWave fromUntimedEvent(const OXEvent& event, std::size_t) { return CorePwaWave(event.data); }
  static CorePwaWave fromEvent(const OXEvent& event, std::size_t) { return CorePwaWave(event.data); }
};

template <>
struct OxDataTraits<CoreScopeWave> : WaveTraits<CoreScopeWave> {
  static CoreScopeWave fromUntimedEvent(const OXEvent& event, std::size_t) { return fromEvent(event, 0); }
  static CoreScopeWave fromEvent(const OXEvent& event, std::size_t) {
    return CoreScopeWave(event.valueType, event.data, true);
  }
};

template <>
struct OxDataTraits<CoreAdvisorWave> : WaveTraits<CoreAdvisorWave> {
  static CoreAdvisorWave fromUntimedEvent(const OXEvent&, std::size_t) { return CoreAdvisorWave(); }
  static CoreAdvisorWave fromEvent(const OXEvent&, std::size_t) { return CoreAdvisorWave(); }
};

// One wave per event, from the record at the start of the value area; its
// declared size is checked against the value area first.
template <>
void oxData<CorePwaWave>::appendData(const OXEvent& event);
template <>
void oxData<CorePwaWave>::appendDataEquisampled(const OXEvent& event);

// One shot per event in any of the three record forms (value types 4, 35,
// 36); another value type with values throws OXException "Attempt to append
// non-scope event to scope data". lastValue is left alone: keeping the
// newest shot there would copy every shot's samples once more.
template <>
void oxData<CoreScopeWave>::appendData(const OXEvent& event);
template <>
void oxData<CoreScopeWave>::appendDataEquisampled(const OXEvent& event);
// Stamps the newest shot's three device times; the header's changed time
// stays.
template <>
void oxData<CoreScopeWave>::setLastTimestamp(uint64_t timestamp);

// Advisor waves are written by their modules, never by events: any event is
// ignored (no origin check, no renaming, no error).
template <>
void oxData<CoreAdvisorWave>::appendData(const OXEvent& event);
template <>
void oxData<CoreAdvisorWave>::appendDataEquisampled(const OXEvent& event);

extern template class oxData<CorePwaWave>;
extern template class oxData<CoreScopeWave>;
extern template class oxData<CoreAdvisorWave>;

}  // namespace orvex
