#pragma once
// How the software triggers read the elements of a polled event: one reader
// per sample type, each knowing the value types it reads and their element
// size, and the bounded walk over an event's elements.

#include "oxAPI.h"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex::trigger_detail {

// A value without a time stamp of its own, or whose own one the triggers do
// not use: it takes the caller's.
struct ScalarElement {
  uint64_t timestamp = 0;
  double value = 0;
};

template <class T>
struct TriggerInput;

template <>
struct TriggerInput<double> {
  using Element = ScalarElement;
  static std::size_t elementBytes(uint32_t valueType) noexcept {
    return valueType == OX_VALUE_TYPE_DOUBLE_UNTIMED ? 8 : valueType == OX_VALUE_TYPE_DOUBLE ? 16 : 0;
  }
  static Element read(const OXEvent& event, std::size_t i, uint64_t timestamp) noexcept;
};

template <>
struct TriggerInput<long long> {
  using Element = ScalarElement;
  static std::size_t elementBytes(uint32_t valueType) noexcept {
    return valueType == OX_VALUE_TYPE_INTEGER_UNTIMED ? 8 : valueType == OX_VALUE_TYPE_INTEGER ? 16 : 0;
  }
  static Element read(const OXEvent& event, std::size_t i, uint64_t timestamp) noexcept;
};

// The sample records are read in the element layout of their one value type.
template <class Record, uint32_t kValueType, std::size_t kBytes>
struct RecordInput {
  using Element = Record;
  static std::size_t elementBytes(uint32_t valueType) noexcept {
    return valueType == kValueType ? kBytes : 0;
  }
  static Element read(const OXEvent& event, std::size_t i, uint64_t /*timestamp*/) {
    return Record::fromEvent(event, i);
  }
};

template <>
struct TriggerInput<CoreDemodSample>
    : RecordInput<CoreDemodSample, OX_VALUE_TYPE_DEMOD_SAMPLE, demodSampleElementSize> {};
template <>
struct TriggerInput<CoreAuxInSample>
    : RecordInput<CoreAuxInSample, OX_VALUE_TYPE_AUXIN_SAMPLE, auxInSampleElementSize> {};
template <>
struct TriggerInput<CoreDioSample>
    : RecordInput<CoreDioSample, OX_VALUE_TYPE_DIO_SAMPLE, dioSampleElementSize> {};
template <>
struct TriggerInput<CoreCounterSample> : RecordInput<CoreCounterSample, OX_VALUE_TYPE_COUNTER_SAMPLE, 16> {};
template <>
struct TriggerInput<CoreImpedanceSample>
    : RecordInput<CoreImpedanceSample, OX_VALUE_TYPE_IMPEDANCE_SAMPLE, 80> {};
template <>
struct TriggerInput<CoreTriggerSample>
    : RecordInput<CoreTriggerSample, CoreTriggerSample::kValueType, CoreTriggerSample::kElementBytes> {};

// The elements of `event` the value area holds, at most its count; logs an
// event whose count overruns its value area and one of a value type the
// reader does not read (0 then).
std::size_t readableElements(const OXEvent& event, std::size_t elementBytes);

// Calls `fn` with every element of `event` in order while it answers true.
template <class T, class Fn>
void forEachElement(const OXEvent& event, uint64_t timestamp, Fn&& fn) {
  const std::size_t n = readableElements(event, TriggerInput<T>::elementBytes(event.valueType));
  for (std::size_t i = 0; i < n; ++i) {
    if (!fn(TriggerInput<T>::read(event, i, timestamp))) return;
  }
}

}  // namespace orvex::trigger_detail
