#pragma once
// Streamed records of the simulated server that come whole rather than as
// plain samples: PWA waves, trigger samples and vector transfers (plain
// vectors and the four vector kinds of the TRQ family with their extra
// headers), each vector sent in blocks of a message each. Built with the
// server's own encoder; the values follow formulas below so that a test can
// check every decoded field.

#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_streams.hpp"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

// The shape of the TRQ scope shots (value type 71). The defaults give real
// samples by the formula trqScopeSample, one segment, 16 ticks per sample
// and a trigger 500 ticks before the shot's time stamp.
struct TrqScopeShape {
  bool complexSamples = false;  // pairs of words: real and imaginary part
  uint32_t segments = 1;
  uint64_t zeroSegmentShots = 0;  // the first this many shots of a stream claim 0 segments
  uint32_t ticksPerSample = 16;
  double centerFrequency = 0.0;
  uint32_t inputSelect = 0;
  int64_t triggerOffset = -500;  // trigger timestamp - the shot's time stamp
  // With an amplitude, sample i is amplitude * cos(2 pi * toneCycles * i /
  // tonePeriod) (complex: times e^(j...)) rounded, in place of the formula.
  int32_t toneAmplitude = 0;
  uint32_t toneCycles = 1;
  uint32_t tonePeriod = 1024;
};

// The shape of the whole-record streams.
struct SignalStreamSpec {
  uint32_t vectorElements = 3000;  // data elements of one vector, the extra header not counted
  // Element type of the plain vectors (value type 67): 5 doubles, 8 complex
  // doubles, 4 floats.
  uint32_t vectorElementType = 5;
  uint32_t blockBytes = 8192;  // most element bytes per block (a multiple of 8)
  uint32_t pwaBins = 64;
  uint32_t triggerSamples = 16;  // trigger samples per message
  TrqScopeShape trqScope;
};

// True for the kinds below; they stream at SimServerOptions::recordRate.
bool isSignalStream(SimStream kind) noexcept;

// The messages of the next record of `kind` on `path`: one PWA wave, one
// batch of trigger samples, or every block of one vector transfer. Advances
// `state` (timestamp, record and sample counters).
std::vector<std::vector<uint8_t>> signalPayloads(SimStream kind, const std::string& path,
                                                 SimStreamState& state, const SignalStreamSpec& spec);

// Every block of one demodulator vector (value type 72) on `path`:
// `components` holds x and y in turn, `delta` is the timestamp step in
// periods of the fastest demodulator rate.
std::vector<std::vector<uint8_t>> trqDemodulatorPayloads(const std::string& path, uint64_t firstTimestamp,
                                                         uint32_t delta, double scaling,
                                                         const std::vector<int64_t>& components,
                                                         uint32_t blockBytes);

// --- The values, for tests to check against ---

// Vector transfer `n` (0, 1, ...) of a stream; the timestamp of its blocks.
uint64_t signalRecordTimestamp(uint64_t n);
// Element k of plain vector n (value type 67, doubles; floats of the same
// value rounded).
double vectorElementValue(uint64_t n, uint64_t k);
// Element k of a plain vector n of complex doubles: elements 2k and 2k + 1
// of the double vector as real and imaginary parts.
std::complex<double> vectorComplexValue(uint64_t n, uint64_t k);
// Raw uint32 word k of waveform n (value type 69): real and imaginary parts
// in turn, as signed 18-bit values.
int32_t waveformWord(uint64_t n, uint64_t k);
// Element k of result-logger vector n (value type 70, doubles).
double loggerElementValue(uint64_t n, uint64_t k);
// Raw sample k of scope vector n (value type 71, uint32 words of signed values).
int32_t trqScopeSample(uint64_t n, uint64_t k);
// Raw word k of scope vector n of `shape`: the formula above, or the tone.
int32_t trqScopeWord(const TrqScopeShape& shape, uint64_t n, uint64_t k);
// Component k of demodulator vector n (value type 72, uint64 words of signed
// values; x and y in turn).
int64_t trqDemodComponent(uint64_t n, uint64_t k);
// Fields of the extra headers that the TRQ kinds carry.
constexpr double kTrqScopeScaling = 0.5;
constexpr uint32_t kTrqDemodDelta = 4;
constexpr double kTrqLoggerValue0 = 2.5;
// Bin k of PWA wave n: phase, x, y and count.
double pwaBinPhase(uint64_t n, uint64_t k, uint32_t bins);
double pwaBinX(uint64_t n, uint64_t k);
double pwaBinY(uint64_t n, uint64_t k);
uint32_t pwaBinCount(uint64_t n, uint64_t k);
// Ticks between trigger samples, and between the complex values of a
// complex stream (value i: i - i j, batches of triggerSamples).
constexpr uint64_t kTriggerStep = 1000;

}  // namespace orvex::simserver
