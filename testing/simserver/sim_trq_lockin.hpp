#pragma once
// Simulated lock-in instruments of the TRQ and WNB families for the sweep
// engine's bandwidth control: demodulators with their filters and
// selections, oscillators, synthesizers with centre frequencies and the RF
// path switches of the signal inputs and outputs. The server clamps every
// time constant written to a demodulator to the device's range, as the
// instruments do.

#include "simserver/sim_node_tree.hpp"

#include <string>

namespace orvex::simserver {

struct SimTrqLockIn {
  std::string typeName = "TRQLI";  // "WNBLI" for the other family
  int demodulators = 8;
  int oscillators = 8;
  int synthesizers = 2;           // also the signal inputs and outputs
  double minTimeConstant = 1e-7;  // s
  double maxTimeConstant = 500;   // s
};

// Seconds per tick of the devices' clock: 0.25 ns.
constexpr double kSimTrqTimebase = 0.25e-9;

// Adds the instrument's nodes under "/<device>": demods/D/{order,
// timeconstant, harmonic, oscselect, adcselect}, oscs/O/freq,
// synthesizers/N/centerfreq, sigins/N/rfpath, sigouts/N/rfpath and
// system/properties/{timebase, mintimeconstant, maxtimeconstant,
// maxdemodrate}, besides the type and serial.
void addTrqLockIn(SimNodeTree& tree, const std::string& device,
                  const SimTrqLockIn& instrument = SimTrqLockIn{});

}  // namespace orvex::simserver
