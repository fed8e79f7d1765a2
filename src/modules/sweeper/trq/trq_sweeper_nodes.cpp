/*
 * Turns module parameters into the settings the sweep engine reads. Each parameter may store its
 * value in a bound variable and may have a hook; hooks derive further settings, such as the grid
 * or the filter settings, and end in commonEnding, which asks the engine for a restart. Some
 * parameters depend on each other, so a hook may write a second parameter, silently where the
 * other hook would write back, or openly where that hook should do the rest of the work.
 * Subscriptions take a similar path and also select the device. The grid point index comes back
 * from the running sweep and feeds the remaining time.
 */
#include "modules/sweeper/trq/trq_sweeper_nodes.hpp"

#include "device/common/device_serial.hpp"
#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/device_utils.hpp"
#include "modules/sweeper/multiband_frequency.hpp"
#include "modules/sweeper/relative_node_path.hpp"
#include "modules/sweeper/sweeper_grid.hpp"
#include "modules/sweeper/sweeper_params.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text_utils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvex::detail {

using logging::Severity;

namespace {

// Marks a remaining time or a timebase that is not known.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinimalBandwidth = 10;  // Hz, what a bandwidth of 0 or below becomes

// The count is checked before a grid of that size is built. Mapping 0 is linear and 1 logarithmic;
// another value throws.
std::vector<double> rawGridPoints(uint64_t count, double start, double stop, int64_t mapping) {
  checkValidNumPoints(count);
  switch (mapping) {
    case 0:
      return makeLinearGrid(count, start, stop);
    case 1:
      return makeLogarithmicGrid(count, start, stop);
    default:
      OX_THROW(OXAPIException("Unknown " + sweepParamName(sweepParamXMapping) + "."));
  }
}

// Reorders the points without changing how they were spaced. The grid is taken by value so that it
// can be moved through; an unknown scan mode throws.
std::vector<double> orderedGridPoints(std::vector<double> grid, int64_t scan) {
  switch (scan) {
    case 0:
      return grid;
    case 1:
      return binaryScanOrder(std::move(grid));
    case 2:
      return bidirectionalScanOrder(std::move(grid));
    case 3:
      return reverseScanOrder(std::move(grid));
    default:
      OX_THROW(OXAPIException("Unknown " + sweepParamName(sweepParamScan) + "."));
  }
}

// Matches the short spelling in which the input and oscillator numbers, one digit each, are joined
// to their names. onChangeGridNode needs the three groups to write the path with separate number
// segments.
const boost::regex& compactMultibandPattern() {
  static const boost::regex& pattern = orvex::utils::lastingRegex(
      "(/dev[0-9]+).multiband/sigins([0-9])/oscs([0-9])", boost::regex::perl | boost::regex::icase);
  return pattern;
}

// Group 1 is the device without its slash, group 2 the rest with its slash. Group 2 is empty when
// the path names only a device.
const boost::regex& leadingDevicePattern() {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("/?(dev[0-9]+)(/.*)?", boost::regex::perl | boost::regex::icase);
  return pattern;
}

}  // namespace

