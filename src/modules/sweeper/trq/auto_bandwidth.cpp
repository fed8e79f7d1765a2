/*
 * Sets the time constant of each demodulator at each grid point, so that the oscillator frequency
 * is suppressed and, unless overlap is allowed, neighbouring points do not share bandwidth. At
 * grid point 0 it reads the device settings and plans the whole sweep: frequencies, bandwidth
 * limits and filter order per demodulator. Each point then combines its plan with the omega
 * suppression, writes the time constant if it changed, and publishes the resulting properties. The
 * plans rely on grid point settings being applied in order from the first point.
 */
#include "modules/sweeper/trq/auto_bandwidth.hpp"

#include "api/common/node_path.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/device_paths.hpp"
#include "modules/sweeper/trq/demodulator_modes.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

namespace orvex::detail {

namespace {

constexpr double kPi = 3.141592653589793;
// Marks a side without a neighbour or not worked out yet. Subtracting it from a gap gives a huge
// negative number, so half the gap wins in spacingLimits.
constexpr double kUnlimited = std::numeric_limits<double>::max();

// Grid points that share a frequency, with the part of the gap on either side that their bandwidth
// may take.
struct FrequencyGroup {
  double x;
  double below = kUnlimited;
  double above = kUnlimited;
  std::vector<std::size_t> members;  // grid indices
};

struct Gap {
  double width;
  std::size_t lower;  // group index
};

}  // namespace

// Returns one limit per input, in input order. For 0, 10, 40 the gap of 10 is split 5 and 5. In
// the gap of 30 the middle point could take 15, but its lower side holds it to 5, so the upper
// point gets 30 - 5 = 25. The limits are 5, 5, 25.
std::vector<double> spacingLimits(const std::vector<double>& frequencies) {
  const std::size_t n = frequencies.size();
  if (n == 0) return {};
  if (n == 1) return {kUnlimited};

  // Indices are sorted instead of values, so that the limits can be put back at the positions of
  // their inputs.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return frequencies[a] < frequencies[b]; });

  std::vector<FrequencyGroup> groups;
  for (const std::size_t i : order) {
    // A bidirectional scan visits frequencies twice. Without grouping, such a pair would have a
    // gap of 0 and a limit of 0. If all frequencies are equal there is one group and no gap, and
    // the limit stays kUnlimited.
    if (groups.empty() || !nearlyEqual(frequencies[i], groups.back().x)) {
      groups.push_back(FrequencyGroup{frequencies[i], kUnlimited, kUnlimited, {}});
    }
    groups.back().members.push_back(i);
  }

  std::vector<Gap> gaps;
  gaps.reserve(groups.size());
  for (std::size_t j = 0; j + 1 < groups.size(); ++j) gaps.push_back(Gap{groups[j + 1].x - groups[j].x, j});
  // Narrow gaps go first, so that when a wider gap is shared out, the limits from narrower gaps
  // beside it are already known. A neighbouring gap not yet handled still counts as kUnlimited and
  // leaves the even split.
  std::stable_sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.width < b.width; });

  for (const Gap& gap : gaps) {
    FrequencyGroup& lo = groups[gap.lower];
    FrequencyGroup& hi = groups[gap.lower + 1];
    const double g = gap.width;
    // The far side of a neighbour bounds how much of this gap it can use.
    lo.above = std::max(g / 2, g - hi.above);
    hi.below = std::max(g / 2, g - lo.below);
  }

  std::vector<double> limits(n, kUnlimited);
  for (const FrequencyGroup& group : groups) {
    const double limit = std::min(group.below, group.above);
    for (const std::size_t i : group.members) limits[i] = limit;
  }
  return limits;
}

// Solves (1 + (2 pi f t)^2)^order = 10^(decibels / 10) for t, the attenuation of equal low-pass
// stages in series. For 60 dB, order 3 and 1000 Hz: 10^2 - 1 = 99, its root is 9.95, and divided
// by 6283 this gives about 1.58 ms. The order must be at least 1. suppressionTime handles
// frequencies near 0 itself, since they would divide by zero here.
double suppressionTimeConstant(double frequency, double decibels, int64_t order, double minimum,
                               double maximum) {
  const double t = std::sqrt(std::pow(10.0, decibels / (10.0 * static_cast<double>(order))) - 1.0) /
                   (2.0 * kPi * frequency);
  if (t < minimum) return minimum;
  if (t > maximum) return maximum;
  return t;
}

