/*
 * Extends a device's node tree with the streams and settings an acquisition works on, then wraps
 * the result in server options. The demo tree comes first and the other nodes are laid over it.
 */
#include "simserver/sim_acquisition_nodes.hpp"

#include "simserver/sim_record_streams.hpp"

namespace orvex::simserver {

void addAcquisitionNodes(SimNodeTree& tree, const std::string& device, uint32_t demods) {
  const std::string d = "/" + lowerCopy(device);
  // With demods 0 this adds no demodulator; the trigger, PID and boxcar nodes below do not depend
  // on it.
  for (uint32_t n = 0; n < demods; ++n) {
    const std::string demod = d + "/demods/" + std::to_string(n) + "/";
    tree.setStream(demod + "sample", SimStream::demod);
    tree.setDouble(demod + "rate", 1674.0);
    tree.setDouble(demod + "timeconstant", 1.0e-3);
    tree.setInteger(demod + "order", 3);
  }
  for (const char* unit : {"0", "1"}) {
    tree.setStream(d + "/triggers/streams/" + unit + "/sample", SimStream::trigger);
    for (const char* signal : {"error", "shift", "value"})
      tree.setDouble(d + "/pids/" + unit + "/stream/" + signal, 0.0);
    tree.setDouble(d + "/boxcars/" + unit + "/sample", 0.0);
  }
}

SimServerOptions acquisitionServerOptions(const std::string& device, uint32_t demods) {
  SimServerOptions options;
  options.tree = SimNodeTree::demo(device);
  // Has to follow the assignment above, which replaces the whole tree.
  options.tree.setString("/" + device + "/features/options", "");
  addRecordStreams(options.tree, device);
  addAcquisitionNodes(options.tree, device, demods);
  return options;
}

}  // namespace orvex::simserver