TrqSweeperNodes::TrqSweeperNodes(ModuleParamFactory factory, std::string moduleName, ClientSession& session,
                                 std::function<void()> onChanged)
    : session_(session),
      onChanged_(std::move(onChanged)),
      moduleName_(std::move(moduleName)),
      demodulatorControl_(session, constParameters_, parameters_),
      settlingControl_(parameters_) {
  // Connected while the engine's nodes_ member is being built, before the engine connects its own
  // observers in the same group, so the estimate is updated before the engine handles the end of a
  // sweep.
  remainingTimeConnection_ =
      parameters_.connectGridPointIndex([this](uint64_t index) { onGridPoint(index); });

  using M = TrqSweeperNodes;
  const auto restart = [this] { commonEnding(); };
  // The grid is rebuilt before the engine is told, so the restarted sweep finds the new points.
  const auto grid = [this] {
    updateGrid();
    commonEnding();
  };
  // The inner function keeps its own copy of the name because it runs long after this constructor
  // has returned. Such a parameter logs a warning and restarts nothing.
  const auto unsupported = [this](SweepParam at) {
    const std::string name = sweepParamName(at);
    return [this, name] { warnUnsupported(name); };
  };

  ConstTrqSweeperParameters& c = constParameters_;
  // Hooks such as onChangeDevice read the bound variable, so they rely on the new value being
  // stored before they run. The endless flag and the history length have no hook: a change
  // restarts nothing, and the engine picks up the first at the end of a sweep, the second at a
  // restart or a read.
  makeModuleParams(
      factory,
      {
          sweepText(sweepParamDevice).bind(c.device).hook(this, &M::onChangeDevice).into(deviceParam_),
          sweepText(sweepParamGridNode).bind(gridNode_).hook(this, &M::onChangeGridNode).into(gridNodeParam_),
          sweepReal(sweepParamStart).hook(grid).into(startParam_),
          sweepReal(sweepParamStop).hook(grid).into(stopParam_),
          sweepInteger(sweepParamLoopCount).bind(loopCount_).hook(restart),
          sweepInteger(sweepParamEndless).bind(endless_),
          sweepInteger(sweepParamSampleCount).hook(grid).into(sampleCountParam_),
          sweepReal(sweepParamSettlingTime)
              .hook([this] {
                settlingControl_.setMinimumSettlingTime(settlingTimeParam_->value());
                commonEnding();
              })
              .into(settlingTimeParam_),
          sweepReal(sweepParamSettlingTc).hook(this, &M::onChangeSettlingTc).into(settlingTcParam_),
          sweepReal(sweepParamSettlingInaccuracy)
              .hook(this, &M::onChangeSettlingInaccuracy)
              .into(settlingInaccuracyParam_),
          sweepInteger(sweepParamBandwidthControl)
              .hook(this, &M::onChangeBandwidthControl)
              .into(bandwidthControlParam_),
          sweepInteger(sweepParamXMapping).hook(grid).into(xMappingParam_),
          sweepInteger(sweepParamPhaseUnwrap)
              .hook([this] {
                constParameters_.phaseUnwrap = phaseUnwrapParam_->value() != 0;
                commonEnding();
              })
              .into(phaseUnwrapParam_),
          sweepInteger(sweepParamScan)
              .hook([this] {
                // Stored first, because updateGrid takes the scan order from this field and not
                // from the parameter.
                constParameters_.scanMode = scanParam_->value();
                updateGrid();
                commonEnding();
              })
              .into(scanParam_),
          sweepInteger(sweepParamOrder).hook(this, &M::onChangeOrder).into(orderParam_),
          sweepReal(sweepParamBandwidth).hook(this, &M::onChangeBandwidth).into(bandwidthParam_),
          sweepReal(sweepParamMaxBandwidth)
              .hook([this] {
                // The control reports whether the setting calls for a restart; otherwise the
                // running sweep goes on undisturbed. The overlap, suppression, order and bandwidth
                // settings follow the same rule.
                if (demodulatorControl_.setMaxBandwidth(maxBandwidthParam_->value())) commonEnding();
              })
              .into(maxBandwidthParam_),
          sweepInteger(sweepParamBandwidthOverlap)
              .hook([this] {
                if (demodulatorControl_.setBandwidthOverlap(bandwidthOverlapParam_->value() != 0))
                  commonEnding();
              })
              .into(bandwidthOverlapParam_),
          sweepReal(sweepParamOmegaSuppression)
              .hook([this] {
                if (demodulatorControl_.setOmegaSuppression(omegaSuppressionParam_->value())) commonEnding();
              })
              .into(omegaSuppressionParam_),
          sweepReal(sweepParamAveragingTc).bind(c.averagingTcFactor).hook(restart),
          sweepInteger(sweepParamAveragingSample).bind(c.averagingSamples).hook(restart),
          sweepReal(sweepParamAveragingTime).bind(c.averagingTime).hook(restart),
          sweepInteger(sweepParamSincFilter).hook(unsupported(sweepParamSincFilter)),
          sweepInteger(sweepParamClearHistory).hook(restart).into(clearHistoryParam_),
          sweepInteger(sweepParamHistoryLength).bind(historyLength_),
          sweepReal(sweepParamRemainingTime).into(remainingTimeParam_),
          sweepInteger(sweepParamAwgControl).hook(unsupported(sweepParamAwgControl)),
          sweepInteger(sweepParamFilterMode).hook(unsupported(sweepParamFilterMode)),
      });

  // The default grid, without a restart: the engine starts with one pending.
  updateGrid();
}