namespace {

// What one demodulator needs for the whole sweep. Both vectors are indexed by grid point. The
// oscillator frequency decides the suppression, the demodulation frequency the spacing.
struct DemodulatorPlan {
  struct Frequencies {
    double oscillatorFrequency;
    double demodulationFrequency;
  };
  std::vector<Frequencies> frequencies;
  std::vector<double> maxBandwidths;
  int64_t order = 0;
  double minTimeConstant = 0;
  double maxTimeConstant = 0;
};

// Index texts as the devices number their units: the value taken as an
// unsigned 32-bit number.
// What a grid point setting's path names, worked out once per distinct path
// of a plan: a sweep has a handful of paths over many points, and the path
// patterns cost far more than a lookup.
class SettingRoles {
 public:
  // Both are empty for a path that names neither, such as the RF path switches.
  struct Role {
    std::optional<uint64_t> oscillator;
    std::optional<uint64_t> synthesizer;
  };

  // The reference stays valid while further paths are added, since an unordered_map does not move
  // its elements when it grows.
  const Role& of(const RelativeNodePath& path) {
    const auto found = roles_.find(path.text());
    if (found != roles_.end()) return found->second;
    return roles_.emplace(path.text(), Role{oscillatorIndexFromPath(path), synthesizerIndexFromPath(path)})
        .first->second;
  }

 private:
  std::unordered_map<std::string, Role> roles_;
};

std::string indexText(int64_t index) { return std::to_string(static_cast<uint32_t>(index)); }

NodePath deviceNodePath(const DemodulatorKey& key, const RelativeNodePath& path) {
  return NodePath(devicePath(key.serial.toLower(), path.text()));
}

NodePath propertyPath(const DemodulatorKey& key, const std::string& leaf) {
  return NodePath("/" + key.serial.toLower() + "/system/properties/" + leaf);
}

// Plans are made at point 0 and hold the order and bandwidth limits from then on, while the omega
// suppression is read at each point. The plain bandwidth setting is not used in this mode, so its
// change answers false; the settings that are used answer true.
class AutoModeImpl final : public DemodulatorsMastermind::Impl {
 public:
  explicit AutoModeImpl(const DemodulatorControlContext& context) : context_(context) {}

  void onDemodulatorsChanged() override {}
  void onGridPoint() override {
    const uint64_t i = context_.parameters.gridPointIndex();
    if (i >= context_.constParameters.gridPoints.size()) return;
    // Clearing the remembered values makes a new sweep write its time constants again, even if the
    // device was changed in between.
    if (i == 0) {
      makePlans();
      writtenTimeConstants_.clear();
    }
    applyPoint(i);
  }
  bool onBandwidthChanged() override { return false; }
  bool onOrderChanged() override { return true; }
  bool onOmegaSuppressionChanged() override { return true; }
  bool onBandwidthOverlapChanged() override { return true; }
  bool onMaxBandwidthChanged() override { return true; }

 private:
  void makePlans() {
    plans_.clear();
    ClientSession& session = context_.session;
    // The range belongs to the device, so it is read once per serial and not for each of its
    // demodulators.
    std::map<DeviceSerial, std::pair<double, double>> ranges;
    for (const DemodulatorKey& key : context_.demodulators) {
      if (ranges.count(key.serial) != 0) continue;
      const double minimum = session.getDouble(propertyPath(key, "mintimeconstant"));
      const double maximum = session.getDouble(propertyPath(key, "maxtimeconstant"));
      ranges.emplace(key.serial, std::make_pair(minimum, maximum));
    }
    SettingRoles roles;
    for (const DemodulatorKey& key : context_.demodulators) {
      DemodulatorPlan plan;
      plan.frequencies = frequencies(key, roles);
      if (context_.settings.bandwidthOverlap) {
        plan.maxBandwidths.assign(context_.constParameters.gridPoints.size(), context_.settings.maxBandwidth);
      } else {
        // Spacing is judged after the harmonic is applied. With harmonic 2, a centre of 0 and
        // oscillator values 100 and 110, the demodulation frequencies are 200 and 220, so each
        // point may use 10, not 5.
        std::vector<double> demodulation;
        demodulation.reserve(plan.frequencies.size());
        for (const auto& f : plan.frequencies) demodulation.push_back(f.demodulationFrequency);
        plan.maxBandwidths = spacingLimits(demodulation);
        for (double& limit : plan.maxBandwidths) limit = std::min(limit, context_.settings.maxBandwidth);
      }
      plan.order = resolveOrder(session, key, context_.settings.order);
      plan.minTimeConstant = ranges.at(key.serial).first;
      plan.maxTimeConstant = ranges.at(key.serial).second;
      plans_[key] = std::move(plan);
    }
  }

