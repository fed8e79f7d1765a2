#pragma once
// What the modes of the demodulator bandwidth control share: the parts of
// the control they work on, the demodulator node paths and the filter order.

#include "modules/sweeper/trq/demodulators_mastermind.hpp"

#include <memory>
#include <string>

namespace orvex {

class NodePath;

namespace detail {

// References into the DemodulatorsMastermind that owns the mode.
struct DemodulatorControlContext {
  ClientSession& session;
  const ConstTrqSweeperParameters& constParameters;
  TrqSweeperParameters& parameters;
  const DemodulatorSettings& settings;
  const DemodulatorSet& demodulators;
};

// "/<device>/demods/<index>/<leaf>" of the key's device in lower case.
NodePath demodulatorNodePath(const DemodulatorKey& key, const std::string& leaf);
// The device's order when `configured` is 0 (read), else `configured`
// (written first).
int64_t resolveOrder(ClientSession& session, const DemodulatorKey& key, int64_t configured);

std::unique_ptr<DemodulatorsMastermind::Impl> makeManualMode(const DemodulatorControlContext& context);
// Applies the fixed bandwidth before it returns.
std::unique_ptr<DemodulatorsMastermind::Impl> makeFixedMode(const DemodulatorControlContext& context);
std::unique_ptr<DemodulatorsMastermind::Impl> makeAutoMode(const DemodulatorControlContext& context);

}  // namespace detail
}  // namespace orvex
