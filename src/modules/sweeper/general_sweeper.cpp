/*
 * Keeps the settings of a sweep consistent with its devices and turns polled events into results
 * for each grid point. Parameter hooks correct start, stop, mapping and bandwidth against limits
 * that deviceListChange gathers, write the corrections back to the parameters and restart an
 * unfinished sweep where needed. onSubscribe and onUnsubscribe maintain the device records, which
 * findFrequencyChange consults to tell when a new grid value has arrived and the point may
 * collect. updateStatsList makes the accumulator of a path and storePointResult files its finished
 * point. While the module thread runs, it alone touches the results, so readers go through a
 * hand-over.
 */
#include "modules/sweeper/general_sweeper.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/last_event_value.hpp"
#include "modules/common/module_value_ref.hpp"
#include "modules/sweeper/device_utils.hpp"
#include "modules/sweeper/general_sweeper_helpers.hpp"
#include "modules/sweeper/sweeper_params.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/process/fork_locks.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text_utils.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <locale>
#include <map>
#include <mutex>
#include <optional>

namespace orvex::detail {

using logging::Severity;

namespace {

// 2 to the power of 48, the number of steps by which deviceListChange divides a clock rate to get
// a frequency resolution.
constexpr double kTwoPow48 = 281474976710656.0;
// Without negative frequencies the lowest start or stop a correction sets.
constexpr double kLowestFrequency = 10;
// The gap that checkStartStopOrder puts between start and stop when they meet or cross.
constexpr double kOrderStep = 0.01;
constexpr const char* kOutdatedServer =
    " This warning is most likely triggered due an outdated Kelvane Data Server version.";

const boost::regex& pattern(const char* text) { return sweeperPattern(text); }

// In these three patterns group 1 is the path up to the channel and group 2 the channel index.
// sampleIndex needs both groups, so a pattern added for it must keep that numbering.
const boost::regex& boxcarSamplePattern() { return pattern("(\\/dev[0-9]+\\/boxcars\\/([0-9]+)\\/)sample$"); }
const boost::regex& impSamplePattern() { return pattern("(\\/dev[0-9]+\\/imps\\/([0-9]+)\\/)sample$"); }
const boost::regex& demodSamplePattern() { return pattern("(\\/dev[0-9]+\\/demods\\/([0-9]+)\\/)sample$"); }

bool equalsIgnoreCase(const std::string& a, const std::string& b) { return boost::iequals(a, b); }

// The channel index of a sample path of the pattern, when it is one.
std::optional<uint64_t> sampleIndex(const std::string& path, const boost::regex& expression) {
  boost::smatch match;
  if (!boost::regex_match(path, match, expression) || !match[1].matched || !match[2].matched) return {};
  uint64_t index = 0;
  // The pattern takes any number of digits, so an index can be too large for 64 bits; that raises
  // an error rather than passing as "not a sample path".
  if (!tryLexicalCastUInt64(match.str(2), index)) {
    OX_THROW(OXAPIException("The channel index of " + path + " does not fit 64 bits."));
  }
  return index;
}

template <class V>
void growTo(std::vector<V>& records, uint64_t index) {
  // Grows only: index 3 on an empty vector makes four records, the first three with default
  // values. A resize may move the records, so references into the vector do not survive this call.
  if (records.size() <= index) records.resize(index + 1);
}

template <class T>
T readAt(const OXEvent& event, std::size_t offset) {
  return readEventValue<T>(event, offset);
}

// The first sample of a demodulator or impedance event at the target
// frequency, when its last one is.
std::optional<uint64_t> firstSampleAt(const OXEvent& event, std::size_t sampleSize, double target,
                                      double tolerance) {
  constexpr std::size_t kFrequencyOffset = 24;
  // Needs at least one sample, as count - 1 would wrap around at 0; findFrequencyChange returns
  // before that.
  const std::size_t last = (event.count - 1) * sampleSize;
  // The last sample decides whether the frequency has arrived and stayed. For a target of 1000 and
  // a tolerance of 0.1, frequencies 900, 1000, 1000 give the time stamp of the second sample,
  // while 900, 1000, 900 give nothing. The negated test also turns a NaN away.
  if (!(std::abs(target - readAt<double>(event, last + kFrequencyOffset)) < tolerance)) return {};
  for (std::size_t i = 0; i < event.count; ++i) {
    const std::size_t at = i * sampleSize;
    if (std::abs(target - readAt<double>(event, at + kFrequencyOffset)) < tolerance) {
      return readAt<uint64_t>(event, at);
    }
  }
  return {};
}

// Never destroyed: a sweep's thread may still look up a pattern while the
// process exits.
std::map<std::string, boost::regex>& patternCache() {
  static auto* cache = new std::map<std::string, boost::regex>;
  return *cache;
}
std::mutex& patternMutex() {
  static std::mutex& mutex = process::makeForkSafeMutex(process::ForkLockOrder::sweeperPatterns);
  return mutex;
}
// Registered at load, before any thread of the library runs.
[[maybe_unused]] const std::mutex& patternMutexAtLoad = patternMutex();
}  // namespace

// Compiles each pattern once, without regard to letter case, and keeps it by its text, so equal
// texts share one entry. The lock covers the lookup and the insertion because several threads may
// ask at once.
const boost::regex& sweeperPattern(const char* text) {
  std::map<std::string, boost::regex>& cache = patternCache();
  std::lock_guard<std::mutex> lock(patternMutex());
  auto found = cache.find(text);
  if (found == cache.end())
    found = cache.emplace(text, utils::makeRegex(text, boost::regex::perl | boost::regex::icase)).first;
  // The reference stays valid after the lock is gone: a std::map does not move its entries on
  // insertion, and nothing is erased from the cache.
  return found->second;
}

// A path may fill its field to the end without a terminating zero, so the length is bounded by the
// field size.
std::string eventPath(const OXEvent& event) {
  return std::string(reinterpret_cast<const char*>(event.path),
                     strnlen(reinterpret_cast<const char*>(event.path), OX_EVENT_PATH_SIZE));
}

std::string lowerCaseEventPath(const OXEvent& event) {
  std::string path = eventPath(event);
  // The facet is looked up once a path: std::tolower(c, locale) looks it up
  // again for every character, which cost more than the rest of the way of
  // a sample through the sweep.
  const std::locale locale;
  std::use_facet<std::ctype<char>>(locale).tolower(path.data(), path.data() + path.size());
  return path;
}

// Fills $device$ and the named indices into the pattern: "/$device$/demods/$demod$/order" with
// serial "dev1000" and {"demod", 2} gives "/dev1000/demods/2/order".
NodePath devicePath(const std::string& serial, const std::string& pattern,
                    std::initializer_list<std::pair<const char*, uint64_t>> indices) {
  PathPlaceholders placeholders("device", serial);
  for (const auto& [name, index] : indices) placeholders.set(name, std::to_string(index));
  return NodePath(expandPlaceholders(placeholders, pattern));
}

void throwStructValueMissing() {
  OX_THROW(OXAPIException("OXEvent struct does not contain selected element."));
}

GeneralSweeper::GeneralSweeper(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler,
                               ClientSession& session, const std::string& baseDirectory,
                               const std::string& extraSetting)
    : BasicCoreModule(name, std::move(handler), session, baseDirectory, extraSetting),
      pollEvent_(std::make_unique<OXEvent>()),
      results_(*chunkNames_, &memoryShare()) {
  using M = GeneralSweeper;
  // The hook for parameters whose change needs no further correction: the sweep just starts over.
  // A parameter that has no hook, such as the history length, can change without disturbing a
  // running sweep.
  const auto reset = [this] { resetIfNotFinished(); };
  // A bound member already holds the new value when its hook runs. Mapping, order, bandwidth and
  // bandwidth control are left unbound on purpose: their hooks compare the old member with the
  // parameter's new value and then copy it themselves. Binding them would make old and new equal
  // and lose the reset.
  makeModuleParams(
      paramFactory(),
      {
          sweepText(sweepParamDevice).bind(device_).hook(this, &M::onChangeDevice).into(deviceParam_),
          sweepText(sweepParamGridNode).bind(gridNode_).hook(this, &M::onChangeGridNode).into(gridNodeParam_),
          sweepReal(sweepParamStart).bind(start_).hook(this, &M::onChangeStart).into(startParam_),
          sweepReal(sweepParamStop).bind(stop_).hook(this, &M::onChangeStop).into(stopParam_),
          sweepInteger(sweepParamLoopCount).bind(loopCount_).hook(reset),
          sweepInteger(sweepParamEndless).bind(endless_),
          sweepInteger(sweepParamSampleCount).bind(sampleCount_).hook(reset),
          sweepReal(sweepParamSettlingTime).bind(settlingTime_).hook(reset),
          sweepReal(sweepParamSettlingTc)
              .bind(settlingTc_)
              .hook(this, &M::onChangeSettlingTc)
              .into(settlingTcParam_),
          sweepReal(sweepParamSettlingInaccuracy)
              .bind(settlingInaccuracy_)
              .hook(this, &M::onChangeSettlingInaccuracy)
              .into(settlingInaccuracyParam_),
          sweepInteger(sweepParamXMapping).hook(this, &M::onChangeXMapping).into(xMappingParam_),
          sweepInteger(sweepParamPhaseUnwrap).bind(phaseUnwrap_).hook(reset),
          sweepInteger(sweepParamScan).bind(scan_).hook(reset),
          sweepInteger(sweepParamOrder).hook(this, &M::onChangeOrder).into(orderParam_),
          sweepReal(sweepParamBandwidth).hook(this, &M::onChangeBandwidth).into(bandwidthParam_),
          sweepReal(sweepParamMaxBandwidth).bind(maxBandwidth_).hook(reset).into(maxBandwidthParam_),
          sweepInteger(sweepParamBandwidthOverlap).bind(bandwidthOverlap_).hook(reset),
          sweepReal(sweepParamOmegaSuppression)
              .bind(omegaSuppression_)
              .hook(reset)
              .into(omegaSuppressionParam_),
          sweepReal(sweepParamAveragingTc).bind(averagingTc_).hook(reset),
          sweepInteger(sweepParamAveragingSample).bind(averagingSamples_).hook(reset),
          sweepReal(sweepParamAveragingTime).bind(averagingTime_).hook(reset),
          sweepInteger(sweepParamBandwidthControl)
              .hook(this, &M::onChangeBandwidth)
              .into(bandwidthControlParam_),
          sweepInteger(sweepParamSincFilter).bind(sincFilter_).hook(reset),
          sweepInteger(sweepParamClearHistory).bind(clearHistory_).hook(reset).into(clearHistoryParam_),
          sweepInteger(sweepParamHistoryLength).bind(historyLength_),
          sweepReal(sweepParamRemainingTime).into(remainingTimeParam_),
          sweepInteger(sweepParamAwgControl).bind(awgControl_).hook(reset).into(awgControlParam_),
          sweepInteger(sweepParamFilterMode).bind(filterMode_),
      });

  makeModuleSave(kSweeperFileName, kSweeperSaveLabel);
}

GeneralSweeper::~GeneralSweeper() = default;

// The families a device list may hold; deviceListChange refuses a list as soon as one of its
// devices belongs to another.
bool GeneralSweeper::supportsFamily(DeviceFamily family) {
  return family == familyKt2 || family == familyVrx || family == familyNp || family == familyPxawg ||
         family == familyHwmock;
}

uint64_t GeneralSweeper::countChildNodes(ClientSession& session, const std::string& device,
                                         const std::string& branch) {
  const std::string path =
      expandPlaceholders(PathPlaceholders("device", device), "/$device$/" + branch + "/");
  const auto names = session.listNodes(NodePaths(path), 0);
  // Empty names in the listing are not nodes and are left out of the count.
  return static_cast<uint64_t>(
      std::count_if(names.begin(), names.end(), [](const std::string& name) { return !name.empty(); }));
}

void GeneralSweeper::onStart() {
  setPriority(2);
  moduleSave()->attachSaveThread(*this);
}

// ---- parameter reactions ----------------------------------------------

void GeneralSweeper::onChangeDevice() {
  // Records are rebuilt from nothing, because deviceListChange only adds those that are missing
  // and would keep the subscription flags of devices no longer listed. An empty list leaves the
  // records as they are and only resets the sweep.
  if (!device_.empty()) {
    deviceRecords_.clear();
    deviceListChange();
  }
  resetIfNotFinished();
}

// Splits the given path into a device and a device-relative node, checks both, and only then takes
// them over. The whole text is remembered for the parameter and the relative part for the sweep,
// so that a later refusal can restore each of them.
void GeneralSweeper::onChangeGridNode() {
  const std::string value = gridNodeParam_->value();
  const std::string deviceId = extractDeviceId(value);
  const std::string relative = stripDevicePrefix(value);
  // A refused path changes nothing: neither the device list nor the grid
  // node the sweep uses, and the parameter shows the path still in use.
  if (!boost::regex_match(relative, pattern("^[a-z0-9\\/]+$")) ||
      (!deviceId.empty() && !deviceExists(deviceId))) {
    gridNodeParam_->set(acceptedGridNodeText_, true);
    gridNode_ = acceptedGridNode_;
    OX_THROW(ApiNotFoundException(value));
  }
  acceptedGridNodeText_ = value;
  // A device named in the path becomes the device list; a path without one keeps the list in use.
  if (!deviceId.empty()) deviceParam_->set(deviceId);
  gridNode_ = relative;
  acceptedGridNode_ = relative;
  // Decides whether start and stop are held to the devices' frequency range. The match covers the
  // whole relative path with a one-digit index, so other grid nodes are swept without that range.
  gridIsOscFrequency_ = boost::regex_match(gridNode_, pattern("oscs/[0-9]/freq"));
  boost::smatch match;
  gridIsAwgTrigger_ = boost::regex_match(gridNode_, match, pattern("^awgs/[0-9]/sweep/awgtrigs/([0-3])$"));
  if (gridIsAwgTrigger_) {
    // An AWG trigger grid turns AWG control on, in both the member and the parameter. Choosing
    // another grid later does not turn it off again.
    if (!awgControl_) {
      awgControl_ = true;
      awgControlParam_->setInt(1);
    }
    // The trigger digit picks the bit, counted from bit 10: trigger 0 gives 1024 and trigger 3
    // gives 8192. Other grids fall back to 1024, the same mask as trigger 0.
    awgTriggerMask_ = 1u << (static_cast<unsigned>(match.str(1)[0] - '0') + 10);
    fastMode_ = false;
  } else {
    awgTriggerMask_ = 1024;
  }
  resetIfNotFinished();
}

// Settling time in time constants and settling inaccuracy are two views of one setting; each hook
// derives the other value and shows it in its parameter.
void GeneralSweeper::onChangeSettlingTc() {
  settlingInaccuracy_ = settlingTcToInaccuracy(settlingTc_);
  settlingInaccuracyParam_->setDouble(settlingInaccuracy_);
  resetIfNotFinished();
}

void GeneralSweeper::onChangeSettlingInaccuracy() {
  // Without an order there is no filter to compute with, so the settling time stays until
  // onChangeOrder derives it.
  if (order_ == 0) return;
  settlingTc_ = DemodulatorFilter(order_).settlingTimeInTc(settlingInaccuracy_);
  settlingTcParam_->setDouble(settlingTc_);
}

// The order links bandwidth, time constant and settling time, so a new order has to pick which of
// them stay fixed: the time constant and the inaccuracy do, and bandwidth and settling time are
// recomputed from them.
void GeneralSweeper::onChangeOrder() {
  const uint64_t oldOrder = order_;
  order_ = static_cast<uint64_t>(orderParam_->value());
  // Only fixed bandwidth mode, and only with a known order before and after. The old order turns
  // the bandwidth into a time constant and the new order turns it back, so the two filters must
  // not be swapped.
  if (oldOrder != 0 && order_ != 0 && oldOrder != order_ && bandwidthControl_ == 1) {
    const double timeConstant = DemodulatorFilter(oldOrder).nepBandwidthToTc(bandwidth_);
    bandwidth_ = DemodulatorFilter(order_).tcToNepBandwidth(timeConstant);
    bandwidthParam_->setDouble(bandwidth_);
  }
  if (oldOrder == order_) return;
  if (order_ != 0) {
    settlingTc_ = DemodulatorFilter(order_).settlingTimeInTc(settlingInaccuracy_);
    settlingTcParam_->setDouble(settlingTc_);
  }
  resetIfNotFinished();
}

// Asking for the type serves as the test. An OXException counts as "no" whatever its cause, so a
// query that fails for another reason also makes the device look absent.
bool GeneralSweeper::deviceExists(const std::string& serial) {
  try {
    queryDeviceType(session(), serial);
    return true;
  } catch (const OXException&) {
    return false;
  }
}

double GeneralSweeper::lowestPositiveFrequency() const {
  // A minimum above 10 Hz is the device's own: 10 Hz would be outside its
  // range, where a fast sweep waits for a frequency that never comes.
  return std::max(kLowestFrequency, minFrequency_);
}

// Brings an oscillator frequency into the common range of the devices and writes it to the member
// and the parameter together, so that the two agree. A value in range causes neither a write nor a
// warning.
void GeneralSweeper::clampToFrequencyRange(double& value, ModuleParamDouble& param, bool signedLowerTest,
                                           const char* tooLow, const char* tooHigh) {
  if (!gridIsOscFrequency_) return;
  std::optional<double> corrected;
  const char* message = nullptr;
  if (negativeFrequencies_) {
    // With negative frequencies the range applies to the magnitude, and the sign is kept: for a
    // range of 1 to 100, -200 becomes -100 and -0.5 becomes -1.
    if (minFrequency_ > std::abs(value)) {
      corrected = std::copysign(minFrequency_, value);
      message = tooLow;
    } else if (std::abs(value) > maxFrequency_) {
      corrected = std::copysign(maxFrequency_, value);
      message = tooHigh;
    }
  } else if (minFrequency_ > (signedLowerTest ? value : std::abs(value))) {
    // The corrected value is at least 10 even if the minimum is lower. With a minimum of 0, a
    // start of -5 becomes 10, while a start of 5 is within the range and stays 5.
    corrected = lowestPositiveFrequency();
    message = tooLow;
  } else if (value > maxFrequency_) {
    corrected = maxFrequency_;
    message = tooHigh;
  }
  if (!corrected) return;
  value = *corrected;
  param.setDouble(value);
  OX_LOG(Severity::warning) << message;
}

void GeneralSweeper::onChangeStart() {
  clampToFrequencyRange(start_, *startParam_, true,
                        "Sweep start value smaller than minimal possible frequency. Will adjust start value.",
                        "Sweep start value larger than maximal possible frequency. Will adjust start value.");
  // Runs after the range correction, so the order is judged on the corrected start. The sign rules
  // follow because they depend on where the grid finally lies, and the reset comes last, when all
  // settings agree.
  checkStartStopOrder(true);
  applyGridSignRules();
  resetIfNotFinished();
}

void GeneralSweeper::onChangeStop() {
  // Unlike start, the lower bound tests the magnitude of stop.
  clampToFrequencyRange(stop_, *stopParam_, false,
                        "Sweep stop value smaller than minimal possible frequency. Will adjust stop value.",
                        "Sweep stop value larger than maximal possible frequency. Will adjust stop value.");
  checkStartStopOrder(false);
  applyGridSignRules();
  resetIfNotFinished();
}

// Settings that a grid reaching zero or below cannot use are replaced: mapping 1 by the linear
// mapping 0, automatic bandwidth by a fixed one for oscillator grids, and a bandwidth of zero or
// less by 10 Hz. A positive grid is left alone.
void GeneralSweeper::applyGridSignRules() {
  if (!gridIsNonPositive()) return;
  if (xMapping_ == 1) switchToLinearMapping();
  if (gridIsOscFrequency_) disableAutoBandwidthForNegative();
  forceMinimalBandwidthForNegative();
}

void GeneralSweeper::switchToLinearMapping() {
  OX_LOG(Severity::warning)
      << "For negative grid values only linear sweeps are supported. Will switch to linear mode.";
  xMapping_ = 0;
  xMappingParam_->setInt(0);
}

// Ensures that start lies below stop by moving the value the user did not just set. A start of 100
// with a stop of 50 moves stop to 100.01; had stop been changed to 50 instead, start would move to
// 49.99.
void GeneralSweeper::checkStartStopOrder(bool startChanged) {
  if (!(start_ >= stop_)) return;
  if (startChanged) {
    stop_ = start_ + kOrderStep;
    // At the upper end there is no room above start, so the pair is placed against the limit: with
    // a maximum of 1000 and a start of 1000, stop becomes 1000 and start 999.99.
    if (gridIsOscFrequency_ && stop_ > maxFrequency_) {
      stop_ = maxFrequency_;
      start_ = maxFrequency_ - kOrderStep;
      startParam_->setDouble(start_);
    }
    stopParam_->setDouble(stop_);
    OX_LOG(Severity::warning)
        << "Sweep start value greater than or equal to stop value. Will adjust stop value.";
  } else {
    start_ = stop_ - kOrderStep;
    // The mirror case at the lower end: with a minimum of 10 and a stop of 10, start becomes 10
    // and stop 10.01.
    if (gridIsOscFrequency_ && minFrequency_ > start_) {
      start_ = minFrequency_;
      stop_ = minFrequency_ + kOrderStep;
      stopParam_->setDouble(stop_);
    }
    startParam_->setDouble(start_);
    OX_LOG(Severity::warning)
        << "Sweep stop value less than or equal to start value. Will adjust start value.";
  }
}

void GeneralSweeper::disableAutoBandwidthForNegative() {
  if (bandwidthControl_ != 2) return;
  OX_LOG(Severity::warning) << "For negative or zero frequencies auto bandwidth mode is not supported. "
                               "Will switch to fixed bandwidth mode.";
  // Bandwidth control 1 is the fixed mode and 2 the automatic one; with 0 the sweep reports the
  // demodulators' own filter values, see applyManualFilterValues.
  bandwidthControl_ = 1;
  bandwidthControlParam_->setInt(1);
}

void GeneralSweeper::forceMinimalBandwidthForNegative() {
  if (!(bandwidth_ <= 0)) return;
  OX_LOG(Severity::warning)
      << "When using negative frequencies a bandwidth setting smaller or equal to zero is "
         "not supported. Will force a minimal bandwidth of 10Hz. Set the bandwidth to a "
         "positive value to avoid this message.";
  bandwidth_ = 10;
  bandwidthParam_->setDouble(10);
}

void GeneralSweeper::onChangeXMapping() {
  const int64_t oldMapping = xMapping_;
  const int64_t newMapping = xMappingParam_->value();
  xMapping_ = newMapping;
  if (newMapping == 1 && gridIsNonPositive()) switchToLinearMapping();
  // Compares with the mapping that was asked for, so a request for mapping 1 that was just turned
  // back to linear still resets the sweep.
  if (oldMapping != newMapping) resetIfNotFinished();
}

// Hook of both the bandwidth and its control mode, since each is judged with the other. The old
// values are kept before the members are overwritten, because the decisions below depend on what
// changed.
void GeneralSweeper::onChangeBandwidth() {
  const int64_t oldControl = bandwidthControl_;
  const int64_t newControl = bandwidthControlParam_->value();
  bandwidthControl_ = newControl;
  const double oldBandwidth = bandwidth_;
  bandwidth_ = bandwidthParam_->value();
  const bool changed = doubleValuesDiffer(oldBandwidth, bandwidth_);
  if (!gridIsNonPositive()) {
    // Leaving automatic mode with no usable bandwidth gets 10 Hz. Without this step the next test
    // would send the sweep straight back to automatic mode, and the user could not leave it.
    if (oldControl == 2 && newControl != 2 && bandwidth_ <= 0) {
      bandwidth_ = 10;
      bandwidthParam_->setDouble(10);
    }
    // Here the mode was not just switched from automatic, so a bandwidth of zero or less is read
    // as a wish for automatic mode: setting 0 while in fixed mode gives mode 2.
    if (bandwidth_ <= 0 && newControl != 2) {
      OX_LOG(Severity::warning)
          << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
             "Set the bandwidth to a positive value to avoid this message.";
      bandwidthControl_ = 2;
      bandwidthControlParam_->setInt(2);
    }
  } else {
    // This grid reaches zero or below, where automatic mode is not the way out of a missing
    // bandwidth; the mode is made fixed for oscillator grids and the bandwidth is forced to a
    // positive value.
    if (gridIsOscFrequency_) disableAutoBandwidthForNegative();
    forceMinimalBandwidthForNegative();
    if (xMapping_ == 1) switchToLinearMapping();
  }
  // A new bandwidth alone matters only in fixed mode, as the other modes do not take their filter
  // from it.
  if (oldControl != newControl || (newControl == 1 && changed)) resetIfNotFinished();
}

// ---- devices ----------------------------------------------------------

void GeneralSweeper::deviceListChange() {
  OX_LOG(Severity::debug) << "Device list change: " << device_;
  // Both the split and the type query can throw. They fill local variables first, so an ill-formed
  // list or an unreachable device leaves the current types in place.
  const std::vector<std::string> serials = splitDevices(device_);
  // Must be taken before deviceTypes_ is replaced, as the error message names the families before
  // and after.
  const DeviceFamilySet oldFamilies = deviceFamiliesOf(deviceTypes_);
  std::vector<DeviceType> types = deviceTypesOf(serials, session());
  deviceTypes_ = std::move(types);
  const DeviceFamilySet newFamilies = deviceFamiliesOf(deviceTypes_);
  for (const DeviceFamily family : newFamilies) {
    if (!supportsFamily(family)) throwUnsupportedFamiliesChange(oldFamilies, newFamilies);
  }
  for (const std::string& serial : serials) {
    // Devices already recorded keep their record and with it their subscription flags. Serials are
    // compared without regard to letter case, so another spelling does not add a second record.
    const bool known = std::any_of(deviceRecords_.begin(), deviceRecords_.end(),
                                   [&](const DeviceRecord& r) { return equalsIgnoreCase(r.serial, serial); });
    if (!known) deviceRecords_.emplace_back(serial);
  }
  // The starting value of a combination by "and"; it also stands if no device reports the
  // property.
  negativeFrequencies_ = true;
  // Each limit combines the devices that reported it: a device of an older
  // server that lacks one property must not make the devices before it
  // count for none of the others.
  bool haveMin = false;
  bool haveMax = false;
  bool haveNegative = false;
  bool haveTc = false;
  for (DeviceRecord& record : deviceRecords_) {
    const PathPlaceholders placeholders("device", record.serial);
    const auto path = [&](const char* relative) {
      return NodePath(expandPlaceholders(placeholders, relative));
    };
    record.timeBase = session().getTimeBase(expandPlaceholders(placeholders, "/$device$/"));
    // Smallest frequency step in Hz, from the time base in seconds: a time base of 1 ns gives 2e9
    // / 2^48, about 7.1e-6 Hz. findFrequencyChange uses it as the tolerance when it compares
    // frequencies.
    record.frequencyResolution = (2 / record.timeBase) / kTwoPow48;
    record.family = static_cast<int32_t>(queryDeviceType(session(), record.serial).family());
    if (record.family == static_cast<int32_t>(familyPxawg)) {
      // This family takes its step from the sample clock node instead of the time base.
      record.frequencyResolution =
          2 * session().getDouble(path("/$device$/raw/system/sampleclk")) / kTwoPow48;
    } else if (record.family == static_cast<int32_t>(familyKt2)) {
      record.isKt2 = true;
    }
    try {
      const double minFrequency = session().getDouble(path("/$device$/system/properties/minfreq"));
      // The limits become the range that all reporting devices share: the highest minimum and the
      // lowest maximum. Devices of 1 to 1000 Hz and 10 to 500 Hz sweep together from 10 to 500 Hz.
      // The first report replaces the value left by an earlier list rather than being combined
      // with it.
      minFrequency_ = haveMin ? std::max(minFrequency_, minFrequency) : minFrequency;
      haveMin = true;
      const double maxFrequency = session().getDouble(path("/$device$/system/properties/maxfreq"));
      maxFrequency_ = haveMax ? std::min(maxFrequency_, maxFrequency) : maxFrequency;
      haveMax = true;
      const bool negative = session().getInt(path("/$device$/system/properties/negativefreq")) != 0;
      // Negative frequencies are allowed only if each device that reported the property allows
      // them.
      negativeFrequencies_ = haveNegative ? (negativeFrequencies_ && negative) : negative;
      haveNegative = true;
      const double minTimeConstant = session().getDouble(path("/$device$/system/properties/mintimeconstant"));
      minTimeConstant_ = haveTc ? std::max(minTimeConstant_, minTimeConstant) : minTimeConstant;
      haveTc = true;
    } catch (const OXException& e) {
      // The first property that cannot be read ends the reading for this device; those read before
      // it have already been combined, and the loop goes on with the next device.
      OX_LOG(Severity::warning) << e.what() << kOutdatedServer;
    }
    OX_LOG(Severity::debug) << "Frequency resolution (" << record.serial
                            << "): " << record.frequencyResolution << "Hz";
  }
  if (stop_ > maxFrequency_) {
    stop_ = maxFrequency_;
    stopParam_->setDouble(stop_);
  }
  OX_LOG(Severity::debug) << "Max frequency: " << maxFrequency_
                          << "Hz, min timeconstant: " << minTimeConstant_ << "s";
}

// Finds the shortest time constant a demodulator accepts by writing one far too small and reading
// back what the device made of it, then puts a proper value back. The result is the largest
// minimum over the devices, so that all of them can use it, and 0 if there are none.
double GeneralSweeper::probeMinTimeConstant(uint64_t demod) {
  double result = 0;
  PathPlaceholders placeholders("demod", std::to_string(demod));
  for (const DeviceRecord& record : deviceRecords_) {
    placeholders.set("device", record.serial);
    const NodePath path(expandPlaceholders(placeholders, "/$device$/demods/$demod$/timeconstant"));
    // What to write back after the probe: the time constant of the set bandwidth when the order is
    // known, otherwise the node's present value, which must be read before the probe overwrites
    // it.
    const double restore =
        order_ != 0 ? DemodulatorFilter(order_).nepBandwidthToTc(bandwidth_) : session().getDouble(path);
    // Only a bandwidth that is no number makes no time constant; refused
    // before the probe's first write, so the demodulator keeps its own.
    if (!std::isfinite(restore)) checkFiniteForDevice(*bandwidthParam_, bandwidth_);
    const auto write = [&](double value) {
      // The read after the probe is useful only once the write has taken effect, so KT2 devices
      // get an echo after a plain set and the others a synchronous set.
      if (record.isKt2) {
        session().setDouble(path, value);
        session().echoDevice(record.serial);
      } else {
        session().syncSetDouble(path, value);
      }
    };
    write(1e-12);
    const double minimal = session().getDouble(path);
    write(restore);
    result = std::max(result, minimal);
  }
  return result;
}

// ---- subscriptions ----------------------------------------------------

std::pair<bool, std::shared_ptr<ModuleSigInfo>> GeneralSweeper::onSubscribe(const PathSignalPair& pair,
                                                                            bool internal) {
  // Subscriptions the sweeper makes for itself, such as the order node below, set no flags and add
  // no device.
  if (internal) return {true, nullptr};
  const std::string& path = pair.path;
  const std::string serial = extractDeviceId(path);
  const auto findRecord = [&]() -> DeviceRecord* {
    for (DeviceRecord& record : deviceRecords_) {
      if (equalsIgnoreCase(record.serial, serial)) return &record;
    }
    return nullptr;
  };
  DeviceRecord* record = findRecord();
  if (!record) {
    OX_LOG(Severity::warning) << "Tried to subscribe a node '" << path << "' of device '" << serial
                              << "' which is not found in the active device list. Will add it";
    // An empty list has nothing to split: the node's device is the list.
    std::vector<std::string> serials;
    // The node's device is appended to the present list, and the joined text goes back to the
    // parameter so that the user sees the device that was added.
    if (!device_.empty()) serials = splitDevices(device_);
    serials.push_back(serial);
    device_ = boost::algorithm::join(serials, ",");
    deviceParam_->set(device_);
    deviceListChange();
    // Looked up again because adding a record may have moved the others in memory.
    record = findRecord();
    if (!record) return {true, nullptr};
  }
  // The internal subscription below adds no device, so `record` stays valid.
  PathPlaceholders placeholders("device", record->serial);
  // The three patterns exclude each other, so at most one flag is set; any other node, such as an
  // oscillator frequency, sets none.
  if (const auto n = sampleIndex(path, boxcarSamplePattern())) {
    growTo(record->boxcars, *n);
    record->boxcars[*n].subscribed = true;
  }
  if (const auto n = sampleIndex(path, impSamplePattern())) {
    growTo(record->imps, *n);
    record->imps[*n].subscribed = true;
  }
  if (const auto n = sampleIndex(path, demodSamplePattern())) {
    growTo(record->demods, *n);
    record->demods[*n].subscribed = true;
    placeholders.set("demod", std::to_string(*n));
    // The filter order is followed along with the samples, so that updateStatsList notices when
    // somebody changes it during a sweep.
    subscribeImpl(expandPlaceholders(placeholders, "/$device$/demods/$demod$/order"), true);
  }
  return {true, nullptr};
}

void GeneralSweeper::onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& /*handler*/,
                                   bool internal) {
  // Unsubscribing everything is handled before the test for internal calls. It clears the flags
  // and the grid paths but keeps the records, since the devices are still in the list.
  if (isMatchAll(joinPathSignal(pair))) {
    for (DeviceRecord& record : deviceRecords_) {
      record.hasControlledDemod = false;
      for (DemodRecord& demod : record.demods) demod.subscribed = false;
      for (ImpRecord& imp : record.imps) imp.subscribed = false;
      for (BoxcarRecord& boxcar : record.boxcars) boxcar.subscribed = false;
      record.gridPath.clear();
    }
    return;
  }
  if (internal) return;
  const std::string& path = pair.path;
  const std::string serial = extractDeviceId(path);
  if (serial.empty()) {
    OX_LOG(Severity::error) << "Tried to unsubscribe a node '" << path
                            << "', but was not able to extract the device serial.";
    return;
  }
  const auto found = std::find_if(deviceRecords_.begin(), deviceRecords_.end(),
                                  [&](const DeviceRecord& r) { return equalsIgnoreCase(r.serial, serial); });
  if (found == deviceRecords_.end()) {
    OX_LOG(Severity::error) << "Tried to unsubscribe a node '" << path << "' of device '" << serial
                            << "' which is not found in the active device list.";
    return;
  }
  DeviceRecord& record = *found;
  PathPlaceholders placeholders("device", record.serial);
  if (const auto n = sampleIndex(path, boxcarSamplePattern())) {
    // A channel beyond the vector has never been subscribed, so there is no flag to clear and no
    // reason to grow the vector.
    if (*n < record.boxcars.size()) record.boxcars[*n].subscribed = false;
  }
  if (const auto n = sampleIndex(path, impSamplePattern())) {
    if (*n < record.imps.size()) record.imps[*n].subscribed = false;
  }
  if (const auto n = sampleIndex(path, demodSamplePattern())) {
    if (*n < record.demods.size()) record.demods[*n].subscribed = false;
    placeholders.set("demod", std::to_string(*n));
    // Undoes the subscription of the order node that onSubscribe made for this demodulator.
    unsubscribeImpl(expandPlaceholders(placeholders, "/$device$/demods/$demod$/order"), true);
  }
  placeholders.set("grid", gridNode_);
  const std::string gridPath = expandPlaceholders(placeholders, "/$device$/$grid$");
  // The grid node itself is being given up by the caller, which still
  // holds its record.
  if (!equalsIgnoreCase(gridPath, path)) unsubscribeImpl(gridPath, true);
}

