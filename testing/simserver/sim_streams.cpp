/*
 * Encodes the payloads a simulated device streams, with values that follow from the sample number.
 * samplePayload advances a state the caller owns, so successive calls form one continuous stream,
 * while the scope builders keep no state and take everything from their spec. The functions at the
 * end locate and rewrite fields of a payload already built.
 */
#include "simserver/sim_streams.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"
#include "simserver/sim_record_streams.hpp"

#include <cmath>
#include <cstring>

namespace orvex::simserver {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// 2 pi (k mod period) / period.
double cycle(uint64_t k, uint64_t period) {
  // Taking the remainder before converting to double keeps the angle precise for large k: 1250
  // with a period of 1000 gives a quarter turn. Callers filter out a period of 0.
  return kTwoPi * static_cast<double>(k % period) / static_cast<double>(period);
}

}  // namespace

uint64_t simTicksPerSample(double rate) {
  // The division truncates: 7e6 samples per second give 8 ticks. A rate above the clock base gives
  // 0, and the stamps stand still.
  return rate <= 0 ? 1 : static_cast<uint64_t>(kSimClockBase / rate);
}

std::vector<uint8_t> samplePayload(SimStream stream, const std::string& path, uint32_t count,
                                   SimStreamState& state, double rate, const std::vector<StreamJump>& jumps,
                                   const DemodSignal& signal) {
  if (isRecordStream(stream)) return recordStreamPayload(stream, path, count, state, rate, jumps);
  Encoder e;
  const uint16_t valueType = stream == SimStream::demod   ? kVtDemod
                             : stream == SimStream::auxIn ? kVtAuxIn
                                                          : kVtDio;
  e.u16(valueType).u32(count).str(path);
  const uint64_t step = simTicksPerSample(rate);
  for (uint32_t n = 0; n < count; ++n) {
    // Applied before the sample is written, so sample atSample already carries the moved stamp.
    // The sum wraps modulo 2^64.
    for (const StreamJump& jump : jumps) {
      if (jump.atSample == state.sampleIndex) state.timestamp += jump.extraTicks;
    }
    const double phase = kTwoPi * static_cast<double>(state.sampleIndex % 1000) / 1000.0;
    switch (stream) {
      case SimStream::demod: {
        const uint64_t k = state.sampleIndex;
        // The angle restarts with every tone period, so a toneCycles that is not whole makes the
        // phase jump there. tonePeriod must not be 0.
        double total = kTwoPi * signal.toneCycles * static_cast<double>(k % signal.tonePeriod) /
                       static_cast<double>(signal.tonePeriod);
        if (signal.pmPeriod != 0) total += signal.pmDepth * std::sin(cycle(k, signal.pmPeriod));
        double a = signal.amplitude;
        if (signal.amPeriod != 0) a *= 1.0 + signal.amDepth * std::cos(cycle(k, signal.amPeriod));
        double frequency = signal.frequency;
        if (signal.frequencyPeriod != 0) {
          frequency += signal.frequencyDeviation * std::sin(cycle(k, signal.frequencyPeriod));
        }
        e.u64(state.timestamp).f64(a * std::cos(total)).f64(a * std::sin(total)).f64(frequency).f64(total);
        // The integer division comes first: sample 3500 with tonePeriod 1000 and step 2 gives 3 *
        // 2 = 6. The shift leaves 14 bits, so marks wrap at 16384.
        const auto mark = static_cast<uint32_t>(k / signal.tonePeriod * signal.periodMarkStep);
        e.u32(static_cast<uint32_t>(state.sampleIndex)).u32(mark << 18).f64(0.25).f64(-0.25);
        break;
      }
      case SimStream::auxIn:
        e.u64(state.timestamp).f64(std::cos(phase)).f64(std::sin(phase));
        break;
      default:
        e.u64(state.timestamp).u32(static_cast<uint32_t>(state.sampleIndex)).u32(0);
        break;
    }
    state.timestamp += step;
    ++state.sampleIndex;
  }
  return std::move(e.bytes());
}

// A sawtooth from -1000 to 999, which fits the 12-bit samples as well as the wider ones.
int64_t scopeSampleValue(uint64_t k) { return static_cast<int64_t>(k % 2000) - 1000; }

