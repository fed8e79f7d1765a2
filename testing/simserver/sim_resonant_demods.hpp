#pragma once
// Demodulator samples of an instrument that looks at a resonance: each
// sample is x + iy = H(f) of the device's SimResonance at the frequency its
// demodulator demodulates (the oscillator that "oscselect" names, times
// "harmonic"), passed through the demodulator's low-pass filter with the
// "timeconstant" and "order" the tree holds at that moment. A written
// oscillator frequency takes effect, in the filter's input and in the
// samples' frequency field, a set time after the write, so a sweep that
// measures too early sees the filter's step response, and one that waits for
// the frequency can be made to wait for ever. The line's centre may follow a
// tuning node, for sweeps of something other than a frequency.

#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_resonance.hpp"
#include "simserver/sim_streams.hpp"

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace orvex::simserver {

struct SimResonantDevice {
  SimResonance resonance;
  // Seconds of stream time between a write of an oscillator frequency and
  // the oscillator running at it. Infinite: the oscillator never follows
  // (a coerced value, a device that does not answer).
  double frequencyDelay = 0;
  // A tuned resonator: its centre moves by this many Hz per unit of the
  // device's node `tuningNode` (relative to the device), at once.
  double centreTuning = 0;
  std::string tuningNode = "auxouts/0/offset";
};

// The device ("dev2301") and demodulator index of a demodulator sample path
// ("/dev2301/demods/0/sample"); false for any other path.
bool parseDemodSamplePath(const std::string& path, std::string& device, int& demod);

// The state of one streamed demodulator of a resonant device.
class SimResonantDemod {
 public:
  // The payload of `count` samples of `path` (as samplePayload gives it),
  // reading the demodulator's and oscillators' nodes from `tree`. Time
  // stamps advance by the ticks of one sample at `rate` (0: one tick), and
  // jump where `jumps` say; the filter follows the time stamps.
  std::vector<uint8_t> payload(const SimNodeTree& tree, const std::string& path, uint32_t count,
                               SimStreamState& state, double rate, const std::vector<StreamJump>& jumps,
                               const SimResonantDevice& device);

 private:
  struct Change {
    uint64_t at;  // ticks
    double frequency;
  };
  bool started_ = false;
  SimLowPass filter_;
  double written_ = std::numeric_limits<double>::quiet_NaN();  // the oscillator node, last seen
  double running_ = 0;                                         // the oscillator's frequency now
  uint64_t lastTimestamp_ = 0;
  std::deque<Change> pending_;
};

}  // namespace orvex::simserver
