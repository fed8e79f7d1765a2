#pragma once
// An impedance analyzer as its compensation sees it: the instrument of
// addSweepInstrument with the impedance channel's compensation settings,
// the drive and input ranges, the transimpedance amplifier, the
// compensation delays, the board revision, the stored user compensation
// and the nodes that take uploaded calibration data.

#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_sweep_instruments.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

struct ImpedanceInstrument {
  std::string type = "NP2";
  double maxFrequency = 5e6;
  // /system/boardrevisions/0, as bytes.
  std::string boardRevision = "1.3";
  int64_t userCompensationValid = 1;
  // /system/impedance/calib/user/data (unsigned 8-bit vector elements).
  std::vector<uint8_t> userCompensation;
};

// Adds the nodes of addSweepInstrument for `serial` and: imps/0/{voltage,
// current}/invert, output/{demod, select}, auto/bw, calib/{internal,
// user}/enable; sigouts/0..1/{range, enables/0..3, amplitudes/0..3};
// sigins/0..1/range and sigins/0/on; zctrls/0/tamp/0/{currentgain,
// voltagegain, offset}; system/impedance/{filter, application,
// calib/cablelength, calib/user/valid, calib/user/data,
// calib/internal/store}; system/compdelay/delays/0..1;
// system/boardrevisions/0; raw/impedance/calib/{internal, user}/binarydata
// (empty unsigned 8-bit vectors) and raw/impedance/calib/freqlimit{4T,2T}
// /0..7/{freq, range}.
void addImpedanceInstrument(SimNodeTree& tree, const std::string& serial,
                            const ImpedanceInstrument& instrument = ImpedanceInstrument{});

}  // namespace orvex::simserver
