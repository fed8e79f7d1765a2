/*
 * Builds events for record nodes from a file of golden bytes and compares the records that come
 * out. recordEvent looks an entry up by name, works out how many elements its bytes hold from the
 * element size of its value type, and passes both to makeEvent. The sameRecord overloads compare
 * field by field, and use sameDouble for floating point fields so that NaN matches NaN.
 */
#pragma once
// Events of the record nodes from the golden value areas of
// tests/data/oxCore/record_events.txt (see make_record_events.py there), and
// the comparison of records whose doubles may be NaN.

#include "../GoldenFiles.hpp"
#include "../NodeTestEvents.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvex::testing {

// Bytes per element for value types whose elements have a fixed size. The answer 0 marks a type
// without an entry, which the caller must test before dividing by it.
inline std::size_t goldenElementSize(uint32_t valueType) {
  static const std::map<uint32_t, std::size_t> sizes = {{5, 24},  {6, 16},  {46, 16}, {68, 80},
                                                        {47, 40}, {16, 36}, {48, 48}, {50, 24}};
  const auto found = sizes.find(valueType);
  return found == sizes.end() ? 0 : found->second;
}

// The golden event `name`; byte arrays hold one value.
inline std::unique_ptr<OXEvent> recordEvent(const std::string& name, const std::string& path = "/DEV1/X") {
  // The file is read on the first call and the table is kept for later ones. An unknown name makes
  // at() throw, so a misspelt name fails the test at once.
  static const auto table = golden::readGoldenElements(golden::goldenPath("record_events.txt"));
  const golden::GoldenElement& e = table.at(name);
  const std::size_t size = goldenElementSize(e.valueType);
  // For value type 5, with 24 bytes per element, 72 bytes give a count of 3. Bytes that do not
  // fill a whole element are dropped by the division.
  const auto count = static_cast<uint32_t>(size == 0 ? 1 : e.bytes.size() / size);
  return makeEvent(e.valueType, count, e.bytes, path);
}

// Two NaN values count as equal whatever their bits, and so do 0.0 and -0.0, so this is not a
// comparison of bytes.
inline bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

inline bool sameRecord(const CoreAuxInSample& a, const CoreAuxInSample& b) {
  return a.timestamp == b.timestamp && sameDouble(a.ch0, b.ch0) && sameDouble(a.ch1, b.ch1);
}
inline bool sameRecord(const CoreDioSample& a, const CoreDioSample& b) {
  return a.timestamp == b.timestamp && a.bits == b.bits;
}
inline bool sameRecord(const CoreCounterSample& a, const CoreCounterSample& b) {
  return a.timestamp == b.timestamp && a.counter == b.counter && a.trigger == b.trigger;
}
// A field added to the record has to be added here by hand, or a difference in it will go
// unnoticed. The same holds for the other overloads.
inline bool sameRecord(const CoreImpedanceSample& a, const CoreImpedanceSample& b) {
  return a.timestamp == b.timestamp && sameDouble(a.realZ, b.realZ) && sameDouble(a.imagZ, b.imagZ) &&
         sameDouble(a.frequency, b.frequency) && sameDouble(a.phase, b.phase) && a.flags == b.flags &&
         a.trigger == b.trigger && sameDouble(a.param0, b.param0) && sameDouble(a.param1, b.param1) &&
         sameDouble(a.drive, b.drive) && sameDouble(a.bias, b.bias);
}
inline bool sameRecord(const CoreTriggerSample& a, const CoreTriggerSample& b) {
  return a.timestamp == b.timestamp && a.sampleTick == b.sampleTick && a.trigger == b.trigger &&
         a.missedTriggers == b.missedTriggers && a.awgTrigger == b.awgTrigger && a.dio == b.dio &&
         a.sequenceIndex == b.sequenceIndex;
}
inline bool sameRecord(const CoreTreeChange& a, const CoreTreeChange& b) {
  return a.timestamp == b.timestamp && a.action == b.action && a.name == b.name;
}
inline bool sameRecord(const CoreAsyncReply& a, const CoreAsyncReply& b) {
  return a.timestamp == b.timestamp && a.sampleTimestamp == b.sampleTimestamp && a.command == b.command &&
         a.resultCode == b.resultCode && a.tag == b.tag;
}
inline bool sameRecord(const CoreString& a, const CoreString& b) {
  return a.timestamp == b.timestamp && a.value == b.value;
}

}  // namespace orvex::testing