// ---- statistics and results -------------------------------------------

bool GeneralSweeper::updateStatsList(const std::string& path, std::shared_ptr<EventStatistics>& entry) {
  const OXEvent& event = *pollEvent_;
  if (boost::icontains(path, "raw")) return false;
  if (boost::iends_with(path, "order")) {
    const auto order = lastEventValue<CoreInteger>(event);
    // Only a fast sweep with controlled bandwidth starts over: its filter settings were worked out
    // for effectiveOrder_, and a different order makes them wrong for the points still to come.
    if (fastMode_ && bandwidthControl_ != 0 && order && static_cast<uint64_t>(*order) != effectiveOrder_) {
      OX_LOG(Severity::status) << "Detected a demodulator filter order change during the sweep.";
      resetIfNotFinished();
    }
    return false;
  }
  if (boost::iends_with(path, gridNode_)) {
    // With the sinc filter in fast mode, the frequency the device reports last replaces the
    // expected one. An event without a value leaves it unchanged.
    if (fastMode_ && sincActive_) {
      if (const auto value = lastEventValue<CoreDouble>(event)) expectedFrequency_ = *value;
    }
    return false;
  }
  uint64_t nodeIndex = 0;
  uint64_t signalIndex = 0;
  bool unwrap = false;
  if (event.valueType == OX_VALUE_TYPE_DEMOD_SAMPLE || event.valueType == OX_VALUE_TYPE_IMPEDANCE_SAMPLE) {
    const std::string serial = extractDeviceId(path);
    if (!serial.empty()) {
      for (std::size_t i = 0; i < deviceRecords_.size(); ++i) {
        if (equalsIgnoreCase(deviceRecords_[i].serial, serial)) {
          // The position in deviceRecords_, which applyManualFilterValues later uses to find the
          // device again; it stays 0 if no record matches.
          nodeIndex = i;
          break;
        }
      }
    }
    std::vector<std::string> parts;
    boost::split(parts, path, boost::is_any_of("/"));
    // The leading slash makes an empty first part: "/dev1000/demods/3/sample" splits into "",
    // "dev1000", "demods", "3" and "sample", so the channel is part 3. A shorter path keeps
    // channel 0.
    if (parts.size() > 3 && !tryLexicalCastUInt64(parts[3], signalIndex)) {
      OX_THROW(OXAPIException("No channel index in " + path + "."));
    }
    unwrap = phaseUnwrap_;
  }
  auto statistics = makeEventStatistics(event.valueType, static_cast<uint32_t>(session().apiLevel()),
                                        nodeIndex, signalIndex, unwrap);
  statistics->reset();
  // Kinds that do not average never complete a point; their paths are remembered apart from those
  // that do.
  if (!accumulates(event.valueType)) passivePaths_.insert(path);
  // Matched once a path here, not for every entry at every finished point.
  if (boost::regex_match(path, sweeperPattern("\\/dev[0-9]+\\/demods\\/[0-9]+\\/sample")))
    demodSamplePaths_.insert(path);
  statistics_[path] = statistics;
  entry = std::move(statistics);
  return true;
}

