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
  int demodCount = 4;
  // An older server lists no oscillator per demodulator.
  bool oscSelectNodes = true;
  // Older servers have neither the impedance frequency limits nor the range
  // step times.
  bool frequencyLimitNodes = true;
  bool rangeStepNodes = true;
  // A device without an AWG sweeper.
  bool awgNodes = true;
};

// Adds the nodes of SimNodeTree::addDevice for `serial` and, beside them:
// the type `type` without options; /system/properties/{minfreq, maxfreq,
// negativefreq, mintimeconstant} where `properties` has them;
// demods/0..demodCount-1/{order 3, timeconstant 1e-3, harmonic 1,
// oscselect 0, sinc 0, rate 1674, sample}; oscs/0..3/freq (1, 2, 3 and
// 4 MHz); imps/0/sample (the impedance stream) with the channel's settings
// (enabled, mode 0, oscillator 0, voltage demodulator 0, current
// demodulator 1, rate 1674, no auto range, inputs 0, no one-period
// averaging); boxcars/0/sample (a double) with enable 1, periods 10,
// oscselect 0; the impedance frequency limits (freqlimit2T and freqlimit4T,
// eight {range, freq} each), the current and voltage input range nodes
// (currins/0/range 10 mA, sigins/0/range 1 V, their autorange) and
// their range steps, the impedance raw nodes and the AWG sweeper's
// raw/awgs/0/sweeps/0 nodes. A PXAWG type also gets /raw/system/sampleclk,
// 2.4 GHz.
void addSweepInstrument(SimNodeTree& tree, const std::string& serial, const std::string& type,
                        const SweepDeviceProperties& properties = SweepDeviceProperties{});

}  // namespace orvex::simserver
