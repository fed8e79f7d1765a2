/*
 * Writes the start values of a simulated lock-in into a node tree, the counts of its description
 * deciding how many demodulator, oscillator and synthesizer branches appear. Inputs and outputs
 * start on the RF path; addTrqSweepDevice calls this first and then moves them off it.
 */
#include "simserver/sim_trq_lockin.hpp"

namespace orvex::simserver {

void addTrqLockIn(SimNodeTree& tree, const std::string& device, const SimTrqLockIn& instrument) {
  const std::string d = "/" + lowerCopy(device);
  tree.setString(d + "/features/devtype", instrument.typeName);
  tree.setString(d + "/features/options", "");
  tree.setString(d + "/features/serial", lowerCopy(device));
  tree.setDouble(d + "/system/properties/timebase", kSimTrqTimebase);
  tree.setDouble(d + "/system/properties/mintimeconstant", instrument.minTimeConstant);
  tree.setDouble(d + "/system/properties/maxtimeconstant", instrument.maxTimeConstant);
  tree.setDouble(d + "/system/properties/maxdemodrate", 5e6);
  for (int k = 0; k < instrument.demodulators; ++k) {
    const std::string demod = d + "/demods/" + std::to_string(k) + "/";
    tree.setInteger(demod + "order", 4);
    tree.setDouble(demod + "timeconstant", 1e-3);
    tree.setInteger(demod + "harmonic", 1);
    // Deals the oscillators out in turn: 8 demodulators on 2 oscillators select 0, 1, 0, 1 and so
    // on. The modulo needs at least one oscillator whenever there is a demodulator.
    tree.setInteger(demod + "oscselect", k % instrument.oscillators);
    tree.setInteger(demod + "adcselect", 0);
  }
  for (int o = 0; o < instrument.oscillators; ++o) {
    tree.setDouble(d + "/oscs/" + std::to_string(o) + "/freq", 10e6);
  }
  for (int n = 0; n < instrument.synthesizers; ++n) {
    const std::string index = std::to_string(n);
    tree.setDouble(d + "/synthesizers/" + index + "/centerfreq", 1e9);
    tree.setInteger(d + "/sigins/" + index + "/rfpath", 1);
    tree.setInteger(d + "/sigouts/" + index + "/rfpath", 1);
  }
}

}  // namespace orvex::simserver