// Files the accumulated values of a path together with the conditions of the grid point. The kind
// is taken from the event last polled, so this has to be called while that event is still the one
// that belongs to the path. An index outside the grid throws std::out_of_range.
void GeneralSweeper::storePointResult(const std::string& path, uint64_t index, const EventStatistics& entry) {
  const uint32_t valueType = pollEvent_->valueType;
  const bool filtered =
      valueType == OX_VALUE_TYPE_DEMOD_SAMPLE || valueType == OX_VALUE_TYPE_IMPEDANCE_SAMPLE;
  SweepPointRecord record;
  record.timebase = deviceRecords_.empty() ? 0 : deviceRecords_.front().timeBase;
  record.gridValue = gridValues_.at(index);
  record.bandwidth = pointBandwidth_.at(index);
  // Filter and settling values are filled in for demodulator and impedance samples only, the kinds
  // that pass through a demodulator filter.
  if (filtered) {
    record.timeConstant = pointTimeConstant_.at(index);
    record.measuredTimeConstant = pointTimeConstant_.at(index);
    record.settlingTime = pointSettlingTime_.at(index);
    record.settleStartTimestamp = pointSettleStart_.at(index);
  }
  record.lastTimestamp = entry.lastTimestamp();
  record.settleEndTimestamp = pointSettleEnd_.at(index);
  record.pointCount = gridValues_.size();
  record.pointIndex = index;
  record.scanMode = static_cast<uint64_t>(scan_);
  record.bandwidthControl = static_cast<uint64_t>(bandwidthControl_);
  record.hasPhase = filtered;
  record.sincFilter = sincFilter_;
  record.phaseUnwrap = phaseUnwrap_;
  // After the fields above, because it replaces the bandwidth and time constant planned for the
  // point.
  applyManualFilterValues(record, entry);
  results_.appendPoint(path, entry.statistics(), record);
}

