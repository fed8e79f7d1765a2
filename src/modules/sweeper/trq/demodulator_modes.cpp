/*
 * Implements the manual and fixed ways of handling the demodulator filters, plus the path and
 * order helpers they use. Manual mode reads time constant and order from the device and derives
 * the bandwidth; fixed mode goes the other way and writes a time constant derived from the
 * configured bandwidth. Both end by publishing one map of properties through the shared
 * parameters, from which the settling time and the recorded sweep points are worked out.
 */
#include "modules/sweeper/trq/demodulator_modes.hpp"

#include "api/common/node_path.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/text/path_placeholders.hpp"

#include <string>

namespace orvex::detail {

NodePath demodulatorNodePath(const DemodulatorKey& key, const std::string& leaf) {
  PathPlaceholders placeholders("device", key.serial.toLower());
  // In decimal whatever its number of digits: demodulator 12 is "12".
  placeholders.set("demod", std::to_string(key.index.value()));
  return NodePath(expandPlaceholders(placeholders, "/$device$/demods/$demod$/" + leaf));
}

// A configured order is returned as given, not read back from the device, so the filter arithmetic
// that follows uses the requested number.
int64_t resolveOrder(ClientSession& session, const DemodulatorKey& key, int64_t configured) {
  if (configured == 0) return session.getInt(demodulatorNodePath(key, "order"));
  session.setInt(demodulatorNodePath(key, "order"), configured);
  return configured;
}

namespace {

// The devices keep their filters; each sweep starts by reading them.
class ManualModeImpl final : public DemodulatorsMastermind::Impl {
 public:
  explicit ManualModeImpl(const DemodulatorControlContext& context) : context_(context) {}

  void onDemodulatorsChanged() override {}
  void onGridPoint() override {
    // Filters are read at point 0 alone: a change made on the device in mid-sweep, or a
    // demodulator subscribed then, shows up in the published map only when the index is next set
    // to 0.
    if (context_.parameters.gridPointIndex() != 0) return;
    DemodulatorPropertiesMap properties;
    for (const DemodulatorKey& key : context_.demodulators) {
      DemodulatorProperties p;
      p.timeConstant = context_.session.getDouble(demodulatorNodePath(key, "timeconstant"));
      p.order = context_.session.getInt(demodulatorNodePath(key, "order"));
      p.bandwidth = DemodulatorFilter(static_cast<uint64_t>(p.order)).tcToNepBandwidth(p.timeConstant);
      properties.emplace(key, p);
    }
    context_.parameters.setDemodulatorProperties(properties);
  }
  // Manual mode uses none of the settings, so no change to them calls for a restart.
  bool onBandwidthChanged() override { return false; }
  bool onOrderChanged() override { return false; }
  bool onOmegaSuppressionChanged() override { return false; }
  bool onBandwidthOverlapChanged() override { return false; }
  bool onMaxBandwidthChanged() override { return false; }

 private:
  // The struct is a copy but its members are references, so later changes to the settings and the
  // demodulator set are seen here without a new mode object.
  DemodulatorControlContext context_;
};

// One bandwidth for every demodulator and the whole sweep.
class FixedModeImpl final : public DemodulatorsMastermind::Impl {
 public:
  explicit FixedModeImpl(const DemodulatorControlContext& context) : context_(context) {}

  // The map is published once, after the loop: if a session call throws midway, the old map stays
  // published although the demodulators already handled have their new filters. As an example of
  // the conversion, a factor of 0.25 turns 100 Hz into 0.0025 s.
  void apply() {
    DemodulatorPropertiesMap properties;
    for (const DemodulatorKey& key : context_.demodulators) {
      DemodulatorProperties p;
      // The order must be known first, because the factor between bandwidth and time constant
      // depends on it.
      p.order = resolveOrder(context_.session, key, context_.settings.order);
      p.bandwidth = context_.settings.bandwidth;
      // The same factor turns a bandwidth into its time constant.
      p.timeConstant = DemodulatorFilter(static_cast<uint64_t>(p.order)).tcToNepBandwidth(p.bandwidth);
      context_.session.setDouble(demodulatorNodePath(key, "timeconstant"), p.timeConstant);
      properties.emplace(key, p);
    }
    context_.parameters.setDemodulatorProperties(properties);
  }

  void onDemodulatorsChanged() override { apply(); }
  void onGridPoint() override {
    if (context_.parameters.gridPointIndex() == 0) apply();
  }
  bool onBandwidthChanged() override {
    apply();
    return true;
  }
  bool onOrderChanged() override {
    apply();
    return true;
  }
  bool onOmegaSuppressionChanged() override { return false; }
  bool onBandwidthOverlapChanged() override { return false; }
  bool onMaxBandwidthChanged() override { return false; }

 private:
  DemodulatorControlContext context_;
};

}  // namespace

std::unique_ptr<DemodulatorsMastermind::Impl> makeManualMode(const DemodulatorControlContext& context) {
  return std::make_unique<ManualModeImpl>(context);
}

std::unique_ptr<DemodulatorsMastermind::Impl> makeFixedMode(const DemodulatorControlContext& context) {
  auto mode = std::make_unique<FixedModeImpl>(context);
  mode->apply();
  return mode;
}

}  // namespace orvex::detail