std::vector<uint8_t> scopeBlockPayload(const std::string& path, const ScopeShotSpec& spec) {
  const uint64_t ticks = uint64_t{1} << spec.rate;
  Encoder e;
  e.u16(kVtScope).u32(1).str(path);
  // Stamps of the first sample and of the trigger: with the defaults both are 1000000 - 1023 =
  // 998977. The length must be at least 1, or length - 1 wraps.
  e.u64(spec.lastTS - (spec.length - 1) * ticks).u64(spec.lastTS - spec.triggerDistance);
  e.f64(static_cast<double>(ticks) / kSimClockBase);
  e.raw("\1\0\0\0", 4).raw("\0\0\0\0", 4);  // channel 1 enabled, on input 0
  e.raw("\0\0\0\0", 4).raw("\0\0\0\0", 4);  // trigger, bandwidth limits
  e.raw("\0\0\0\0", 4);
  const float scaling[4] = {spec.gain / 32768.0f, 0.0f, 0.0f, 0.0f};
  e.raw(scaling, sizeof scaling);
  e.u32(spec.sequence).u32(spec.segment).u32(0).u64(spec.length);
  e.u8(0).u8(1).u8(0).u8(4);  // a whole shot in one block, complete, 16-bit samples
  e.u32(spec.length);
  for (uint32_t k = 0; k < spec.length; ++k) e.u16(static_cast<uint16_t>(scopeSampleValue(k)));
  return std::move(e.bytes());
}

std::vector<FarClockJump> farClockJumps(uint64_t atSample, uint64_t step) {
  // Each jump is the distance from this tick to its target. With atSample 100 and step 60 the tick
  // is 7000, and the spike wraps round to tick 19 after 17 more samples.
  const uint64_t unjumped = kSimClockStart + atSample * step;
  return {
      {"a spike to the top of the clock, which then wraps round",
       {atSample, UINT64_MAX - 1000 - unjumped},
       false,
       unjumped},
      {"a jump to 2^63 that the clock follows", {atSample, (uint64_t{1} << 63) - unjumped}, true, unjumped},
  };
}