// With bandwidth control 0 the sweep does not choose the filter, so the record gets the values
// noted for the demodulator that delivered the samples. If an index no longer fits the device
// records, the planned values stay.
void GeneralSweeper::applyManualFilterValues(SweepPointRecord& record, const EventStatistics& entry) const {
  const uint32_t valueType = pollEvent_->valueType;
  if (bandwidthControl_ != 0) return;
  if (valueType != OX_VALUE_TYPE_DEMOD_SAMPLE && valueType != OX_VALUE_TYPE_IMPEDANCE_SAMPLE) return;
  if (entry.nodeIndex() >= deviceRecords_.size()) return;
  const DeviceRecord& device = deviceRecords_[entry.nodeIndex()];
  uint64_t demod = entry.signalIndex();
  if (valueType == OX_VALUE_TYPE_IMPEDANCE_SAMPLE) {
    if (demod >= device.imps.size()) return;
    // The channel of an impedance sample counts impedance units, not demodulators: a sample of
    // imps/1 whose current demodulator is 4 takes its filter from demods[4].
    demod = device.imps[demod].currentDemod;
  }
  if (demod >= device.demods.size()) return;
  record.bandwidth = device.demods[demod].bandwidth;
  record.timeConstant = device.demods[demod].timeConstant;
}

