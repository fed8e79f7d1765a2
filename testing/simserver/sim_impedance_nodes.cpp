/*
 * Fills a node tree with an impedance instrument by adding compensation settings, ranges and
 * calibration nodes to those of addSweepInstrument. It runs once per serial and keeps no state of
 * its own; what varies between instruments comes from the ImpedanceInstrument argument, the rest
 * are fixed starting values.
 */
#include "simserver/sim_impedance_nodes.hpp"

namespace orvex::simserver {

void addImpedanceInstrument(SimNodeTree& tree, const std::string& serial,
                            const ImpedanceInstrument& instrument) {
  SweepDeviceProperties properties;
  properties.maxFrequency = instrument.maxFrequency;
  addSweepInstrument(tree, serial, instrument.type, properties);
  const std::string d = "/" + lowerCopy(serial);
  const std::string imp = d + "/imps/0/";
  for (const char* leaf : {"voltage/invert", "current/invert", "output/demod", "output/select", "auto/bw",
                           "calib/user/enable"}) {
    tree.setInteger(imp + leaf, 0);
  }
  tree.setInteger(imp + "calib/internal/enable", 1);
  for (int out = 0; out < 2; ++out) {
    const std::string sigout = d + "/sigouts/" + std::to_string(out) + "/";
    tree.setDouble(sigout + "range", 1.0);
    for (int n = 0; n < 4; ++n) {
      tree.setInteger(sigout + "enables/" + std::to_string(n), 0);
      tree.setDouble(sigout + "amplitudes/" + std::to_string(n), 0.3);
    }
  }
  // The range has to be a double node: automatic ranging in readImpedanceChannel shows its choice
  // only in an existing node of that kind.
  for (int in = 0; in < 2; ++in) tree.setDouble(d + "/sigins/" + std::to_string(in) + "/range", 1.0);
  tree.setInteger(d + "/sigins/0/on", 1);
  const std::string tamp = d + "/zctrls/0/tamp/0/";
  tree.setInteger(tamp + "currentgain", 100);
  tree.setInteger(tamp + "voltagegain", 1);
  tree.setDouble(tamp + "offset", 0.0);
  const std::string sys = d + "/system/impedance/";
  tree.setInteger(sys + "filter", 1);
  tree.setInteger(sys + "application", 0);
  tree.setInteger(sys + "calib/cablelength", 0);
  // The valid flag is not derived from the data, so a default instrument reports 1 with an empty
  // data vector.
  tree.setInteger(sys + "calib/user/valid", instrument.userCompensationValid);
  tree.setVector(sys + "calib/user/data", 0, instrument.userCompensation);
  tree.setInteger(sys + "calib/internal/store", 0);
  tree.setDouble(d + "/system/compdelay/delays/0", 1.5e-9);
  tree.setDouble(d + "/system/compdelay/delays/1", 2.5e-9);
  // The text goes in as its characters without a terminating zero, so "1.3" becomes three bytes.
  tree.setBytes(d + "/system/boardrevisions/0",
                std::vector<uint8_t>(instrument.boardRevision.begin(), instrument.boardRevision.end()));
  const std::string raw = d + "/raw/impedance/calib/";
  tree.setVector(raw + "internal/binarydata", 0, {});
  tree.setVector(raw + "user/binarydata", 0, {});
  for (const char* terminals : {"freqlimit4T", "freqlimit2T"}) {
    // Two terminal settings with eight limits of two values each give 32 nodes, zero at the start.
    for (int k = 0; k < 8; ++k) {
      const std::string limit = raw + terminals + "/" + std::to_string(k) + "/";
      tree.setDouble(limit + "freq", 0.0);
      tree.setDouble(limit + "range", 0.0);
    }
  }
}

}  // namespace orvex::simserver
