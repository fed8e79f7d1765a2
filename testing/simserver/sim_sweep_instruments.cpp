/*
 * Fills a node tree with the start state of one instrument that a sweep can drive: limits,
 * demodulators, oscillators, impedance and boxcar channels, input ranges and the AWG sweeper. It
 * runs once from top to bottom and builds its paths from the lower-cased serial. The optional
 * properties and flags decide whether a node exists at all, so a test of an older server meets a
 * missing path rather than a zero.
 */
#include "simserver/sim_sweep_instruments.hpp"

#include <cmath>

namespace orvex::simserver {

void addSweepInstrument(SimNodeTree& tree, const std::string& serial, const std::string& type,
                        const SweepDeviceProperties& properties) {
  tree.addDevice(serial);
  const std::string d = "/" + lowerCopy(serial);
  tree.setString(d + "/features/devtype", type);
  tree.setString(d + "/features/options", "");
  const std::string p = d + "/system/properties/";
  // The test is on presence, not on the number: a minFrequency of 0, the default, still creates
  // the node, and only an empty optional leaves it out.
  if (properties.minFrequency) tree.setDouble(p + "minfreq", *properties.minFrequency);
  if (properties.maxFrequency) tree.setDouble(p + "maxfreq", *properties.maxFrequency);
  if (properties.negativeFrequencies) tree.setInteger(p + "negativefreq", *properties.negativeFrequencies);
  if (properties.minTimeConstant) tree.setDouble(p + "mintimeconstant", *properties.minTimeConstant);
  for (int n = 0; n < properties.demodCount; ++n) {
    const std::string demod = d + "/demods/" + std::to_string(n) + "/";
    tree.setInteger(demod + "order", 3);
    tree.setDouble(demod + "timeconstant", 1e-3);
    tree.setInteger(demod + "harmonic", 1);
    // The flag drops oscselect here only; the impedance and boxcar channels below keep theirs.
    if (properties.oscSelectNodes) tree.setInteger(demod + "oscselect", 0);
    tree.setInteger(demod + "sinc", 0);
    tree.setDouble(demod + "rate", 1674.0);
    tree.setStream(demod + "sample", SimStream::demod);
  }
  for (int n = 0; n < 4; ++n) tree.setDouble(d + "/oscs/" + std::to_string(n) + "/freq", 1e6 * (n + 1));
  const std::string imp = d + "/imps/0/";
  tree.setStream(imp + "sample", SimStream::impedance);
  for (const char* leaf :
       {"mode", "demod/oscselect", "voltage/demodselect", "auto/inputrange", "current/inputselect",
        "voltage/inputselect", "oneperiod/enable", "auto/suppress"}) {
    tree.setInteger(imp + leaf, 0);
  }
  tree.setInteger(imp + "enable", 1);
  tree.setInteger(imp + "current/demodselect", 1);
  tree.setDouble(imp + "demod/rate", 1674.0);
  const std::string boxcar = d + "/boxcars/0/";
  tree.setDouble(boxcar + "sample", 0);
  tree.setInteger(boxcar + "enable", 1);
  tree.setInteger(boxcar + "periods", 10);
  tree.setInteger(boxcar + "oscselect", 0);
  if (properties.frequencyLimitNodes) {
    for (const char* terminals : {"freqlimit2T", "freqlimit4T"}) {
      for (int k = 0; k < 8; ++k) {
        const std::string limit = d + "/system/impedance/" + terminals + "/" + std::to_string(k) + "/";
        // Four filled rows, then four zero rows: k = 0 gives range 0.01 at 1e7, k = 3 gives 1e-5
        // at 1e4, and k = 4 to 7 give 0 for both.
        tree.setDouble(limit + "range", k < 4 ? std::pow(10.0, -2 - k) : 0.0);
        tree.setDouble(limit + "freq", k < 4 ? 1e7 / std::pow(10.0, k) : 0.0);
      }
    }
  }
  for (const char* input : {"sigins", "currins"}) {
    const std::string node = d + "/" + input + "/0/";
    tree.setInteger(node + "autorange", 0);
    tree.setInteger(node + "rangestep/trigger", 0);
    // Only the raw range step times depend on the flag, so autorange and the trigger have to be
    // set before this continue.
    if (!properties.rangeStepNodes) continue;
    const std::string raw = d + "/raw/" + input + "/0/rangestep/";
    for (const char* leaf : {"invalidatetime", "minacquisitiontime", "minrange"})
      tree.setDouble(raw + leaf, 0);
  }
  tree.setDouble(d + "/currins/0/range", 0.01);
  tree.setDouble(d + "/sigins/0/range", 1.0);
  tree.setInteger(d + "/raw/impedance/minmaxreset", 0);
  tree.setInteger(d + "/raw/impedance/rangesteptrigger", 0);
  if (properties.awgNodes) {
    const std::string awg = d + "/raw/awgs/0/sweeps/0/";
    for (const char* leaf : {"enable", "mode", "count"}) tree.setInteger(awg + leaf, 0);
    tree.setDouble(awg + "duration", 0);
    tree.setDouble(awg + "value", 0);
    tree.setString(awg + "node", "");
  }
  // Matches by prefix: longer names that begin with PXAWG count too, and a shorter or empty type
  // simply compares unequal.
  if (type.compare(0, 5, "PXAWG") == 0) tree.setDouble(d + "/raw/system/sampleclk", 2.4e9);
}

}  // namespace orvex::simserver
