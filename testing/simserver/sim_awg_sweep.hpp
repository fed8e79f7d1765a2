#pragma once
// The AWG sweeper of a simulated instrument (raw/awgs/0/sweeps/0): while it
// is enabled it steps a grid by itself and marks the start of every step in
// the trigger word of the device's streamed demodulator, impedance and
// counter samples. Two modes, as the "mode" node says:
//   1 (value steps): every write of "value" starts a step; the AWG writes the
//     value into the node that "node" names, and marks the step bit
//     (bit 10 + trigger) for `markSamples` samples after one unmarked one.
//   0 (self-running): from the write of "enable" = 1 the AWG makes "count"
//     steps of `samplesPerStep` samples each; sample j of step k carries
//     k in bits 18 and up, and the step bit for 1 <= j <= markSamples.
//     A skipped step passes within no sample at all, so the step index of
//     the next marked sample jumps over it. After the last step the trigger
//     word goes back to 0.
// The AWG's output (the value of the step, or firstLevel + k levelStep of
// step k) is looped back to auxiliary input 0 of the demodulator samples, so
// that a test can tell which step a sample was taken in.

#include "simserver/sim_node_tree.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

struct SimAwgSweepSpec {
  uint32_t trigger = 0;  // AWG trigger n marks bit 10 + n
  uint64_t samplesPerStep = 40;
  uint32_t markSamples = 1;
  std::vector<uint64_t> skippedSteps;
  double firstLevel = 0.0;
  double levelStep = 1.0;
};

constexpr unsigned kSimAwgStepShift = 18;
constexpr unsigned kSimAwgTriggerBit = 10;

// Where one streamed node stands in the AWG's run; one per node and
// connection, as the node's sample clock is.
struct SimAwgCursor {
  uint64_t enableStamp = 0;  // tree time stamp of the "enable" write the run began with
  uint64_t valueStamp = 0;   // that of the "value" write of the present step (0: none yet)
  bool running = false;
  bool inStep = false;  // mode 1: a step has begun
  uint64_t step = 0;
  uint64_t sampleInStep = 0;
  bool hasLevel = false;
  double level = 0.0;
};

// Marks the records of a freshly generated payload of a demodulator,
// impedance or counter stream of /<device>/... with the AWG of that device,
// as its nodes in `tree` say; other payloads and devices without an enabled
// AWG are left alone. Returns the nodes the AWG wrote (mode 1's target node).
std::vector<std::string> applyAwgSweep(SimNodeTree& tree, const SimAwgSweepSpec& spec,
                                       std::vector<uint8_t>& payload, SimAwgCursor& cursor);

}  // namespace orvex::simserver
