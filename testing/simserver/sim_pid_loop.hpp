#pragma once
// The PID and PLL units of a simulated instrument and the loop that each PID
// closes: the nodes a PID advisor reads and writes, and an error stream
// whose mean and variance follow the gains written to the unit, a bowl with
// its minimum at kSimPidBestP and kSimPidBestI (D and the filter time
// constant do not enter).
//
// The loop answers every sync with one block of error samples, as a loop
// that has settled at the gains written before the sync: a measurement that
// starts after the sync sees only samples of those gains.

#include "simserver/sim_node_tree.hpp"
#include "simserver/sim_streams.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::simserver {

constexpr double kSimPidBestP = 2.5;
constexpr double kSimPidBestI = 40000.0;
constexpr double kSimPidIntegralScale = 1e4;
// The gains each unit starts with.
constexpr double kSimPidStartP = 1.0;
constexpr double kSimPidStartI = 50000.0;

// /<device>/pids/<n>/{p,i,d,dlimittimeconstant,rate,input,output,
// inputchannel,outputchannel,center,range,limitlower,limitupper},
// .../demod/{order,timeconstant,harmonic}, .../stream/{rate,error},
// /<device>/plls/<n>/{autotimeconstant,autopid,p,i,d,timeconstant,order,
// harmonic} for n below `units`, and /<device>/system/properties/
// mintimeconstant (1e-8).
void addPidUnits(SimNodeTree& tree, const std::string& device, int units = 2);

// The error of a loop at these gains: mean p - best P, variance
// |i - best I| / kSimPidIntegralScale.
double simPidErrorMean(double p);
double simPidErrorVariance(double i);

// `count` time-stamped doubles (value type 32) on `path`: mean + sd and
// mean - sd in turn, so that an even count has exactly that mean and
// population variance sd^2.
std::vector<uint8_t> pidErrorPayload(const std::string& path, uint32_t count, SimStreamState& state,
                                     double rate, double mean, double sd);

}  // namespace orvex::simserver