// ---- frequency change -------------------------------------------------

bool GeneralSweeper::findFrequencyChange(const OXEvent& event, uint64_t index, DeviceRecord& record,
                                         double expected) {
  // The count is tested here because the code below addresses the last value by count - 1.
  if (event.valueType == 0 || event.count == 0) return false;
  std::optional<uint64_t> changeTimestamp;
  const auto fromDemod = [&](uint64_t demod, std::size_t sampleSize) -> std::optional<uint64_t> {
    if (demod >= record.demods.size() || !record.demods[demod].active) return {};
    const auto harmonic = static_cast<double>(record.demods[demod].harmonic);
    // A demodulator reports the oscillator frequency times its harmonic, so target and tolerance
    // are both scaled: harmonic 2 at 1000 Hz looks for 2000 Hz within twice the resolution.
    return firstSampleAt(event, sampleSize, harmonic * expected, harmonic * record.frequencyResolution);
  };
  switch (event.valueType) {
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
      changeTimestamp = fromDemod(index, sizeof(OXDemodSample));
      break;
    case OX_VALUE_TYPE_IMPEDANCE_SAMPLE: {
      constexpr std::size_t kImpedanceSampleSize = 80;
      if (index >= record.imps.size()) return false;
      changeTimestamp = fromDemod(record.imps[index].currentDemod, kImpedanceSampleSize);
      break;
    }
    case OX_VALUE_TYPE_DOUBLE: {
      const std::string path = eventPath(event);
      if (!equalsIgnoreCase(path, record.gridPath)) return false;
      constexpr std::size_t kSize = 16;
      const auto valueAt = [&](std::size_t i) { return readAt<double>(event, i * kSize + 8); };
      const double last = valueAt(event.count - 1);
      OX_LOG(Severity::debug) << "Frequency value " << path << ": " << last;
      // As with the samples, the last value must be the expected one; only then is the first
      // matching value searched for its time stamp.
      if (!(std::abs(expected - last) < record.frequencyResolution)) return false;
      for (std::size_t i = 0; i < event.count; ++i) {
        if (std::abs(expected - valueAt(i)) < record.frequencyResolution) {
          changeTimestamp = readAt<uint64_t>(event, i * kSize);
          break;
        }
      }
      OX_LOG(Severity::debug) << "Found frequency change on oscillator " << path << " " << expected;
      break;
    }
    default:
      return false;
  }
  if (!changeTimestamp) return false;
  record.frequencyChangeTimestamp = *changeTimestamp;
  if (deviceRecords_.size() >= 2) {
    // Set before the loop, so this device does not hold itself up. With several devices, the point
    // waits for those with a controlled demodulator and for those of the Pxawg family; the event
    // that completes them goes on from here.
    record.frequencyChangeFound = true;
    for (const DeviceRecord& other : deviceRecords_) {
      if (!other.frequencyChangeFound &&
          (other.hasControlledDemod || other.family == static_cast<int32_t>(familyPxawg))) {
        return false;
      }
    }
  }
  const uint64_t p = currentPoint_;
  uint64_t settleStart = 0;
  for (const DeviceRecord& other : deviceRecords_)
    settleStart = std::max(settleStart, other.frequencyChangeTimestamp);
  // Settling starts with the device that arrived last, hence the largest time stamp.
  pointSettleStart_.at(p) = settleStart;
  ++scheduledPoints_;
  // Rounded up to whole ticks so that the settling is not cut short: a settling time of 2.5 ticks
  // adds 3.
  pointSettleEnd_.at(p) =
      settleStart + static_cast<uint64_t>(std::trunc(std::ceil(pointSettlingTime_.at(p) / record.timeBase)));
  pointState_ = PointState::collect;
  return true;
}

