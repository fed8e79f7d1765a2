#pragma once
// Streamed values of the simulated server: node-value messages (tag 0) of
// demodulator, auxiliary-input and DIO samples and scope packets, built with
// the server's own encoder. The scope packet builder is also what tests use
// to feed the client's scope assembly with shots of any shape.

#include "simserver/sim_node_tree.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

// Ticks of the simulated device clock per second.
constexpr double kSimClockBase = 60e6;
// The tick at which a device's clock starts, when the server starts, and
// from which the samples of a stream lie on the grid of its rate.
constexpr uint64_t kSimClockStart = 1000;
// Ticks between two samples at `rate` samples per second (0: one tick).
uint64_t simTicksPerSample(double rate);

// Per-node generator state: the time stamp and number of the next sample.
struct SimStreamState {
  uint64_t timestamp = kSimClockStart;
  uint64_t sampleIndex = 0;
  uint32_t shotSequence = 1;
};

// A disturbance of a sample stream: before the sample numbered `atSample`
// the clock moves `extraTicks` beyond its regular step. A whole number of
// steps loses that many samples; any other count shifts the grid.
struct StreamJump {
  uint64_t atSample = 0;
  uint64_t extraTicks = 0;
};

// Jumps far off the device clock at sample `atSample` of a stream of
// `step` ticks from tick 1000: a spike to the top of the clock, which then
// wraps round to its start, and a jump to 2^63 that the clock follows. A
// client may never see the spike: it can come and go within one polled
// block of samples.
struct FarClockJump {
  const char* name;
  StreamJump jump;
  bool alwaysSeen;
  // The tick of sample `atSample` without the jump: no earlier sample lies
  // beyond it, and after the jump the stream passes it again.
  uint64_t unjumpedTick;
};
std::vector<FarClockJump> farClockJumps(uint64_t atSample, uint64_t step);

// The signal of streamed demodulator samples k = 0, 1, ...: x + iy =
// a(k) exp(i (theta(k) + phi(k))) with the tone theta(k) = 2 pi toneCycles
// (k mod tonePeriod) / tonePeriod, the amplitude a(k) = amplitude (1 +
// amDepth cos(2 pi k / amPeriod)) and the phase modulation phi(k) = pmDepth
// sin(2 pi k / pmPeriod) (a period of 0 turns its modulation off). The
// frequency field is the demodulation frequency plus frequencyDeviation
// sin(2 pi k / frequencyPeriod), the phase field theta(k) + phi(k). The
// default is a unit tone at a thousandth of the sampling rate.
struct DemodSignal {
  double amplitude = 1.0;
  double toneCycles = 1.0;
  uint64_t tonePeriod = 1000;
  double amDepth = 0.0;
  uint64_t amPeriod = 0;
  double pmDepth = 0.0;
  uint64_t pmPeriod = 0;
  double frequency = 1.0e6;
  double frequencyDeviation = 0.0;
  uint64_t frequencyPeriod = 0;
  // Non-zero: the trigger word of sample k holds (k / tonePeriod) times
  // this step from bit 18 up, as an AWG numbers its sequence steps there.
  uint32_t periodMarkStep = 0;
};

// The payload (value type, count, path, records) of `count` samples of a
// demodulator, auxiliary-input or DIO stream; timestamps advance by the
// clock ticks of one sample at `rate` samples per second (0: one tick),
// and jump where `jumps` say.
std::vector<uint8_t> samplePayload(SimStream stream, const std::string& path, uint32_t count,
                                   SimStreamState& state, double rate,
                                   const std::vector<StreamJump>& jumps = {},
                                   const DemodSignal& signal = DemodSignal{});

// One scope packet. Frames hold 16-bit samples (encoding 2) unless
// `encoding` says otherwise; sample k of the shot has the value
// sampleValue(k).
struct ScopeShotSpec {
  uint32_t sequence = 1;
  uint32_t totalFrames = 2;
  uint32_t firstFrame = 0;        // frame number of the packet's first frame
  uint32_t frames = 2;            // frames in this packet
  uint32_t dwordsPerFrame = 256;  // sample bytes of a frame / 4
  uint32_t encoding = 2;
  bool bothChannels = false;
  uint32_t length = 1024;  // requested samples per channel
  int32_t preTrigger = 0;
  uint64_t lastTS = 1000000;
  uint64_t triggerDistance = 1023;  // lastTS - triggerTS
  uint32_t rate = 0;
  float gain = 1.0f;
  bool oldForm = false;            // frame size in place of encoding and clock base
  uint16_t frameSizeOverride = 0;  // 0: the real size
  uint16_t segment = 0;            // segment of a segmented shot
  uint16_t totalSegments = 1;      // segments per acquisition (extended encodings carry it)
};
int64_t scopeSampleValue(uint64_t k);
std::vector<uint8_t> scopePacketPayload(const std::string& path, const ScopeShotSpec& spec);
// The shot of `spec` as one value of a multi-node read: a single block of
// 16-bit samples of one channel behind the 88-byte block header that a
// client's scope event holds (value type 35, count 1), not the streamed
// packets of frames.
std::vector<uint8_t> scopeBlockPayload(const std::string& path, const ScopeShotSpec& spec);

}  // namespace orvex::simserver

namespace orvex::simserver {

// Where the records of a sample payload (value type, count, path, records)
// begin, so that an instrument model can rewrite fields of records already
// generated. Little-endian fields at byte offsets within a record.
struct SamplePayloadView {
  uint16_t valueType = 0;
  uint32_t count = 0;
  std::string path;
  std::size_t recordsAt = 0;
};
SamplePayloadView viewSamplePayload(const std::vector<uint8_t>& payload);
void putPayloadF64(std::vector<uint8_t>& payload, std::size_t at, double value);
void putPayloadU32(std::vector<uint8_t>& payload, std::size_t at, uint32_t value);
uint32_t payloadU32(const std::vector<uint8_t>& payload, std::size_t at);

}  // namespace orvex::simserver
