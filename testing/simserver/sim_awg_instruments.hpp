#pragma once
// Simulated instruments with AWG cores, for the code that finds out which
// cores a compile or an upload involves: what each model reports about
// itself (type, options, bitstream revisions, sample clock), how its cores
// are set up (channel grouping, FIFO play) and where a compiled image goes.
// Also the server's multi-device synchronisation groups.
//
// The table of models is the server's own, written from what the instruments
// report, not from the library's tables, so that a slip on one side shows.

#include "simserver/sim_node_tree.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex::simserver {

// Where the AWG cores of a model take their compiled images.
enum class SimAwgCores {
  none,          // a model without sequencer
  awgs,          // "/dev/awgs/N/..."
  qaGenerators,  // "/dev/qachannels/N/generator/..."
  sgChannels,    // "/dev/sgchannels/N/awg/..."
};

struct SimAwgInstrument {
  std::string typeName;              // "/features/devtype"
  std::vector<std::string> options;  // "/features/options", one per line
  SimAwgCores cores = SimAwgCores::none;
  int coreCount = 0;
  // The QA generators of a model that has SG channels as well.
  int qaGeneratorCount = 0;
  double sampleClock = 0;  // Hz, "/system/clocks/sampleclock/freq"
  int64_t fpgaRevision = 0;
  // "/system/slaverevision" where set.
  std::optional<int64_t> slaveRevision;
  // "/system/awg/channelgrouping" where set.
  std::optional<int64_t> channelGrouping;
  // "/raw/system/awg/fifoplay" where set; older bitstreams have no such node.
  std::optional<int64_t> fifoPlay;
};

// The preset of a model by its type name ("PXAWG8", "TRQQC", ...); throws
// std::invalid_argument for a name without one. The result may be changed
// before it is added (another option set, a FIFO play node, a grouping).
SimAwgInstrument awgInstrumentPreset(const std::string& typeName);
// Every type name with a preset: the models with AWG cores and two of
// their neighbours without (PXAWG, TRQLI).
std::vector<std::string> awgInstrumentTypeNames();

// What a core's "elf/progress" does once a complete image has arrived on its
// "elf/data".
enum class SimElfProgress {
  untouched,  // stays as it was
  complete,   // reads 100 at once
  ramp,       // reads 0 first, then 25 more at every read, up to 100
  stall,      // reads 40 for good
};

// Called by the server when a whole vector has arrived on `path`: moves the
// sibling progress node of an "elf/data" node as `mode` says.
void noteElfUploaded(SimNodeTree& tree, const std::string& path, SimElfProgress mode);
// Called by the server before it answers a read of `path`: a ramping
// progress node below 100 moves on.
void noteElfProgressRead(SimNodeTree& tree, const std::string& path, SimElfProgress mode);

// Adds the nodes of one instrument under "/<device>".
void addAwgInstrument(SimNodeTree& tree, const std::string& device, const SimAwgInstrument& instrument);

// The waveforms AWG core `core` holds, as its instrument publishes them:
// "/<device>/awgs/<core>/waveform/descriptors" holds the JSON list of the
// waveforms as a text vector, "/<device>/awgs/<core>/waveform/waves/<wave>"
// a waveform's 16-bit words, time step after time step, one word per
// channel and then a marker word where the waveform has markers. Adds or
// replaces the node.
void setAwgWaveDescriptors(SimNodeTree& tree, const std::string& device, int core, const std::string& json);
void setAwgWave(SimNodeTree& tree, const std::string& device, int core, int wave,
                const std::vector<int16_t>& words);

// Adds (or replaces) synchronisation group `group`: its devices as the one
// comma-separated text the server reports, its status (2: synchronised),
// and a free lock ("locked" and "keepalive" 0; sim_mds keeps the lock).
void addMdsGroup(SimNodeTree& tree, int group, const std::string& devices, int64_t status);

}  // namespace orvex::simserver
