#pragma once
// TRQ lock-in devices that a sweep can measure: their demodulators stream
// vectors of the resonance's response at the demodulation frequency, seen
// through each demodulator's low-pass filter, on the device's own clock.
// The clock runs with real time; "raw/stats/sync" reads as its "now", and a
// write to the device first sends what was measured before it, so every
// vector sent after a write starts after it.

#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_resonance.hpp"
#include "simserver/sim_trq_lockin.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

struct SimTrqSweepDevice {
  std::string device = "dev1234";
  SimTrqLockIn instrument;
  SimResonance resonance;
  // Samples per second of every demodulator; a whole number of periods of
  // the fastest rate (5 MHz).
  double sampleRate = 1e4;
  double scaling = 1e-12;  // V per count of the x and y components
};

// Adds the instrument of addTrqLockIn with demods/D/sample streaming
// demodulator vectors, raw/stats/sync, and the signal inputs and outputs on
// the low-frequency path (rfpath 0), where the demodulation frequency is
// the oscillator's.
void addTrqSweepDevice(SimNodeTree& tree, const SimTrqSweepDevice& device);

// The device clock: ticks of kSimTrqTimebase, the same for every server of
// the process.
uint64_t simTrqDeviceNow();

// The frequency that demodulator `demod` of the device demodulates at: its
// oscillator, plus the centre frequency of its input's synthesizer when the
// input is on the RF path.
double simTrqDemodFrequency(const SimNodeTree& tree, const std::string& device, int demod);

// One demodulator's stream on one connection.
class SimTrqSweepStream {
 public:
  // The messages of one vector holding every sample due since the last one
  // up to `now`; none when no sample is due. The first call starts the
  // stream settled at the current input and sends nothing.
  std::vector<std::vector<uint8_t>> advance(const SimNodeTree& tree, const SimTrqSweepDevice& device,
                                            const std::string& path, uint64_t now, uint32_t blockBytes);

 private:
  bool started_ = false;
  uint64_t next_ = 0;  // tick of the next sample
  SimLowPass filter_;
};

// The device of `devices` that `path` ("/dev1234/...") belongs to, or null.
const SimTrqSweepDevice* findTrqSweepDevice(const std::vector<SimTrqSweepDevice>& devices,
                                            const std::string& path);

}  // namespace orvex::simserver