  // Replays the planned writes without touching the device. fo and fc start from the present
  // device values and carry over from point to point, because a point lists just the nodes it
  // writes.
  std::vector<DemodulatorPlan::Frequencies> frequencies(const DemodulatorKey& key, SettingRoles& roles) {
    ClientSession& session = context_.session;
    const int64_t harmonic = session.getInt(demodulatorNodePath(key, "harmonic"));
    const int64_t oscillator = session.getInt(demodulatorNodePath(key, "oscselect"));
    const int64_t input = session.getInt(demodulatorNodePath(key, "adcselect"));
    double fo = session.getDouble(deviceNodePath(key, oscillatorFrequencyPath(indexText(oscillator))));
    double fc = 0;
    // A negative input index becomes a large unsigned number and fails this test, so no centre
    // frequency is read for it.
    if (static_cast<uint32_t>(input) < 2 &&
        context_.constParameters.deviceType.typeCode() == deviceTypeTrqLi) {
      fc = session.getDouble(deviceNodePath(key, centerFrequencyPath(indexText(input))));
    }
    const uint64_t o = static_cast<uint32_t>(oscillator);
    const uint64_t a = static_cast<uint32_t>(input);
    const double h = static_cast<double>(harmonic);
    std::vector<DemodulatorPlan::Frequencies> result;
    result.reserve(context_.constParameters.gridPointSettings.size());
    for (const GridPointSettings& point : context_.constParameters.gridPointSettings) {
      for (const NodeSetting& setting : point) {
        const SettingRoles::Role& role = roles.of(setting.path);
        // An empty role never equals an index, so std::get<double> is not reached for the switch
        // settings, which hold integers and would make it throw.
        if (role.oscillator == o) fo = std::get<double>(setting.value);
        if (role.synthesizer == a) fc = std::get<double>(setting.value);
      }
      result.push_back({fo, fo * h + fc});
    }
    return result;
  }

  void applyPoint(uint64_t i) {
    DemodulatorPropertiesMap properties;
    for (const DemodulatorKey& key : context_.demodulators) {
      const auto found = plans_.find(key);
      // Every subscription change restarts the sweep, which plans anew; a
      // demodulator without a plan has no frequencies to work from.
      if (found == plans_.end()) continue;
      const DemodulatorPlan& plan = found->second;
      const DemodulatorFilter filter(static_cast<uint64_t>(plan.order));
      const double t = suppressionTime(key, plan, plan.frequencies.at(i).oscillatorFrequency);
      // The limit can only lower the bandwidth and so only lengthen the time constant; that is why
      // just the upper end of the device range is checked afterwards.
      double bandwidth = std::min(plan.maxBandwidths.at(i), filter.tcToNepBandwidth(t));
      // The same conversion serves in both directions, because for a fixed order the bandwidth is
      // a constant divided by the time constant. At first order that is 1 / (4t): 0.001 s gives
      // 250 Hz, and 250 gives 0.001 again.
      double timeConstant = filter.tcToNepBandwidth(bandwidth);
      // A narrow spacing asks for more than the device can hold; the
      // device would keep its longest, so that is what is written and
      // published.
      if (timeConstant > plan.maxTimeConstant) {
        timeConstant = plan.maxTimeConstant;
        bandwidth = filter.tcToNepBandwidth(timeConstant);
      }
      writeIfChanged(key, timeConstant);
      properties.emplace(key, DemodulatorProperties{timeConstant, bandwidth, plan.order});
    }
    // Published in one call after the loop, so a write that throws leaves the properties of this
    // point unpublished.
    context_.parameters.setDemodulatorProperties(properties);
  }

  double suppressionTime(const DemodulatorKey& key, const DemodulatorPlan& plan, double frequency) {
    if (nearlyEqual(frequency, 0.0)) {
      // Nothing to suppress at 0 Hz: the present setting bounds the bandwidth.
      const double present = context_.session.getDouble(demodulatorNodePath(key, "timeconstant"));
      // Remembering the value just read lets writeIfChanged skip the write when the limits leave
      // it as it is.
      writtenTimeConstants_[key] = present;
      return present;
    }
    return suppressionTimeConstant(frequency, context_.settings.omegaSuppression, plan.order,
                                   plan.minTimeConstant, plan.maxTimeConstant);
  }

  // Neighbouring points often need the same time constant, for example when an even spacing sets
  // the limit, and then a single write serves them all.
  void writeIfChanged(const DemodulatorKey& key, double timeConstant) {
    const auto written = writtenTimeConstants_.find(key);
    if (written != writtenTimeConstants_.end() && nearlyEqual(written->second, timeConstant)) return;
    // Kept only once written, so that a failed write is tried again.
    context_.session.setDouble(demodulatorNodePath(key, "timeconstant"), timeConstant);
    writtenTimeConstants_[key] = timeConstant;
  }

  DemodulatorControlContext context_;
  std::map<DemodulatorKey, DemodulatorPlan> plans_;
  // The time constant last written to or read from each demodulator during this sweep.
  std::map<DemodulatorKey, double> writtenTimeConstants_;
};

}  // namespace

std::unique_ptr<DemodulatorsMastermind::Impl> makeAutoMode(const DemodulatorControlContext& context) {
  return std::make_unique<AutoModeImpl>(context);
}

}  // namespace orvex::detail
