#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <cmath>
#include <cstring>

namespace orvex {
namespace {

template <class V>
V readAt(const uint8_t* base, std::size_t offset) {
  V v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

const uint8_t* elementOf(const OXEvent& event, std::size_t index, std::size_t size) {
  return event.data + index * size;
}

// The text of a fixed name field up to its first NUL, never past the field.
std::string fixedField(const uint8_t* field, std::size_t size) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, size));
  return std::string(reinterpret_cast<const char*>(field),
                     end ? static_cast<std::size_t>(end - field) : size);
}

}  // namespace

void throwExceptionIllegalIndex(uint32_t signal) {
  OX_THROW(OXAPIException("Illegal signal index " + std::to_string(signal) + "."));
}

double triggerWordBit(uint32_t triggerWord, uint32_t signal) {
  return triggerBitValue(triggerWord, signal) != 0 ? 1.0 : 0.0;
}

CoreDouble CoreDouble::fromEvent(const OXEvent& event, std::size_t index) {
  const uint8_t* e = elementOf(event, index, 16);
  return CoreDouble(readAt<uint64_t>(e, 0), readAt<double>(e, 8));
}

CoreInteger CoreInteger::fromEvent(const OXEvent& event, std::size_t index) {
  const uint8_t* e = elementOf(event, index, 16);
  CoreInteger sample(readAt<int64_t>(e, 8));
  sample.timestamp = readAt<uint64_t>(e, 0);
  return sample;
}

CoreComplex CoreComplex::fromEvent(const OXEvent& event, std::size_t index) {
  const uint8_t* e = elementOf(event, index, 24);
  CoreComplex sample;
  sample.timestamp = readAt<uint64_t>(e, 0);
  sample.real = readAt<double>(e, 8);
  sample.imag = readAt<double>(e, 16);
  return sample;
}

double CoreComplex::signalValue(uint32_t signal) const {
  switch (signal) {
    case 0:
      return real;
    case 1:
      return imag;
    case 2:
      return std::sqrt(real * real + imag * imag);
    case 3:
      return std::atan2(imag, real);
    default:
      throwExceptionIllegalIndex(signal);
  }
}

void CoreDemodSample::copyFrom(const void* raw) {
  const auto* e = static_cast<const uint8_t*>(raw);
  timestamp = readAt<uint64_t>(e, 0);
  x = readAt<double>(e, 8);
  y = readAt<double>(e, 16);
  frequency = readAt<double>(e, 24);
  phase = readAt<double>(e, 32);
  dio = readAt<uint32_t>(e, 40);
  trigger = readAt<uint32_t>(e, 44);
  auxIn0 = readAt<double>(e, 48);
  auxIn1 = readAt<double>(e, 56);
}

double CoreDemodSample::r() const { return std::sqrt(x * x + y * y); }
double CoreDemodSample::theta() const { return std::atan2(y, x); }

double CoreDemodSample::signalValue(uint32_t signal) const {
  switch (signal) {
    case 0:
      return x;
    case 1:
      return y;
    case 2:
      return r();
    case 3:
      return theta();
    case 4:
      return frequency;
    case 5:
      return phase;
    case 6:
      return auxIn0;
    case 7:
      return auxIn1;
    case 8:
      return static_cast<double>(dio);
    case 9:
      return static_cast<double>(trigger);
    default:
      return triggerWordBit(trigger, signal);
  }
}

CoreAuxInSample CoreAuxInSample::fromEvent(const OXEvent& event, std::size_t index) {
  CoreAuxInSample sample;
  sample.copyFrom(elementOf(event, index, auxInSampleElementSize));
  return sample;
}

void CoreAuxInSample::copyFrom(const void* raw) {
  const auto* e = static_cast<const uint8_t*>(raw);
  timestamp = readAt<uint64_t>(e, 0);
  ch0 = readAt<double>(e, 8);
  ch1 = readAt<double>(e, 16);
}

double CoreAuxInSample::signalValue(uint32_t signal) const {
  if (signal == 0) return ch0;
  if (signal == 1) return ch1;
  throwExceptionIllegalIndex(signal);
}

CoreDioSample CoreDioSample::fromEvent(const OXEvent& event, std::size_t index) {
  CoreDioSample sample;
  sample.copyFrom(elementOf(event, index, dioSampleElementSize));
  return sample;
}

