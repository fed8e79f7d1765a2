/*
 * Builds the binary payloads of the simulated PWA, trigger, complex and vector streams, with
 * contents that follow from a running index alone, so that a receiver can be checked against the
 * same formulas. signalPayloads is the main entry: it takes the next index from the stream's
 * state, fills a record and, for vector kinds, has vectorBlocks cut it into frames.
 * trqDemodulatorPayloads takes the same path with components and timing given by its caller, and
 * keeps no state. The value functions at the end are pure, so a test can recompute any element
 * from its record number n and position k.
 */
#include "simserver/sim_signal_streams.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvex::simserver {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Element type numbers of vector transfers.
enum : uint32_t { kElUint32 = 2, kElUint64 = 3, kElFloat = 4, kElDouble = 5, kElComplexDouble = 8 };

// The longest block a vector frame can describe: its u16 length covers the
// 32-byte frame header too.
constexpr uint32_t kMaxBlockBytes = (0xFFFF - 32) / 8 * 8;

// One vector transfer before it is cut into blocks. Path and timestamp are not part of it;
// vectorBlocks adds them to every frame.
struct VectorRecord {
  uint16_t valueType = 0;
  uint32_t elementType = 0;
  uint32_t minor = 0;
  uint8_t tag = 0;
  std::vector<uint8_t> extraHeader;  // a whole number of 32-bit words
  std::vector<uint8_t> elements;
};

// Copies the value in the host's byte order. The width comes from T, so header fields name their
// type: append<uint16_t>(h, 0) adds two bytes, where a bare 0 would add four.
template <class T>
void append(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Every block of one transfer: the extra header leads the element stream,
// and the total counts it as elements too.
std::vector<std::vector<uint8_t>> vectorBlocks(const std::string& path, uint64_t timestamp,
                                               const VectorRecord& r, uint32_t blockBytes) {
  std::vector<uint8_t> stream = r.extraHeader;
  stream.insert(stream.end(), r.elements.begin(), r.elements.end());
  const auto total = static_cast<uint32_t>(stream.size());
  // Steps are whole multiples of 8, so no 8-byte element is split by the step and offset / 4 below
  // stays exact. A blockBytes of 100 gives 96: a stream of 200 bytes goes out as 96, 96 and 8.
  // Anything below 8, zero included, gives 8.
  const uint32_t step = std::max<uint32_t>(8, std::min(blockBytes / 8 * 8, kMaxBlockBytes));
  // An empty stream still yields one frame, with no data behind its header.
  const uint32_t blocks = std::max<uint32_t>(1, (total + step - 1) / step);
  // Extra header length in 32-bit words in the low 16 bits, minor from bit 16, tag from bit 24.
  // The 56-byte demodulator header with minor 2 and tag 0 gives 0x2000E.
  const uint32_t info =
      static_cast<uint32_t>(r.extraHeader.size() / 4) | r.minor << 16 | static_cast<uint32_t>(r.tag) << 24;
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t offset = b * step;
    const uint32_t n = std::min(step, total - offset);
    Encoder e;
    // The 32 in the length is the eight 32-bit words written on the next line; adding a word there
    // changes this and kMaxBlockBytes.
    e.u16(r.valueType).u32(1).str(path).u64(timestamp).u16(static_cast<uint16_t>(32 + n));
    e.u32(blocks).u32(b).u32(r.elementType).u32(total).u32(0).u32(offset / 4).u32(0).u32(info);
    if (n != 0) e.raw(stream.data() + offset, n);
    out.push_back(std::move(e.bytes()));
  }
  return out;
}

// A demodulator vector: the extra header with the first timestamp, the
// timestamp step (in periods of the fastest demodulator rate) and the scale,
// then the x and y components in turn.
VectorRecord trqDemodulatorRecord(uint64_t timestamp, uint32_t delta, double scaling,
                                  const std::vector<int64_t>& components) {
  VectorRecord r;
  std::vector<uint8_t>& h = r.extraHeader;
  r.valueType = kVtTrqDemod;
  r.elementType = kElUint64;
  r.minor = 2;
  append<uint64_t>(h, timestamp);
  append<uint32_t>(h, delta);
  append<uint8_t>(h, 1);
  append<uint8_t>(h, 7);
  append<uint16_t>(h, 0);
  for (uint32_t w : {1u, 2u, 3u, 4u}) append<uint32_t>(h, w);
  append<double>(h, scaling);
  append<double>(h, -1.5);
  append<uint16_t>(h, 9);
  append<uint16_t>(h, 10);
  append<uint32_t>(h, 0);
  // Negative components travel as their two's complement bit pattern.
  for (const int64_t c : components) append(r.elements, static_cast<uint64_t>(c));
  return r;
}