// ---- reading, progress, update, saving --------------------------------

LazyDeviceType GeneralSweeper::saveDeviceType() const {
  // A save carries one device type, so the first device of the list stands for all; without
  // devices it is a default one.
  return LazyDeviceType(deviceTypes_.empty() ? DeviceType() : deviceTypes_.front());
}

// Serves saves and a waiting reader on the module thread. A requested save comes first, since the
// reader takes the results with it; the save on read is made only if a reader is really waiting.
void GeneralSweeper::handOverResults() {
  LazyDeviceType type = saveDeviceType();
  results_.saveIfRequested(*moduleSave(), type);
  if (!readHandOverPending()) return;
  results_.saveOnReadIfRequested(*moduleSave(), type);
  serveReadHandOver([this](CoreNodeTree& transfer) { results_.transferTo(transfer, !finished_); });
}

bool GeneralSweeper::handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) {
  // The sweep being made goes as it is, its wave not marked finished, as
  // a read of the stopped module handed it out before; the save thread
  // that would write it has ended with the module thread.
  std::lock_guard<std::mutex> lock(moduleMutex_);
  results_.transferTo(results, false);
  // Reports the same type as saveDeviceType: that of the first device, or a default one.
  deviceType = deviceTypes_.empty() ? DeviceType() : deviceTypes_.front();
  return true;
}