bool TrqSweeperNodes::takeClearHistory() {
  // Tested first because the engine asks at each step, and writing the 0 runs the restart hook.
  if (clearHistoryParam_->value() == 0) return false;
  clearHistoryParam_->setInt(0);
  return true;
}

// The estimate belongs to the sweep that is being given up, so it is withdrawn until index 0 of
// the next sweep sets a new one.
void TrqSweeperNodes::commonEnding() {
  remainingTimeParam_->setDouble(kNaN);
  onChanged_();
}

void TrqSweeperNodes::warnUnsupported(const std::string& name) const {
  OX_LOG(Severity::warning) << "Ignored node setting in the " << moduleName_ << ": " << name
                            << ", the node is not supported for this device";
}

// ---- device and grid ----------------------------------------------------

void TrqSweeperNodes::onChangeDevice() {
  // A failure leaves no half-selected device: name, timebase and type are all reset before the
  // exception goes on to the caller. With the name empty, the engine idles instead of starting the
  // strategy.
  try {
    tryOnChangeDevice();
  } catch (...) {
    constParameters_.device.clear();
    deviceParam_->set(std::string(), true);
    constParameters_.timebase = kNaN;
    constParameters_.deviceType = DeviceType();
    throw;
  }
}

void TrqSweeperNodes::tryOnChangeDevice() {
  const std::vector<std::string> devices = splitDevices(constParameters_.device);
  if (devices.size() > 1) OX_THROW(OXAPIException("The " + moduleName_ + " only supports a single device."));
  const std::vector<DeviceType> types = deviceTypesOf(devices, session_);
  // The type is checked before the timebase is read, so an unsupported device fails with this
  // message.
  for (const DeviceType& type : types) {
    if (type.typeCode() != deviceTypeTrqLi && type.typeCode() != deviceTypeWnbLi) {
      OX_THROW(OXAPIException("The " + moduleName_ + " does not support the device type: " + type.toString() +
                              "."));
    }
  }
  // The device name carries no slash of its own: dev1000 gives
  // /dev1000/system/properties/timebase.
  constParameters_.timebase =
      session_.getTimeBase("/" + constParameters_.device + "/system/properties/timebase");
  constParameters_.deviceType = types.front();
  commonEnding();
}

// Brings the spellings of a node to one path relative to the device. For example,
// /DEV1000/multiband/sigins0/oscs1 first becomes /DEV1000/multiband/sigins/0/oscs/1, then selects
// dev1000 and leaves multiband/sigins/0/oscs/1. A path such as /ox/a becomes a. The work is done
// on a local copy, and gridNode_ changes only once the device has been accepted.
void TrqSweeperNodes::onChangeGridNode() {
  std::string node = gridNode_;
  boost::smatch match;
  if (boost::regex_match(node, match, compactMultibandPattern())) {
    node = match.str(1) + "/multiband/sigins/" + match.str(2) + "/oscs/" + match.str(3);
  }
  if (boost::regex_match(node, match, leadingDevicePattern())) {
    // The device's own change runs first when it names another device.
    deviceParam_->set(toLowerCopy(match.str(1)));
    node = match.str(2);
  } else if (node.rfind("/ox/", 0) == 0) {
    node = node.substr(3);
  }
  // The path is empty here when the input named only a device, hence the test before front().
  if (!node.empty() && node.front() == '/') node.erase(0, 1);
  gridNode_ = node;
  gridNodeParam_->set(node, true);
  // The points stay the same; only the writes made for each of them depend on the node.
  constParameters_.gridPointSettings =
      makeGridPointSettings(constParameters_.gridPoints, gridNode_, multibandFrequencyBands());
  commonEnding();
}