// Fills the record of one transfer, number n. Kinds without a case of their own become demodulator
// vectors, so callers pass only the vector kinds.
VectorRecord vectorRecord(SimStream kind, uint64_t n, uint64_t timestamp, const SignalStreamSpec& spec) {
  const uint32_t count = spec.vectorElements;
  const uint32_t plainType = spec.vectorElementType;
  VectorRecord r;
  std::vector<uint8_t>& h = r.extraHeader;
  std::vector<uint8_t>& el = r.elements;
  switch (kind) {
    case SimStream::vector:
      r.valueType = kVtVector;
      r.elementType = plainType;
      for (uint32_t k = 0; k < count; ++k) {
        if (plainType == kElComplexDouble) {
          const std::complex<double> z = vectorComplexValue(n, k);
          append(el, z.real());
          append(el, z.imag());
        } else if (plainType == kElFloat) {
          append(el, static_cast<float>(vectorElementValue(n, k)));
        } else {
          append(el, vectorElementValue(n, k));
        }
      }
      break;
    case SimStream::trqWaveform:
      r.valueType = kVtTrqWaveform;
      r.elementType = kElUint32;
      r.minor = 1;
      append<uint32_t>(h, 0xA5A5A5A5u);
      append<uint32_t>(h, static_cast<uint32_t>(n));
      for (uint32_t k = 0; k < count; ++k) append(el, static_cast<uint32_t>(waveformWord(n, k)));
      break;
    case SimStream::trqResultLogger:
      r.valueType = kVtTrqLogger;
      r.elementType = kElDouble;
      r.minor = 1;
      append<uint64_t>(h, timestamp);
      append<uint32_t>(h, static_cast<uint32_t>(n));
      append<uint32_t>(h, count);
      append<double>(h, kTrqLoggerValue0);
      append<double>(h, static_cast<double>(n) * 0.5);
      for (uint32_t k = 0; k < count; ++k) append(el, loggerElementValue(n, k));
      break;
    case SimStream::trqScope: {
      const TrqScopeShape& shape = spec.trqScope;
      r.valueType = kVtTrqScope;
      r.elementType = kElUint32;
      r.minor = 2;
      append<uint64_t>(h, timestamp);
      append<uint32_t>(h, shape.ticksPerSample);
      append<uint32_t>(h, shape.complexSamples ? 1u << 16 : 0u);
      append<double>(h, kTrqScopeScaling);
      append<double>(h, shape.centerFrequency);
      append<uint64_t>(h, timestamp + static_cast<uint64_t>(shape.triggerOffset));
      // The first zeroSegmentShots shots declare no segments though their samples are still sent:
      // with 2, shots 0 and 1 say 0 and shot 2 says shape.segments.
      const uint32_t segments = n < shape.zeroSegmentShots ? 0 : shape.segments;
      for (uint32_t w : {shape.inputSelect, 0u, segments, 1u, 0u, 0u}) append<uint32_t>(h, w);
      for (uint32_t k = 0; k < count; ++k) append(el, static_cast<uint32_t>(trqScopeWord(shape, n, k)));
      break;
    }
    // count is the number of components, x and y together, so 8 elements make 4 samples.
    default: {  // trqDemodulator
      std::vector<int64_t> components(count);
      for (uint32_t k = 0; k < count; ++k) components[k] = trqDemodComponent(n, k);
      return trqDemodulatorRecord(timestamp, kTrqDemodDelta, 0.125, components);
    }
  }
  return r;
}

std::vector<uint8_t> pwaPayload(const std::string& path, uint64_t n, uint32_t bins) {
  Encoder e;
  e.u16(kVtPwa).u32(1).str(path);
  e.u64(signalRecordTimestamp(n)).u64(1000 * (n + 1)).u32(2).u32(1).u32(3).u32(bins).f64(1.5e6);
  e.u8(1).u8(2).u8(0).u8(1).u32(0);
  for (uint32_t k = 0; k < bins; ++k) {
    e.f64(pwaBinPhase(n, k, bins)).f64(pwaBinX(n, k)).f64(pwaBinY(n, k)).u32(pwaBinCount(n, k)).u32(0);
  }
  return std::move(e.bytes());
}

std::vector<uint8_t> triggerPayload(const std::string& path, SimStreamState& state, uint32_t count) {
  Encoder e;
  e.u16(kVtTrigger).u32(count).str(path);
  for (uint32_t s = 0; s < count; ++s) {
    // The index lives in the stream's state, so the next message goes on where this one ended.
    const uint64_t i = state.sampleIndex++;
    e.u64(1000 + i * kTriggerStep).u64(i * 16);
    // Fields that wrap at different periods, so that swapped fields show: sample 37 gives 37, 2
    // and 2.
    e.u32(static_cast<uint32_t>(i & 0xFF))
        .u32(static_cast<uint32_t>(i % 5))
        .u32(static_cast<uint32_t>((i >> 1) & 0xF));
    // Below 256 the product repeats the index in all four bytes: 37 gives 0x25252525.
    e.u32(static_cast<uint32_t>(i * 0x01010101u)).u32(static_cast<uint32_t>(i)).u32(0xEEEEEEEEu);
  }
  return std::move(e.bytes());
}

std::vector<uint8_t> complexPayload(const std::string& path, SimStreamState& state, uint32_t count) {
  Encoder e;
  e.u16(kVtComplex).u32(count).str(path);
  for (uint32_t s = 0; s < count; ++s) {
    const uint64_t i = state.sampleIndex++;
    e.u64(1000 + i * kTriggerStep).f64(static_cast<double>(i)).f64(-static_cast<double>(i));
  }
  return std::move(e.bytes());
}

}  // namespace