// A read has three ways: it takes what a cut-off run left, it asks the running thread to hand
// over, or, when the sweep is finished and the thread has stopped, it takes the results directly.
void GeneralSweeper::readSpecifics(CoreNodeTree& tree) {
  if (takeCutRun(tree)) return;
  // While the module thread runs, it alone touches the results and the save
  // state, so a finished sweep goes through the hand-over too: a save asked
  // for with the read (save/saveonread) or just before it (save/save) is
  // queued there before the reader takes the results.
  if (!finished_ || running()) {
    requestReadHandOver(tree, "sweeper");
    return;
  }
  // Checked before the clear and the transfer, so a refused read changes nothing.
  if (moduleSave()->saveOnRead()) {
    OX_THROW(OXAPIException(
        "The sweep was not read: save/saveonread asks to save what a read takes, but the module's thread, "
        "which saves, has stopped. The results stay in the module; an execute starts the thread again."));
  }
  // The clear takes "clearhistory" back to 0 as the thread's would: left
  // at 1, a later request of 1 would be no change and clear nothing.
  takeClearHistoryRequest(*clearHistoryParam_, [this] { results_.setChunkCount(0); });
  std::lock_guard<std::mutex> lock(moduleMutex_);
  results_.transferTo(tree, false);
}

double GeneralSweeper::doProgress() {
  // Copied once, so that the test for 0 and the division see the same number. Before a grid exists
  // the progress is 0; later 25 finished points of 100 give 0.25.
  const uint64_t points = gridPointCount_;
  if (points == 0) return 0;
  return static_cast<double>(finishedPoints_.load()) / static_cast<double>(points);
}

bool GeneralSweeper::doHasUpdate(uint64_t& lastTimestamp) {
  // Refreshes the remaining time only now and then: the counter is set to 0 here and raised to 1
  // below, so the next refresh comes with the eleventh call after this one. Finished sweeps and
  // sweeps under AWG control get no estimate.
  if (awgControlParam_->value() == 0 && !finished_ && updateCallCount_ >= 11) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const double elapsed = static_cast<double>(now - lastEstimateTime_.load()) * 1e-9;
    const double remaining = remainingTimeEstimate_;
    // Skipped when the estimate has run out, so the parameter keeps its last value. An estimate of
    // 60 s made 20 s ago shows 40 s at a ratio of 1.
    if (remaining > elapsed) {
      remainingTimeParam_->setDouble(remaining * timeRatio_ - elapsed);
      // Raised before checkUpdate below, so that the same call can already report the new
      // remaining time as an update.
      ++resultTimestamp_;
    }
    updateCallCount_ = 0;
  }
  ++updateCallCount_;
  return checkUpdate(lastTimestamp, resultTimestamp_);
}

}  // namespace orvex::detail
