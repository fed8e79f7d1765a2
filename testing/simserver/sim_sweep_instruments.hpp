#pragma once
// Instruments as a sweep sees them: the device properties that bound a sweep
// (each one may be left out, as an older server does), the filter settings of
// several demodulators, several oscillators, and the impedance and boxcar
// sample nodes.

#include "simserver/sim_node_tree.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvex::simserver {

struct SweepDeviceProperties {
  std::optional<double> minFrequency = 0;
  std::optional<double> maxFrequency = 5e6;
  std::optional<int64_t> negativeFrequencies = 0;
  std::optional<double> minTimeConstant = 1e-7;
};

// Adds the nodes of SimNodeTree::addDevice for `serial` and, beside them:
// the type `type` without options; /system/properties/{minfreq, maxfreq,
// negativefreq, mintimeconstant} where `properties` has them;
// demods/0..3/{order 3, timeconstant 1e-3, harmonic 1, oscselect 0, sinc 0,
// rate 1674, sample}; oscs/0..3/freq (1, 2, 3 and 4 MHz);
// imps/0/sample (the impedance stream) and boxcars/0/sample (a double).
// A PXAWG type also gets /raw/system/sampleclk, 2.4 GHz.
void addSweepInstrument(SimNodeTree& tree, const std::string& serial, const std::string& type,
                        const SweepDeviceProperties& properties = SweepDeviceProperties{});

}  // namespace orvex::simserver
