#pragma once
// The nodes of one device that a data acquisition subscribes to or follows,
// beyond those of SimNodeTree::demo: every demodulator's sample stream and
// filter settings, trigger streams, PID streams and boxcar outputs, so that
// subscriptions expand against the server's own listing.

#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_server.hpp"

#include <cstdint>
#include <string>

namespace orvex::simserver {

// Demodulators 0 to demods - 1: /<device>/demods/D/sample (demodulator
// samples) and demods/D/rate (1674 Hz), timeconstant (1 ms) and order (3),
// readable and writable. Units 0 and 1 of: triggers/streams/N/sample
// (trigger samples), pids/P/stream/{error,shift,value} and boxcars/B/sample
// (doubles, 0).
void addAcquisitionNodes(SimNodeTree& tree, const std::string& device, uint32_t demods);

// A server of one device for a data acquisition: the demo tree with no
// options, the record streams (sim_record_streams.hpp) and the acquisition
// nodes of `demods` demodulators.
SimServerOptions acquisitionServerOptions(const std::string& device, uint32_t demods);

}  // namespace orvex::simserver
