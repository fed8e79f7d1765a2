#pragma once
// The sample records of node data: one record is one received sample. Each
// record reads itself from the elements of a poll event (whose layouts are
// part of the external interface), from the raw buffers of single-sample
// reads, and answers numbered signals as doubles for the resamplers.

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace orvex {

// Raises OXAPIException "Illegal signal index N." for a signal a record does
// not have.
[[noreturn]] void throwExceptionIllegalIndex(uint32_t signal);

// Bit k of a trigger word as 0.0 or 1.0 for signal 100 + k (k from 0 to 18);
// any other signal raises the illegal-index error.
double triggerWordBit(uint32_t triggerWord, uint32_t signal);

namespace sample_detail {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}

struct CoreDouble {
  uint64_t timestamp = 0;
  double value = sample_detail::nan;

  CoreDouble() = default;
  explicit CoreDouble(double v) : value(v) {}
  CoreDouble(uint64_t ts, double v) : timestamp(ts), value(v) {}

  // Element i of a value type 32 event (timestamp, value).
  static CoreDouble fromEvent(const OXEvent& event, std::size_t index);
  double signalValue(uint32_t /*signal*/) const { return value; }
};

struct CoreInteger {
  uint64_t timestamp = 0;
  int64_t value = 0;

  CoreInteger() = default;
  explicit CoreInteger(int64_t v) : value(v) {}

  static CoreInteger fromEvent(const OXEvent& event, std::size_t index);
  double signalValue(uint32_t /*signal*/) const { return static_cast<double>(value); }
};

struct CoreComplex {
  uint64_t timestamp = 0;
  double real = sample_detail::nan;
  double imag = 0.0;

  static CoreComplex fromEvent(const OXEvent& event, std::size_t index);
  double signalValue(uint32_t signal) const;
};

struct CoreDemodSample {
  uint64_t timestamp = 0;
  double x = sample_detail::nan;
  double y = sample_detail::nan;
  double frequency = sample_detail::nan;
  double phase = sample_detail::nan;
  uint32_t dio = 0;
  uint32_t trigger = 0;
  double auxIn0 = sample_detail::nan;
  double auxIn1 = sample_detail::nan;

  static CoreDemodSample fromEvent(const OXEvent& event, std::size_t index);
  // From a raw buffer in the layout of a value type 3 element.
  void copyFrom(const void* raw);
  double r() const;
  double theta() const;
  double signalValue(uint32_t signal) const;
};

struct CoreAuxInSample {
  uint64_t timestamp = 0;
  double ch0 = sample_detail::nan;
  double ch1 = sample_detail::nan;

  static CoreAuxInSample fromEvent(const OXEvent& event, std::size_t index);
  void copyFrom(const void* raw);
  double signalValue(uint32_t signal) const;
};

struct CoreDioSample {
  uint64_t timestamp = 0;
  uint32_t bits = 0;

  static CoreDioSample fromEvent(const OXEvent& event, std::size_t index);
  // The raw buffer's last four bytes are padding and not read.
  void copyFrom(const void* raw);
  double signalValue(uint32_t /*signal*/) const { return static_cast<double>(bits); }
};

struct CoreCounterSample {
  uint64_t timestamp = 0;
  int32_t counter = 0;
  uint32_t trigger = 0;

  static CoreCounterSample fromEvent(const OXEvent& event, std::size_t index);
  double signalValue(uint32_t signal) const;
};

struct CoreImpedanceSample {
  uint64_t timestamp = 0;
  double realZ = sample_detail::nan;
  double imagZ = sample_detail::nan;
  double frequency = sample_detail::nan;
  double phase = sample_detail::nan;
  uint32_t flags = 0;
  uint32_t trigger = 0;
  double param0 = sample_detail::nan;
  double param1 = sample_detail::nan;
  double drive = sample_detail::nan;
  double bias = sample_detail::nan;

  static CoreImpedanceSample fromEvent(const OXEvent& event, std::size_t index);
  // From a raw buffer in the layout of a value type 68 element.
  void copyFrom(const void* raw);
  double absZ() const;
  double phaseZ() const;
  double signalValue(uint32_t signal) const;
};

struct CoreTreeChange {
  uint64_t timestamp = 0;
  uint32_t action = 0;
  std::string name;

  // One element of a value type 16 event (36 bytes, no timestamp).
  static CoreTreeChange fromEventOld(const uint8_t* element);
  // One element of a value type 48 event (48 bytes).
  static CoreTreeChange fromEvent(const uint8_t* element);
  double signalValue(uint32_t /*signal*/) const { return sample_detail::nan; }
};

struct CoreAsyncReply {
  uint64_t timestamp = 0;
  uint64_t sampleTimestamp = 0;
  uint16_t command = 0;
  uint32_t resultCode = 0;
  uint32_t tag = 0;

  // One element of a value type 50 event (24 bytes).
  static CoreAsyncReply fromEvent(const uint8_t* element);
  double signalValue(uint32_t /*signal*/) const { return sample_detail::nan; }
};

struct CoreString {
  uint64_t timestamp = 0;
  std::string value;

  // The element of a value type 7 event: uint32 length, then the bytes.
  static CoreString fromByteArray(const uint8_t* element);
  // The element of a value type 38 event: uint64 timestamp, uint32 length,
  // then the bytes.
  static CoreString fromByteArrayTs(const uint8_t* element);
  double signalValue(uint32_t /*signal*/) const { return sample_detail::nan; }
};

// Sizes of the event elements each record is read from.
constexpr std::size_t demodSampleElementSize = 64;
constexpr std::size_t auxInSampleElementSize = 24;
constexpr std::size_t dioSampleElementSize = 16;

// The record lies in an element field for field: a recording copies whole
// events of them, one copy per element rather than one per field.
inline CoreDemodSample CoreDemodSample::fromEvent(const OXEvent& event, std::size_t index) {
  static_assert(std::is_trivially_copyable_v<CoreDemodSample> && std::is_standard_layout_v<CoreDemodSample>);
  static_assert(sizeof(CoreDemodSample) == demodSampleElementSize);
  static_assert(offsetof(CoreDemodSample, x) == 8 && offsetof(CoreDemodSample, y) == 16 &&
                offsetof(CoreDemodSample, frequency) == 24 && offsetof(CoreDemodSample, phase) == 32 &&
                offsetof(CoreDemodSample, dio) == 40 && offsetof(CoreDemodSample, trigger) == 44 &&
                offsetof(CoreDemodSample, auxIn0) == 48 && offsetof(CoreDemodSample, auxIn1) == 56);
  CoreDemodSample sample;
  std::memcpy(&sample, event.data + index * demodSampleElementSize, sizeof sample);
  return sample;
}

}  // namespace orvex