std::vector<uint8_t> scopePacketPayload(const std::string& path, const ScopeShotSpec& spec) {
  // Encodings 5 to 7 add 24 header bytes to the forms 1 to 3. Clearing bit 2 leaves the sample
  // format: 1 packs 12 bits, 3 takes 24, the rest 16. The header sizes must match the fields
  // written in the loop.
  const bool extended = spec.encoding >= 5 && spec.encoding <= 7;
  const uint32_t headerBytes = extended ? 76 : 52;
  const uint32_t sampleBytes = spec.dwordsPerFrame * 4;
  // The size field has 16 bits, so without an override dwordsPerFrame can reach 16370 with the
  // short header and 16364 with the extended one.
  const uint16_t frameSize =
      spec.frameSizeOverride != 0 ? spec.frameSizeOverride : static_cast<uint16_t>(headerBytes + sampleBytes);
  const uint16_t control = spec.bothChannels ? 3 : 1;
  Encoder e;
  e.u16(kVtScope).u32(spec.frames).str(path);
  if (spec.oldForm) {
    e.u16(frameSize);
  } else {
    e.u16(static_cast<uint16_t>(spec.encoding)).f64(kSimClockBase).u16(frameSize);
  }
  e.bytes().reserve(e.bytes().size() + std::size_t{spec.frames} * frameSize);
  const uint32_t wide = (spec.encoding & ~4u) == 3;
  // 1024 sample bytes hold 341 samples of 24 bits, 682 of 12 bits or 512 of 16 bits. The byte left
  // over in the first two cases ends up zero.
  const uint32_t perFrame = wide                         ? sampleBytes / 3
                            : (spec.encoding & ~4u) == 1 ? sampleBytes * 2 / 3
                                                         : sampleBytes / 2;
  const uint64_t triggerTS = spec.lastTS - spec.triggerDistance;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    const uint32_t number = spec.firstFrame + f;
    Encoder frame;
    frame.u32((spec.sequence & 0xFFFFFF) | spec.rate << 24);
    frame.u32((spec.totalFrames & 0xFFFFFF) | static_cast<uint32_t>(control & 0xFF) << 24);
    frame.u32((number & 0xFFFFFF) | static_cast<uint32_t>(control >> 8) << 24);
    frame.u16(spec.segment).u16(0);
    frame.u32(static_cast<uint32_t>(triggerTS & 0xFFFFFFFF));
    frame.u32(spec.length);
    float gain = spec.gain;
    frame.raw(&gain, 4).raw(&gain, 4);
    frame.u32(static_cast<uint32_t>(spec.preTrigger));
    frame.u32(spec.dwordsPerFrame);
    frame.u32(static_cast<uint32_t>(triggerTS >> 32));
    frame.u64(spec.lastTS);
    if (extended) frame.f64(0.5).f64(-0.5).u16(spec.totalSegments).u16(0).raw("\0\0\0\0", 4);
    // The samples are written in place: appended two or three bytes at a
    // time they were nearly all the server's work for shots of millions of
    // samples, enough to set the pace of every test that streams them.
    const uint64_t base = static_cast<uint64_t>(number) * perFrame;
    auto& bytes = frame.bytes();
    const std::size_t at = bytes.size();
    // An odd count of 12-bit samples is rounded up to a whole pair: 8 sample bytes give 5 samples,
    // written as 9 bytes. The later resize drops the ninth, which holds only bits of the sixth.
    const std::size_t encoded = wide                         ? std::size_t{perFrame} * 3
                                : (spec.encoding & ~4u) == 1 ? (std::size_t{perFrame} + 1) / 2 * 3
                                                             : std::size_t{perFrame} * 2;
    bytes.resize(at + encoded);
    uint8_t* out = bytes.data() + at;
    for (uint32_t k = 0; k < perFrame; ++k) {
      const int64_t v = scopeSampleValue(base + k);
      if (wide) {
        const uint32_t bits = static_cast<uint32_t>(v) & 0xFFFFFF;
        *out++ = static_cast<uint8_t>(bits);
        *out++ = static_cast<uint8_t>(bits >> 8);
        *out++ = static_cast<uint8_t>(bits >> 16);
      } else if ((spec.encoding & ~4u) == 1) {
        if (k % 2 == 1) continue;
        // The pair -1000 and -999 becomes 0xC18 and 0xC19, written as the bytes 18 9C C1.
        const uint32_t a = static_cast<uint32_t>(v) & 0xFFF;
        const uint32_t b = static_cast<uint32_t>(scopeSampleValue(base + k + 1)) & 0xFFF;
        *out++ = static_cast<uint8_t>(a);
        *out++ = static_cast<uint8_t>((a >> 8) | (b & 0xF) << 4);
        *out++ = static_cast<uint8_t>(b >> 4);
      } else {
        const auto u = static_cast<uint16_t>(v);
        *out++ = static_cast<uint8_t>(u);
        *out++ = static_cast<uint8_t>(u >> 8);
      }
    }
    // Pads with zeros or cuts, so frameSizeOverride changes the real length of the frame along
    // with its size field.
    bytes.resize(frameSize, 0);
    e.raw(bytes.data(), bytes.size());
  }
  return std::move(e.bytes());
}

}  // namespace orvex::simserver

namespace orvex::simserver {

SamplePayloadView viewSamplePayload(const std::vector<uint8_t>& payload) {
  Decoder in(payload);
  SamplePayloadView view;
  view.valueType = in.u16();
  view.count = in.u32();
  view.path = in.str();
  view.recordsAt = payload.size() - in.remaining();
  return view;
}

// The offset counts from the start of the payload, and all 8 bytes must lie inside it. In
// demodulator records of 64 bytes, x of record 2 is at recordsAt + 136. The copy is in host order,
// so the host has to be little-endian like the fields.
void putPayloadF64(std::vector<uint8_t>& payload, std::size_t at, double value) {
  std::memcpy(payload.data() + at, &value, sizeof value);
}

void putPayloadU32(std::vector<uint8_t>& payload, std::size_t at, uint32_t value) {
  std::memcpy(payload.data() + at, &value, sizeof value);
}

uint32_t payloadU32(const std::vector<uint8_t>& payload, std::size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, payload.data() + at, sizeof value);
  return value;
}

}  // namespace orvex::simserver