// Rebuilds the points and their settings without asking for a restart, which is left to the
// caller. If an end is not positive, or is NaN, the mapping falls back to linear, silently because
// its own hook leads back here. It stays linear until it is set again, even if both ends become
// positive later.
void TrqSweeperNodes::updateGrid() {
  const double start = startParam_->value();
  const double stop = stopParam_->value();
  // A logarithmic grid needs positive ends.
  if (!(start > 0) || !(stop > 0)) xMappingParam_->setSilently(0);
  std::vector<double> points = orderedGridPoints(
      rawGridPoints(static_cast<uint64_t>(sampleCountParam_->value()), start, stop, xMappingParam_->value()),
      constParameters_.scanMode);
  // The settings are made before the points are moved away. Both fields are assigned at the end,
  // so a bad count, mapping or scan mode throws with the previous grid still in place.
  constParameters_.gridPointSettings = makeGridPointSettings(points, gridNode_, multibandFrequencyBands());
  constParameters_.gridPoints = std::move(points);
}

// Looks at the two ends, not at the points; NaN counts as not positive.
bool TrqSweeperNodes::gridIsPositive() const { return startParam_->value() > 0 && stopParam_->value() > 0; }

// ---- settling and filters -------------------------------------------------

void TrqSweeperNodes::onChangeSettlingTc() {
  // The settling parameters in time constants and as inaccuracy describe one setting. The partner
  // is written silently, otherwise the two hooks would keep calling each other.
  const double inaccuracy = settlingTcToInaccuracy(settlingTcParam_->value());
  settlingInaccuracyParam_->setSilently(inaccuracy);
  settlingControl_.setInaccuracy(inaccuracy);
  commonEnding();
}

void TrqSweeperNodes::onChangeSettlingInaccuracy() {
  const double inaccuracy = settlingInaccuracyParam_->value();
  const int64_t order = orderParam_->value();
  // The conversion needs a filter order. With order 0 the time constant count keeps its old value,
  // while the inaccuracy still reaches the control.
  if (order != 0) {
    settlingTcParam_->setSilently(
        DemodulatorFilter(static_cast<uint64_t>(order)).settlingTimeInTc(inaccuracy));
  }
  settlingControl_.setInaccuracy(inaccuracy);
  commonEnding();
}

// The inaccuracy is what stays fixed when the order changes; the settling time in time constants
// is worked out again from it. The settling control needs no call, since it was given the
// inaccuracy.
void TrqSweeperNodes::onChangeOrder() {
  const int64_t order = orderParam_->value();
  if (order != 0) {
    settlingTcParam_->setSilently(
        DemodulatorFilter(static_cast<uint64_t>(order)).settlingTimeInTc(settlingInaccuracyParam_->value()));
  }
  if (demodulatorControl_.setOrder(order)) commonEnding();
}

// A bandwidth that is not positive never reaches a mode that applies it: as
// the general engine does, a positive grid switches to the automatic mode,
// any other grid takes 10 Hz, each with its warning and written back.
void TrqSweeperNodes::onChangeBandwidth() {
  const double bandwidth = bandwidthParam_->value();
  // The negated test also catches NaN. Take manual mode and a bandwidth of 0: a grid from 1000 to
  // 2000 switches to mode 2, a grid from -1000 to 2000 gets 10 Hz and keeps its mode. Both writes
  // run the hook of the parameter they change, and that nested call asks for the restart, so this
  // one just returns.
  if (!(bandwidth > 0) && constParameters_.bandwidthControl != 2) {
    if (gridIsPositive()) {
      OX_LOG(Severity::warning)
          << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
             "Set the bandwidth to a positive value to avoid this message.";
      bandwidthControlParam_->setInt(2);
      demodulatorControl_.setBandwidth(bandwidth);
    } else {
      OX_LOG(Severity::warning)
          << "When using negative frequencies a bandwidth setting smaller or equal to zero "
             "is not supported. Will force a minimal bandwidth of 10Hz. Set the bandwidth "
             "to a positive value to avoid this message.";
      bandwidthParam_->setDouble(kMinimalBandwidth);
    }
    return;
  }
  if (demodulatorControl_.setBandwidth(bandwidth)) commonEnding();
}