void CoreDioSample::copyFrom(const void* raw) {
  const auto* e = static_cast<const uint8_t*>(raw);
  timestamp = readAt<uint64_t>(e, 0);
  bits = readAt<uint32_t>(e, 8);
}

CoreCounterSample CoreCounterSample::fromEvent(const OXEvent& event, std::size_t index) {
  const uint8_t* e = elementOf(event, index, 16);
  CoreCounterSample sample;
  sample.timestamp = readAt<uint64_t>(e, 0);
  sample.counter = readAt<int32_t>(e, 8);
  sample.trigger = readAt<uint32_t>(e, 12);
  return sample;
}

double CoreCounterSample::signalValue(uint32_t signal) const {
  if (signal == 0) return static_cast<double>(counter);
  if (signal == 1) return static_cast<double>(trigger);
  return triggerWordBit(trigger, signal);
}

CoreImpedanceSample CoreImpedanceSample::fromEvent(const OXEvent& event, std::size_t index) {
  CoreImpedanceSample sample;
  sample.copyFrom(elementOf(event, index, 80));
  return sample;
}

void CoreImpedanceSample::copyFrom(const void* raw) {
  const auto* e = static_cast<const uint8_t*>(raw);
  timestamp = readAt<uint64_t>(e, 0);
  realZ = readAt<double>(e, 8);
  imagZ = readAt<double>(e, 16);
  frequency = readAt<double>(e, 24);
  phase = readAt<double>(e, 32);
  flags = readAt<uint32_t>(e, 40);
  trigger = readAt<uint32_t>(e, 44);
  param0 = readAt<double>(e, 48);
  param1 = readAt<double>(e, 56);
  drive = readAt<double>(e, 64);
  bias = readAt<double>(e, 72);
}

double CoreImpedanceSample::absZ() const { return std::sqrt(realZ * realZ + imagZ * imagZ); }
double CoreImpedanceSample::phaseZ() const { return std::atan2(imagZ, realZ); }

double CoreImpedanceSample::signalValue(uint32_t signal) const {
  switch (signal) {
    case 0:
      return realZ;
    case 1:
      return imagZ;
    case 2:
      return absZ();
    case 3:
      return phaseZ();
    case 4:
      return frequency;
    case 5:
      return phase;
    case 6:
      return param0;
    case 7:
      return param1;
    case 8:
      return static_cast<double>(flags);
    case 9:
      return static_cast<double>(trigger);
    case 10:
      return drive;
    case 11:
      return bias;
    default:
      return triggerWordBit(trigger, signal);
  }
}

CoreTreeChange CoreTreeChange::fromEventOld(const uint8_t* element) {
  CoreTreeChange change;
  change.action = readAt<uint32_t>(element, 0);
  change.name = fixedField(element + 4, 32);
  return change;
}

CoreTreeChange CoreTreeChange::fromEvent(const uint8_t* element) {
  CoreTreeChange change;
  change.timestamp = readAt<uint64_t>(element, 0);
  change.action = readAt<uint32_t>(element, 8);
  change.name = fixedField(element + 12, 32);
  return change;
}

CoreAsyncReply CoreAsyncReply::fromEvent(const uint8_t* element) {
  CoreAsyncReply reply;
  reply.timestamp = readAt<uint64_t>(element, 0);
  reply.sampleTimestamp = readAt<uint64_t>(element, 8);
  reply.command = readAt<uint16_t>(element, 16);
  reply.resultCode = readAt<uint16_t>(element, 18);
  reply.tag = readAt<uint32_t>(element, 20);
  return reply;
}

CoreString CoreString::fromByteArray(const uint8_t* element) {
  CoreString s;
  const auto length = readAt<uint32_t>(element, 0);
  s.value.assign(reinterpret_cast<const char*>(element + 4), length);
  return s;
}

CoreString CoreString::fromByteArrayTs(const uint8_t* element) {
  CoreString s;
  s.timestamp = readAt<uint64_t>(element, 0);
  const auto length = readAt<uint32_t>(element, 8);
  s.value.assign(reinterpret_cast<const char*>(element + 12), length);
  return s;
}

}  // namespace orvex