bool isSignalStream(SimStream kind) noexcept {
  switch (kind) {
    case SimStream::pwa:
    case SimStream::trigger:
    case SimStream::vector:
    case SimStream::trqWaveform:
    case SimStream::trqResultLogger:
    case SimStream::trqScope:
    case SimStream::trqDemodulator:
    case SimStream::complex:
      return true;
    default:
      return false;
  }
}

// sampleIndex counts samples for trigger and complex streams, which advance it by triggerSamples
// per message, and whole records for the others, which advance it by one per call.
std::vector<std::vector<uint8_t>> signalPayloads(SimStream kind, const std::string& path,
                                                 SimStreamState& state, const SignalStreamSpec& spec) {
  if (kind == SimStream::trigger) return {triggerPayload(path, state, spec.triggerSamples)};
  if (kind == SimStream::complex) return {complexPayload(path, state, spec.triggerSamples)};
  const uint64_t n = state.sampleIndex++;
  if (kind == SimStream::pwa) return {pwaPayload(path, n, spec.pwaBins)};
  const uint64_t timestamp = signalRecordTimestamp(n);
  return vectorBlocks(path, timestamp, vectorRecord(kind, n, timestamp, spec), spec.blockBytes);
}

// The first timestamp goes into both the frame headers and the extra header.
std::vector<std::vector<uint8_t>> trqDemodulatorPayloads(const std::string& path, uint64_t firstTimestamp,
                                                         uint32_t delta, double scaling,
                                                         const std::vector<int64_t>& components,
                                                         uint32_t blockBytes) {
  return vectorBlocks(path, firstTimestamp, trqDemodulatorRecord(firstTimestamp, delta, scaling, components),
                      blockBytes);
}

uint64_t signalRecordTimestamp(uint64_t n) { return 1000000 * (n + 1); }
// Record 2, element 3 is 1999994.5. Sent as floats, the half steps survive only up to 8388608, so
// from record 9 on they are rounded away.
double vectorElementValue(uint64_t n, uint64_t k) {
  return static_cast<double>(n) * 1e6 + static_cast<double>(k) * 0.5 - 7;
}
std::complex<double> vectorComplexValue(uint64_t n, uint64_t k) {
  return {vectorElementValue(n, 2 * k), vectorElementValue(n, 2 * k + 1)};
}
// Stays within -131071 to 131071, both ends included; n = 1, k = 2 gives -131038.
int32_t waveformWord(uint64_t n, uint64_t k) {
  return static_cast<int32_t>((n * 7 + k * 13) % 262143) - 131071;
}
double loggerElementValue(uint64_t n, uint64_t k) {
  return static_cast<double>(n) + static_cast<double>(k) * 0.25;
}
// A ramp that restarts every 1000 samples and rises by one per shot: n = 3, k = 1250 gives -247.
int32_t trqScopeSample(uint64_t n, uint64_t k) {
  return static_cast<int32_t>(k % 1000) - 500 + static_cast<int32_t>(n);
}
// Without an amplitude, the ramp; with one, a tone that is the same in every shot and needs a
// tonePeriod above 0. Complex samples take two words, real then imaginary: amplitude 100, one
// cycle in 4 samples, gives 0 and 100 for k = 2 and 3.
int32_t trqScopeWord(const TrqScopeShape& shape, uint64_t n, uint64_t k) {
  if (shape.toneAmplitude == 0) return trqScopeSample(n, k);
  const uint64_t i = shape.complexSamples ? k / 2 : k;
  // Reducing i by the period first makes the tone repeat exactly, however long the shot.
  const double phase = kTwoPi * static_cast<double>(shape.toneCycles) *
                       static_cast<double>(i % shape.tonePeriod) / static_cast<double>(shape.tonePeriod);
  const bool imaginary = shape.complexSamples && k % 2 == 1;
  return static_cast<int32_t>(
      std::lround(shape.toneAmplitude * (imaginary ? std::sin(phase) : std::cos(phase))));
}
// Puts k + 1 in both 32-bit halves, so a value cut to 32 bits is noticed; x is positive, y
// negative. n = 5, k = 1 gives -0x200000007.
int64_t trqDemodComponent(uint64_t n, uint64_t k) {
  const auto magnitude = static_cast<int64_t>((k + 1) * 0x100000001ull + n);
  return k % 2 == 0 ? magnitude : -magnitude;
}
// Runs from 0 up to, but not including, a full turn: bin 1 of 4 is a quarter turn.
double pwaBinPhase(uint64_t, uint64_t k, uint32_t bins) { return kTwoPi * static_cast<double>(k) / bins; }
double pwaBinX(uint64_t n, uint64_t k) { return static_cast<double>(n) + static_cast<double>(k) * 0.5; }
double pwaBinY(uint64_t, uint64_t k) { return -static_cast<double>(k) * 0.25; }
uint32_t pwaBinCount(uint64_t, uint64_t k) { return static_cast<uint32_t>(k + 1); }

}  // namespace orvex::simserver