// Makes sure that a mode other than 2 reaches the control only with a positive bandwidth. The
// field already holds the new mode when the cases are told apart, so appliedBandwidthControl_
// supplies the one in force before. Going from mode 2 to 1 with bandwidth 0 and a positive grid
// sets 10 Hz and then applies mode 1.
void TrqSweeperNodes::onChangeBandwidthControl() {
  const int64_t mode = bandwidthControlParam_->value();
  constParameters_.bandwidthControl = mode;
  const int64_t previous = appliedBandwidthControl_;
  if (mode != 2 && !(bandwidthParam_->value() > 0)) {
    if (!gridIsPositive()) {
      OX_LOG(Severity::warning)
          << "When using negative frequencies a bandwidth setting smaller or equal to zero "
             "is not supported. Will force a minimal bandwidth of 10Hz. Set the bandwidth "
             "to a positive value to avoid this message.";
      bandwidthParam_->setDouble(kMinimalBandwidth);
    } else if (previous == 2) {
      // Leaving the automatic mode: the bandwidth it ignored becomes 10 Hz.
      bandwidthParam_->setDouble(kMinimalBandwidth);
    } else {
      OX_LOG(Severity::warning)
          << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
             "Set the bandwidth to a positive value to avoid this message.";
      // The nested call applies mode 2 and asks for the restart. Going on after it would put the
      // rejected mode back.
      bandwidthControlParam_->setInt(2);
      return;
    }
  }
  demodulatorControl_.setMode(static_cast<uint64_t>(mode));
  appliedBandwidthControl_ = mode;
  commonEnding();
}

// ---- remaining time and subscriptions -------------------------------------

void TrqSweeperNodes::onGridPoint(uint64_t index) {
  // A steady clock, so that changes to the system time do not distort the estimate.
  const auto now = std::chrono::steady_clock::now();
  const double points = static_cast<double>(constParameters_.gridPoints.size());
  if (index == 0) {
    sweepStartTime_ = now;
    double timeConstant = 0;
    for (const auto& entry : parameters_.demodulatorProperties()) {
      timeConstant = std::max(timeConstant, entry.second.timeConstant);
    }
    // Nothing has been measured at index 0, so the time is computed from the slowest filter. With
    // 100 points, a time constant of 0.01 s, a factor of 5, an averaging time of 0.001 s and 0.1 s
    // of settling, a point takes 0.05 + 0.1 s and the sweep 15 s. An unset settling time is NaN
    // and makes the total NaN too.
    const double perPoint =
        std::max(timeConstant * constParameters_.averagingTcFactor, constParameters_.averagingTime) +
        parameters_.settlingTime();
    const double total = points * perPoint;
    remainingTimeParam_->setDouble(total == 0 ? kNaN : total);
    return;
  }
  const double elapsed =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - sweepStartTime_).count()) /
      1e9;
  // Later points use the mean time per point so far: 25 of 100 points in 5 s leave 75 * 5 / 25 =
  // 15 s. Index 0 has returned above, so the divisor is never 0, and the last index gives 0.
  remainingTimeParam_->setDouble((points - static_cast<double>(index)) * elapsed /
                                 static_cast<double>(index));
}

// Subscribing also selects the device of the path. This happens before the demodulator is
// registered. A path without a demodulator index is only kept in the set.
void TrqSweeperNodes::onSubscribe(const NodePath& path) {
  constParameters_.subscribedPaths.insert(path);
  const DeviceSerial serial = DeviceSerial::fromPath(path.str());
  deviceParam_->set(serial.toLower());
  if (const auto index = demodulatorIndexOf(path))
    demodulatorControl_.onSubscribe(serial, DemodulatorIndex(*index));
}

// The device stays selected, even when its last path goes.
void TrqSweeperNodes::onUnsubscribe(const NodePath& path) {
  constParameters_.subscribedPaths.erase(path);
  if (const auto index = demodulatorIndexOf(path)) {
    demodulatorControl_.onUnsubscribe(DeviceSerial::fromPath(path.str()), DemodulatorIndex(*index));
  }
}

void TrqSweeperNodes::clearSubscriptions() {
  constParameters_.subscribedPaths.clear();
  demodulatorControl_.clear();
}

}  // namespace orvex::detail
