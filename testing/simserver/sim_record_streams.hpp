#pragma once
// The impedance, pulse-counter and tree-change streams of the simulated
// server, beside the demodulator, auxiliary-input and DIO samples of
// sim_streams. Sample n of a stream is a fixed function of n (see below),
// so that a test can check every record it receives.

#include "simserver/sim_streams.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

bool isRecordStream(SimStream stream);

// The payload of `count` records; timestamps advance as samplePayload's do.
//   impedance   (value type 68): realZ n, imagZ -n, frequency 1000 + n,
//               phase 0.5, flags n, trigger n % 4, param0 2n, param1 3n,
//               drive 0.1, bias -0.1;
//   counter     (value type 46): counter n, trigger n % 4;
//   treeChange  (value type 48): action 1 for even n and 2 for odd n,
//               name "/node" followed by n (the name field is 32 bytes).
std::vector<uint8_t> recordStreamPayload(SimStream stream, const std::string& path, uint32_t count,
                                         SimStreamState& state, double rate,
                                         const std::vector<StreamJump>& jumps);

// Adds the streaming nodes of these streams for `device`:
// /<device>/imps/0/sample, /<device>/cnts/0/sample and /<device>/tree/changes.
void addRecordStreams(SimNodeTree& tree, const std::string& device);

// The name a tree-change record numbered n carries.
std::string simTreeChangeName(uint64_t n);

}  // namespace orvex::simserver
