#include "simserver/sim_sweep_instruments.hpp"

namespace orvex::simserver {

void addSweepInstrument(SimNodeTree& tree, const std::string& serial, const std::string& type,
                        const SweepDeviceProperties& properties) {
  tree.addDevice(serial);
  const std::string d = "/" + lowerCopy(serial);
  tree.setString(d + "/features/devtype", type);
  tree.setString(d + "/features/options", "");
  const std::string p = d + "/system/properties/";
  if (properties.minFrequency) tree.setDouble(p + "minfreq", *properties.minFrequency);
  if (properties.maxFrequency) tree.setDouble(p + "maxfreq", *properties.maxFrequency);
  if (properties.negativeFrequencies) tree.setInteger(p + "negativefreq", *properties.negativeFrequencies);
  if (properties.minTimeConstant) tree.setDouble(p + "mintimeconstant", *properties.minTimeConstant);
  for (int n = 0; n < 4; ++n) {
    const std::string demod = d + "/demods/" + std::to_string(n) + "/";
    tree.setInteger(demod + "order", 3);
    tree.setDouble(demod + "timeconstant", 1e-3);
    tree.setInteger(demod + "harmonic", 1);
    tree.setInteger(demod + "oscselect", 0);
    tree.setInteger(demod + "sinc", 0);
    tree.setDouble(demod + "rate", 1674.0);
    tree.setStream(demod + "sample", SimStream::demod);
    tree.setDouble(d + "/oscs/" + std::to_string(n) + "/freq", 1e6 * (n + 1));
  }
  tree.setStream(d + "/imps/0/sample", SimStream::impedance);
  tree.setDouble(d + "/boxcars/0/sample", 0);
  if (type.compare(0, 5, "PXAWG") == 0) tree.setDouble(d + "/raw/system/sampleclk", 2.4e9);
}

}  // namespace orvex::simserver
