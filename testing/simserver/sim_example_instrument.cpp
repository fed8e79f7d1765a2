/*
 * Builds the options of a simulated server from a list of device names and one instrument
 * description. Each device gets its nodes, then a load and, for a positive centre, a resonance,
 * kept in maps beside the tree under the lower-case serial. Properties and rates come last: the
 * rate step writes to the paths the tree lists at that moment, so a device added later keeps the
 * rate values it came with.
 */
#include "simserver/sim_example_instrument.hpp"

#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_mds.hpp"
#include "simserver/sim_streams.hpp"
#include "simserver/sim_sweep_instruments.hpp"

#include <algorithm>
#include <memory>

namespace orvex::simserver {

void addExampleInstrument(SimServerOptions& options, const std::string& serial,
                          const SimExampleInstrument& instrument) {
  addSweepInstrument(options.tree, serial, instrument.type);
  const std::vector<std::string> withCores = awgInstrumentTypeNames();
  if (std::find(withCores.begin(), withCores.end(), instrument.type) != withCores.end()) {
    addAwgInstrument(options.tree, serial, awgInstrumentPreset(instrument.type));
  }
  addMdsNodes(options.tree, serial);
  // Impedance channel 0 measures a load at the frequency of its
  // oscillator, so that an impedance sweep sees it; the demodulators keep
  // the resonance.
  SimImpedanceLoad load;
  load.demodulators = false;
  // The key is lower-cased because applyImpedanceLoads looks loads up by the lower-case device
  // name; adding the same serial again replaces its entry.
  options.impedanceLoads[lowerCopy(serial)] = load;
  if (instrument.resonance.centre > 0) {
    SimResonantDevice device;
    device.resonance = instrument.resonance;
    options.resonantDevices[lowerCopy(serial)] = device;
  }
}

void markInstrumentProperties(SimNodeTree& tree) {
  tree.markReadOnly("/ox/about/revision");
  for (const char* properties : {"/dev*/features", "/dev*/system/properties", "/dev*/system/fpgarevision",
                                 "/dev*/system/slaverevision"}) {
    tree.markReadOnly(properties);
  }
}

void setExampleStreamRate(SimServerOptions& options, double rate) {
  options.streamRate = rate;
  // At 0 every sample's time stamp is one tick after the one before.
  const double shown = rate > 0 ? rate : kSimClockBase;
  for (const char* nodes : {"/dev*/demods/*/rate", "/dev*/imps/*/demod/rate"}) {
    for (const std::string& path : options.tree.list(nodes)) options.tree.setDouble(path, shown);
  }
}

SimServerOptions exampleServerOptions(const std::vector<std::string>& devices,
                                      const SimExampleInstrument& instrument) {
  SimServerOptions options;
  options.tree = SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  for (const std::string& device : devices) addExampleInstrument(options, device, instrument);
  for (int group = 0; group < kExampleMdsGroups; ++group) addMdsGroup(options.tree, group, "", 0);
  options.mds = std::make_shared<SimMds>();
  markInstrumentProperties(options.tree);
  options.branchListing = true;
  options.elfProgress = SimElfProgress::complete;
  // Passing the current streamRate back leaves the stream as it is and only brings the rate nodes
  // in line with it, so the devices' nodes must already exist.
  setExampleStreamRate(options, options.streamRate);
  return options;
}

}  // namespace orvex::simserver
