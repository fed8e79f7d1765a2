/*
 * Seeds the nodes of PID and PLL units and turns a unit's gains into error samples. On a sync, the
 * server connection reads p, i and the stream rate, derives mean and variance from the gains and
 * has one block encoded. The caller's SimStreamState carries the timestamps from block to block.
 */
#include "simserver/sim_pid_loop.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"

#include <cmath>

namespace orvex::simserver {

void addPidUnits(SimNodeTree& tree, const std::string& device, int units) {
  const std::string d = "/" + lowerCopy(device);
  tree.setDouble(d + "/system/properties/mintimeconstant", 1e-8);
  for (int n = 0; n < units; ++n) {
    const std::string pid = d + "/pids/" + std::to_string(n);
    tree.setDouble(pid + "/p", kSimPidStartP);
    tree.setDouble(pid + "/i", kSimPidStartI);
    for (const char* leaf : {"/d", "/dlimittimeconstant", "/center", "/range", "/limitlower", "/limitupper"})
      tree.setDouble(pid + leaf, 0.0);
    tree.setDouble(pid + "/rate", 1.0e6);
    for (const char* leaf : {"/input", "/output", "/inputchannel", "/outputchannel"})
      tree.setInteger(pid + leaf, 0);
    tree.setInteger(pid + "/demod/order", 4);
    tree.setDouble(pid + "/demod/timeconstant", 1e-4);
    tree.setInteger(pid + "/demod/harmonic", 1);
    // At rate 0 a sync yields no error block; a client must write a rate first.
    tree.setDouble(pid + "/stream/rate", 0.0);
    tree.setStream(pid + "/stream/error", SimStream::pidError);
    const std::string pll = d + "/plls/" + std::to_string(n);
    tree.setInteger(pll + "/autotimeconstant", 0);
    tree.setInteger(pll + "/autopid", 0);
    for (const char* leaf : {"/p", "/i", "/d", "/timeconstant"}) tree.setDouble(pll + leaf, 0.0);
    tree.setInteger(pll + "/order", 4);
    tree.setInteger(pll + "/harmonic", 1);
  }
}

double simPidErrorMean(double p) { return p - kSimPidBestP; }

// The starting i of 50000 gives |50000 - 40000| / 1e4 = 1, beside a mean of 1.0 - 2.5 = -1.5.
double simPidErrorVariance(double i) { return std::fabs(i - kSimPidBestI) / kSimPidIntegralScale; }

std::vector<uint8_t> pidErrorPayload(const std::string& path, uint32_t count, SimStreamState& state,
                                     double rate, double mean, double sd) {
  Encoder e;
  e.u16(kVtDoubleTs).u32(count).str(path);
  const uint64_t step = rate <= 0 ? 1 : static_cast<uint64_t>(kSimClockBase / rate);
  for (uint32_t k = 0; k < count; ++k) {
    // The sign follows k, not the running sample index, so every block starts at mean + sd. An odd
    // count leaves one surplus: 3 samples average mean + sd / 3.
    e.u64(state.timestamp).f64(k % 2 == 0 ? mean + sd : mean - sd);
    state.timestamp += step;
    ++state.sampleIndex;
  }
  return std::move(e.bytes());
}

}  // namespace orvex::simserver
