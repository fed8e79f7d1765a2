// The sweep set-up of the general engine: run by an execute and, while a
// sweep runs, by every change that invalidates its plan.
#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_helpers.hpp"
#include "modules/sweeper/sweeper_grid.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

namespace orvex::detail {

using logging::Severity;

namespace {

// Frequencies below this value qualify for the sinc filter when the bandwidth is chosen
// automatically. The same value caps the bandwidth of a demodulator that runs with sinc.
constexpr double kSincLimit = 50;
constexpr double kAutoBandwidth = 2000;
// If no used demodulator samples faster than kSlowRate, configureControlledFilters writes
// kForcedRate to all used ones. One faster demodulator is enough to leave every rate as it is.
constexpr double kSlowRate = 0.01;
constexpr double kForcedRate = 200;
constexpr double kRangeStepTime = 0.08;
// Starting value for the search for the lowest rate among one-period impedance channels. Only a
// current demodulator with a lower rate replaces it.
constexpr double kOnePeriodRate = 860000;
// Together with kPollTimeout this bounds the drain in prepareResults: 10 polls of at most 500 ms
// each, so about 5 s of waiting before the sweep goes on regardless.
constexpr std::size_t kDrainPolls = 10;
constexpr std::chrono::milliseconds kPollTimeout{500};

// The oscillators demodulators 0 to 7 are assumed to follow on a server that
// does not list them.
constexpr std::array<int64_t, 8> kKt2Oscillators{0, 0, 0, 1, 1, 1, 0, 1};
constexpr std::array<int64_t, 8> kOtherOscillators{0, 0, 0, 0, 1, 1, 1, 1};

// An unsigned decimal with an optional sign ("-" negates).
bool parseOscillatorIndex(const std::string& text, int64_t& result) {
  // On failure result is left untouched, so a caller can keep its earlier value. A lone sign, an
  // empty text and a text with any non-digit are all refused.
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently. The
    // bound includes the new digit, so UINT64_MAX itself still parses and the next larger number
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Negation happens in unsigned arithmetic, where wrapping is defined: "-3" becomes 2^64 - 3,
  // which the cast turns into -3. A magnitude beyond the signed range is not refused here and
  // changes its value in the cast.
  result = static_cast<int64_t>(negative ? 0 - value : value);
  return true;
}

// Calls f(record, index, demodulator) for every demodulator of every device,
// in list order.
template <class F>
void forEachDemod(std::vector<DeviceRecord>& records, F f) {
  for (DeviceRecord& record : records) {
    for (std::size_t i = 0; i < record.demods.size(); ++i) f(record, i, record.demods[i]);
  }
}

NodePath demodNode(const DeviceRecord& record, std::size_t demod, const char* leaf) {
  return devicePath(record.serial, std::string("/$device$/demods/$demod$/") + leaf, {{"demod", demod}});
}

void throwSetupError(const std::string& text) { OX_THROW(OXAPIException(text)); }

template <class V>
void appendReversed(std::vector<V>& values) {
  values.insert(values.end(), values.rbegin(), values.rend());
}

}  // namespace

// A family missing from this list can still sweep, but its time constants are then rounded to the
// steps of the VRX model. A new family with its own filter model has to be added to the condition.
HwTimeConstant hwTimeConstantFor(DeviceFamily family) {
  if (family == familyKt2 || family == familyVrx || family == familyNp || family == familyPxawg ||
      family == familyTrq) {
    return HwTimeConstant(family);
  }
  OX_LOG(Severity::warning) << "No demodulator filter model for device family " << family
                            << ". Planning the sweep with the VRX model.";
  return HwTimeConstant(familyVrx);
}

// The order of the steps matters. The fast mode decision needs the discovered channels, the filter
// order needs the mode and the used demodulators, and the plan needs the filters as read back from
// the device. The scan direction and visiting order come after the plan and the impedance set-up,
// since they reorder or index the finished per-point vectors. A setting that throws in
// checkSettings stops the set-up before any record is resized or node is read.
void GeneralSweeper::resetState() {
  boundNotice_.newRun();
  OX_LOG(Severity::debug) << "Sweep execute, averaging " << averagingSamples_ << " samples " << averagingTime_
                          << " s or " << averagingTc_ << " x tc, settling " << settlingTime_ << "s or "
                          << settlingTc_ << " x tc (" << settlingInaccuracy_ << ")";
  checkSettings();
  sizeChannelRecords();
  subscribeGridNodes();
  // Only a provisional answer, taken from the shape of the grid node. The channel discovery relies
  // on it to mark active demodulators, and decideFastMode may withdraw it afterwards.
  fastMode_ = boost::regex_match(gridNode_, sweeperPattern("oscs/[0-9]/freq"));
  discoverChannels();
  decideFastMode();
  checkSynchronousGridNode();
  SetupValues values;
  findUsedDemods(values);
  decideFilterOrder();
  // Needs effectiveOrder_ from the line above. With manual bandwidth control configureFilters can
  // replace this factor by that of the slowest used demodulator.
  values.settlingFactor = DemodulatorFilter(effectiveOrder_).settlingTimeInTc(settlingInaccuracy_);
  configureFilters(values);
  planPoints(values);
  setUpImpedance();
  OX_LOG(Severity::debug) << "Used settlingTimeFactor " << values.settlingFactor;
  applyScanDirection();
  buildScanOrder();
  resetRunLoop();
  if (fastMode_) offsetFirstPoint();
  for (const DeviceRecord& record : deviceRecords_) session().echoDevice(record.serial);
  prepareResults();
  if (awgControl_) restartAwgSweep();
  // Added only after applyScanDirection, so the overhead is counted for the final number of
  // points. planPoints left it out of the total, which holds settling and averaging time up to
  // here.
  totalTimeEstimate_ += pointOverhead_ * static_cast<double>(gridValues_.size());
  remainingTimeEstimate_ = totalTimeEstimate_;
  // Under AWG control the start time and the time ratio are left alone here. Otherwise both time
  // stamps start equal, on the steady clock, which does not jump when the system time is adjusted.
  if (!awgControl_) {
    timeRatio_ = 1.0;
    sweepStartTime_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    lastEstimateTime_ = sweepStartTime_;
  }
}

void GeneralSweeper::checkSettings() {
  if (deviceParam_->value().empty()) {
    throwSetupError(
        "Device has not been set. The parameter 'device' must be set to a device ID in order for the "
        "sweeper module to work.");
  }
  if (stop_ <= start_) throwSetupError("Sweep stop value is larger than start value.");
  // planPoints depends on this limit: it divides by the sample count minus one and reads the
  // second grid value to get the first spacing.
  if (sampleCount_ < 2) throwSetupError("At least two samples must be recorded in a sweep.");
  if (settlingTime_ < 0) throwSetupError("Sweep settling time must be equal or larger zero.");
}

// Fits the records to the channel counts the server reports and clears what an earlier set-up
// read. Subscription flags survive, as nothing in the set-up could restore them. Demodulators also
// keep their active flag until readDemodOscillators overwrites it, and boxcars lose only their
// enabled flag.
void GeneralSweeper::sizeChannelRecords() {
  for (DeviceRecord& record : deviceRecords_) {
    record.demods.resize(countChildNodes(session(), record.serial, "demods"));
    for (DemodRecord& demod : record.demods) {
      DemodRecord fresh;
      fresh.active = demod.active;
      fresh.subscribed = demod.subscribed;
      demod = fresh;
    }
    record.imps.resize(countChildNodes(session(), record.serial, "imps"));
    for (ImpRecord& imp : record.imps) {
      ImpRecord fresh;
      fresh.subscribed = imp.subscribed;
      imp = fresh;
    }
    record.boxcars.resize(countChildNodes(session(), record.serial, "boxcars"));
    for (BoxcarRecord& boxcar : record.boxcars) boxcar.enabled = false;
  }
}

// The grid node is subscribed on a PXAWG whose oscillator frequency is swept, and on every device
// when the sinc filter is allowed. Other devices are skipped and keep their gridPath as it was.
void GeneralSweeper::subscribeGridNodes() {
  for (DeviceRecord& record : deviceRecords_) {
    if (gridIsOscFrequency_ && record.family == familyPxawg) {
      OX_LOG(Severity::status) << "Device is an PXAWG.";
    } else if (!sincFilter_) {
      continue;
    }
    if (gridNode_.empty()) {
      OX_LOG(Severity::warning) << "Tried to subscribe to an empty grid node.";
      // The node is the same for every device, so there is no point in trying the next one.
      return;
    }
    record.gridPath = devicePath(record.serial, "/$device$/" + gridNode_).str();
    subscribeImpl(record.gridPath, true);
  }
}

void GeneralSweeper::discoverChannels() {
  for (DeviceRecord& record : deviceRecords_) {
    record.hasControlledDemod = false;
    if (fastMode_) {
      std::vector<std::string> parts;
      boost::split(parts, gridNode_, boost::is_any_of("/"), boost::token_compress_on);
      int64_t index = 0;
      // For "oscs/2/freq" the parts are "oscs", "2" and "freq", which gives index 2. If parsing
      // fails, oscillatorIndex_ keeps its previous value and only a warning is logged.
      if (parts.size() >= 3 && parseOscillatorIndex(parts[1], index)) {
        oscillatorIndex_ = index;
        OX_LOG(Severity::debug) << "Oscillator index " << index << " for path " << gridNode_;
      } else {
        OX_LOG(Severity::warning) << "Oscillator index not found for path " << gridNode_;
      }
    }
    // Must run before readImpedanceChannels, which compares against the oscSelect values stored
    // here and adds to the active flags. In the opposite order this call would overwrite those
    // flags.
    readDemodOscillators(record);
    anyImpMode1_ = false;
    readImpedanceChannels(record);
  }
}

void GeneralSweeper::readDemodOscillators(DeviceRecord& record) {
  try {
    for (std::size_t i = 0; i < record.demods.size(); ++i) {
      DemodRecord& demod = record.demods[i];
      demod.oscSelect = static_cast<uint64_t>(
          session().getInt(devicePath(record.serial, "/$device$/demods/$demod$/oscselect", {{"demod", i}})));
      // A demodulator is active when it follows the swept oscillator, so outside fast mode none is
      // marked here. It gives the device a controlled demodulator only if it is also subscribed.
      demod.active = fastMode_ && static_cast<int64_t>(demod.oscSelect) == oscillatorIndex_;
      if (demod.active && demod.subscribed) record.hasControlledDemod = true;
    }
  } catch (const OXAPIException&) {
    // One failed read sends the whole device to the table, including demodulators already read, so
    // a record never mixes both sources. With oscillator 1 the table marks demodulators 3, 4, 5
    // and 7 on a KT2 and 4 to 7 on other families.
    const bool kt2 = record.family == familyKt2;
    const auto& table = kt2 ? kKt2Oscillators : kOtherOscillators;
    if (!kt2) {
      OX_LOG(Severity::error) << "All newer devices should have a valid oscselect node for the demodulators.";
    }
    for (std::size_t i = 0; i < record.demods.size(); ++i) {
      DemodRecord& demod = record.demods[i];
      demod.oscSelect = static_cast<uint64_t>(oscillatorIndex_);
      // The table knows eight demodulators; any further one is taken as
      // following another oscillator.
      demod.active = fastMode_ && i < table.size() && table[i] == oscillatorIndex_;
      if (demod.active && demod.subscribed) record.hasControlledDemod = true;
    }
  }
}

void GeneralSweeper::readImpedanceChannels(DeviceRecord& record) {
  const auto readInt = [&](const char* pattern, std::size_t imp) {
    return session().getInt(devicePath(record.serial, pattern, {{"imp", imp}}));
  };
  try {
    for (std::size_t j = 0; j < record.imps.size(); ++j) {
      ImpRecord& imp = record.imps[j];
      // Read for unsubscribed channels as well, before the skip below. The remaining fields of
      // such a channel keep the defaults from sizeChannelRecords.
      imp.enabled = readInt("/$device$/imps/$imp$/enable", j) == 1;
      if (!imp.subscribed) continue;
      const int64_t oscillator = readInt("/$device$/imps/$imp$/demod/oscselect", j);
      const auto voltageDemod = static_cast<uint64_t>(readInt("/$device$/imps/$imp$/voltage/demodselect", j));
      const auto currentDemod = static_cast<uint64_t>(readInt("/$device$/imps/$imp$/current/demodselect", j));
      const int64_t mode = readInt("/$device$/imps/$imp$/mode", j);
      if (mode == 1) anyImpMode1_ = true;
      // Marks one demodulator of the impedance channel and reports whether it follows the swept
      // oscillator. The usedByImpedance flag is set even if it follows another one, and the filter
      // set-up then leaves its sinc setting alone. An index beyond the device's demodulators marks
      // nothing and counts as not controlled.
      const auto side = [&](uint64_t index) {
        if (index >= record.demods.size()) return false;
        DemodRecord& demod = record.demods[index];
        const bool controlled = fastMode_ && static_cast<uint64_t>(oscillator) == demod.oscSelect;
        demod.active = demod.active || controlled;
        demod.usedByImpedance = true;
        record.hasControlledDemod = true;
        return controlled;
      };
      // The short circuit is intended to have an effect: outside mode 0 the voltage demodulator is
      // neither marked nor required. In mode 0 the channel is controlled only if both demodulators
      // follow the swept oscillator, otherwise the current one alone decides.
      const bool voltageControlled = mode == 0 && side(voltageDemod);
      const bool currentControlled = side(currentDemod);
      imp.controlled = currentControlled && (voltageControlled || mode != 0);
      imp.rate =
          session().getDouble(devicePath(record.serial, "/$device$/imps/$imp$/demod/rate", {{"imp", j}}));
      imp.currentDemod = currentDemod;
    }
  } catch (const OXAPIException&) {
    OX_LOG(Severity::warning) << "Cannot access impedance registers.";
  }
}

// Fast mode can only be taken away here, never granted. It survives if at least one device has a
// controlled demodulator, so a single suitable device keeps it for all.
void GeneralSweeper::decideFastMode() {
  if (!fastMode_) {
    OX_LOG(Severity::status) << "Sweeper will run in slower synchronous set mode as sweep parameter is not a "
                                "oscillator frequency.";
    return;
  }
  const bool controlled = std::any_of(deviceRecords_.begin(), deviceRecords_.end(),
                                      [](const DeviceRecord& r) { return r.hasControlledDemod; });
  if (!controlled) {
    fastMode_ = false;
    OX_LOG(Severity::warning) << "Sweeper will run in slower synchronous set mode. Enable controlled "
                                 "demodulators to get fast mode.";
  }
}

void GeneralSweeper::findUsedDemods(SetupValues& values) {
  for (const DeviceRecord& record : deviceRecords_) {
    const auto used = std::find_if(record.demods.begin(), record.demods.end(), isUsed);
    if (used == record.demods.end()) continue;
    values.anyDemodUsed = true;
    // The probe runs only while no minimum is known, so normally the first device with a used
    // demodulator decides it. A value that is already set is kept, and manual bandwidth control
    // needs none.
    if (minTimeConstant_ == 0 && bandwidthControl_ != 0) {
      minTimeConstant_ = probeMinTimeConstant(static_cast<uint64_t>(used - record.demods.begin()));
    }
  }
}

// Picks one filter order for the whole sweep. A configured order wins. Otherwise the first used
// demodulator of the first device that has one supplies it, and 4 remains if there is none or if
// it reports 0.
void GeneralSweeper::decideFilterOrder() {
  const auto refuse = [] { throwSetupError("Order must be larger than zero."); };
  uint64_t order = 4;
  if (order_ != 0) {
    // The cast makes an unsigned value beyond the signed range negative, so a negative setting
    // stored in the unsigned member is refused as well.
    if (static_cast<int64_t>(order_) < 1) refuse();
    order = order_;
  } else {
    for (const DeviceRecord& record : deviceRecords_) {
      const auto used = std::find_if(record.demods.begin(), record.demods.end(), isUsed);
      if (used == record.demods.end()) continue;
      const uint64_t index = static_cast<uint64_t>(used - record.demods.begin());
      const int64_t read =
          session().getInt(devicePath(record.serial, "/$device$/demods/$demod$/order", {{"demod", index}}));
      if (read < 0) refuse();
      if (read != 0) order = static_cast<uint64_t>(read);
      break;
    }
  }
  // Has to be stored before the impedance suppression is refreshed and before any filter
  // calculation, since the suppression factor and the frequency limit both read this member.
  effectiveOrder_ = order;
  if (!fastMode_) return;
  for (DeviceRecord& record : deviceRecords_) {
    if (!record.imps.empty()) refreshImpedanceSuppression(record, 0);
  }
}

// ---- demodulator filters ----------------------------------------------

double GeneralSweeper::omegaSuppressionFactor() const {
  // Without suppression the factor is made so large that the frequency limit practically never
  // restricts the bandwidth. Zero would otherwise lead to a division by zero in the formula below.
  if (omegaSuppression_ <= 0) return 1e9;
  // Ratio of the filter's cutoff to the frequency to be suppressed, for a cascade of
  // effectiveOrder_ equal low-pass stages. With a suppression of 40 and order 4 the power is 10,
  // the root of 9 is 3 and the factor is 1/3: a component at 300 then allows a cutoff of 100.
  return 1 / std::sqrt(std::pow(10.0, omegaSuppression_ / (10 * static_cast<double>(effectiveOrder_))) - 1);
}

double GeneralSweeper::frequencyLimit(double omegaFactor, double f) const {
  const DemodulatorFilter filter(effectiveOrder_);
  return filter.bandwidth3dBToNep(filter.factor3dB() * omegaFactor * f);
}

// Only the settings that the chosen control mode uses are checked for finite values. The read-back
// comes last in every branch, so the plan is built on what the device reports and not on what was
// requested.
void GeneralSweeper::configureFilters(SetupValues& values) {
  if (bandwidthControl_ == 1) checkFiniteForDevice(*bandwidthParam_, bandwidth_);
  if (bandwidthControl_ == 2) checkFiniteForDevice(*maxBandwidthParam_, maxBandwidth_);
  if (bandwidthControl_ != 0) checkFiniteForDevice(*omegaSuppressionParam_, omegaSuppression_);
  if (bandwidthControl_ == 0) {
    configureManualFilters(values);
  } else if (fastMode_) {
    configureControlledFilters();
  } else {
    configureSynchronousFilters();
  }
  OX_LOG(Severity::debug) << "Sweep fast: " << (fastMode_ ? 1 : 0)
                          << ", bandwidth control: " << bandwidthControl_ << ", bw: " << bandwidth_;
  readBackFilters(values);
}

// Leaves the user's filters untouched and derives the plan from them. Two maxima are tracked
// because they can belong to different demodulators: with 0.1 s at factor 10 and 0.2 s at factor
// 4, the first settles longer (1 s against 0.8 s) and supplies the settling factor, while the
// second has the larger time constant and supplies the bandwidth.
void GeneralSweeper::configureManualFilters(SetupValues& values) {
  double largestTc = minTimeConstant_;
  uint64_t orderOfLargest = effectiveOrder_;
  double longestSettling = 0;
  forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
    if (isUsed(demod)) {
      const double tc = session().getDouble(demodNode(record, i, "timeconstant"));
      const double rate = session().getDouble(demodNode(record, i, "rate"));
      const auto order = static_cast<uint64_t>(session().getInt(demodNode(record, i, "order")));
      const double factor = DemodulatorFilter(order).settlingTimeInTc(settlingInaccuracy_);
      const double settling = factor * tc;
      // Both comparisons must come before the maxima are updated below. Afterwards they could
      // never be true, and the factor and the order would stay at their initial values.
      if (settling > longestSettling) values.settlingFactor = factor;
      if (tc > largestTc) orderOfLargest = order;
      longestSettling = std::max(longestSettling, settling);
      largestTc = std::max(largestTc, tc);
      demod.rate = rate;
    }
    // Writes the factor in use back to the parameter, so that it shows what the sweep really
    // applies. It is written only on a difference.
    if (settlingTc_ != values.settlingFactor) {
      settlingTc_ = values.settlingFactor;
      settlingTcParam_->setDouble(settlingTc_);
    }
  });
  if (largestTc == 0) {
    OX_LOG(Severity::error)
        << "Timeconstant is zero. This condition is illegal and could only be triggered if "
           "no demodulator is subscribed.";
  }
  // Uses the order that belongs to the largest time constant, which need not be effectiveOrder_,
  // because manual filters may differ between demodulators.
  bandwidth_ = DemodulatorFilter(orderOfLargest).tcToNepBandwidth(largestTc);
}

void GeneralSweeper::configureControlledFilters() {
  bool anyFastRate = false;
  forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
    if (isUsed(demod)) session().setInt(demodNode(record, i, "order"), static_cast<int64_t>(effectiveOrder_));
    // Rates are read for unused demodulators too, but only the used ones count for the decision
    // whether a higher rate must be forced.
    demod.rate = session().getDouble(demodNode(record, i, "rate"));
    demod.order = effectiveOrder_;
    if (isUsed(demod) && demod.rate > kSlowRate) anyFastRate = true;
  });
  if (anyFastRate) return;
  OX_LOG(Severity::warning)
      << "All subscribed demodulator sampling rates are smaller than 10mHz. Will force higher value.";
  forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
    if (!isUsed(demod)) return;
    session().setDouble(demodNode(record, i, "rate"), kForcedRate);
    demod.rate = kForcedRate;
  });
}

// Finds one bandwidth that suits every used demodulator and writes it once. In the automatic case
// it starts at kAutoBandwidth and each demodulator can only lower it. With a fixed bandwidth the
// loop merely decides on the sinc filters.
void GeneralSweeper::configureSynchronousFilters() {
  const bool automatic = bandwidth_ <= 0 || bandwidthControl_ == 2;
  if (automatic || bandwidthControl_ == 1) {
    if (automatic) bandwidth_ = kAutoBandwidth;
    const double omegaFactor = omegaSuppressionFactor();
    forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
      if (!isUsed(demod)) return;
      const double f = session().getDouble(
          devicePath(record.serial, "/$device$/oscs/$osc$/freq", {{"osc", demod.oscSelect}}));
      // An oscillator at zero gives no frequency to suppress, so its demodulator neither limits
      // the bandwidth nor has its sinc setting changed. Written as a negation, the test also skips
      // NaN.
      if (!(f > 0)) return;
      double limit = frequencyLimit(omegaFactor, f);
      bool sinc = false;
      if (demod.usedByImpedance) {
        sinc = session().getInt(demodNode(record, i, "sinc")) == 1;
      } else {
        // Automatic control picks sinc by frequency alone. With a fixed bandwidth it is switched
        // on only where that bandwidth is too wide to reach the requested suppression.
        sinc = automatic ? (f < kSincLimit && sincFilter_) : (sincFilter_ && limit < bandwidth_);
        session().setInt(demodNode(record, i, "sinc"), sinc ? 1 : 0);
      }
      demod.sinc = sinc ? 1 : 0;
      if (!automatic) return;
      // With sinc the frequency itself replaces the suppression limit: at 20 the bandwidth becomes
      // at most 20. The cap of 50 matters for impedance demodulators, whose sinc setting is taken
      // from the device and can be on at higher frequencies.
      if (sinc) limit = std::min(f, kSincLimit);
      bandwidth_ = std::min(bandwidth_, limit);
    });
  }
  // Computed after the loop, when bandwidth_ has reached its minimum over all used demodulators,
  // so they all get the same time constant.
  const double tc = DemodulatorFilter(effectiveOrder_).nepBandwidthToTc(bandwidth_);
  forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
    if (isUsed(demod)) {
      session().setInt(demodNode(record, i, "order"), static_cast<int64_t>(effectiveOrder_));
      session().setDouble(demodNode(record, i, "timeconstant"), tc);
    }
    demod.rate = session().getDouble(demodNode(record, i, "rate"));
    demod.order = effectiveOrder_;
  });
}

// Collects the settings the device actually holds, together with the lowest rate and the lowest
// harmonic, which planPoints takes as the worst case for all demodulators.
void GeneralSweeper::readBackFilters(SetupValues& values) {
  sincActive_ = false;
  values.anySinc = false;
  forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
    if (isUsed(demod)) {
      const double tc = session().getDouble(demodNode(record, i, "timeconstant"));
      const auto order = static_cast<uint64_t>(session().getInt(demodNode(record, i, "order")));
      const auto harmonic = static_cast<uint64_t>(session().getInt(demodNode(record, i, "harmonic")));
      const int64_t sinc = session().getInt(demodNode(record, i, "sinc"));
      demod.timeConstant = tc;
      demod.bandwidth = DemodulatorFilter(order).tcToNepBandwidth(tc);
      demod.sinc = sinc == 1 ? 1 : 0;
      demod.harmonic = harmonic;
      demod.order = order;
      // Here the sinc setting stays fixed for the whole sweep, so anySinc is raised only in this
      // branch. In fast mode it can therefore be true only with manual bandwidth control.
      if (bandwidthControl_ == 0 || !fastMode_) {
        if (sinc != 0) values.anySinc = true;
        if (demod.active && values.anySinc) sincActive_ = true;
      } else {
        // The run loop switches the sinc filter point by point.
        session().setInt(demodNode(record, i, "sinc"), 0);
        demod.sinc = 0;
      }
      if (demod.rate < values.smallestRate) values.smallestRate = demod.rate;
      if (harmonic < values.smallestHarmonic) {
        values.smallestHarmonic = harmonic;
        values.harmonicSeen = true;
      }
    }
    OX_LOG(Severity::debug) << "D" << i << " " << record.serial
                            << ": subscribed=" << (demod.subscribed ? 1 : 0)
                            << ", active=" << (demod.active ? 1 : 0) << ", sinc=" << demod.sinc
                            << ", harm=" << demod.harmonic << ", order=" << demod.order
                            << ", rate=" << demod.rate << ", tc=" << demod.timeConstant;
  });
}

// ---- grid and per-point plan ------------------------------------------

void GeneralSweeper::planPoints(SetupValues& values) {
  for (uint64_t n = 1; n <= values.maxBandwidthPerOrder.size(); ++n) {
    double limit = DemodulatorFilter(n).tcToNepBandwidth(minTimeConstant_);
    if (bandwidthControl_ == 2) limit = std::min(limit, maxBandwidth_);
    values.maxBandwidthPerOrder[n - 1] = limit;
  }
  gridValues_.clear();
  pointBandwidth_.clear();
  pointTimeConstant_.clear();
  pointSettlingTime_.clear();
  pointSinc_.clear();
  pointOnePeriod_.clear();
  pointAveragingTc_.clear();

  const uint64_t count = sampleCount_;
  const bool logarithmic = xMapping_ == 1;
  // The lower bounds keep the logarithm finite for a start or stop at or below zero. Since the
  // stop bound is the larger one, the mapped range still runs upwards.
  const double lo = logarithmic ? std::log10(std::max(start_, 1e-15)) : start_;
  const double hi = logarithmic ? std::log10(stop_ <= 1e-12 ? 1e-12 : stop_) : stop_;
  bandwidthPerPoint_ = logarithmic && bandwidthControl_ == 2;
  // A logarithmic sweep from 1 to 1000 with 4 samples has bounds 0 and 3 and a step of 1, giving
  // 1, 10, 100 and 1000. A linear one from 0 to 10 with 5 samples has a step of 2.5.
  const double step = (hi - lo) / static_cast<double>(count - 1);
  gridValues_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const double value = lo + static_cast<double>(i) * step;
    gridValues_.push_back(logarithmic ? std::pow(10.0, value) : value);
  }
  checkFiniteGrid(gridValues_, start_, stop_);

  const double omegaFactor = omegaSuppressionFactor();
  // Must precede the point loop, which takes the boxcar settling times from values.
  readBoxcars(values);
  totalTimeEstimate_ = 0;
  if (values.anyDemodUsed) {
    // Time to collect the averaging samples at the slowest used demodulator: 10 samples at a rate
    // of 1000 add 0.01 s per point.
    pointOverhead_ = static_cast<double>(averagingSamples_) / values.smallestRate;
  } else {
    pointOverhead_ = fastMode_ ? 0.015 : 0.1;
    if (bandwidthControl_ == 0) pointOverhead_ += 0.005;
    if (bandwidthControl_ == 1) pointOverhead_ += 0.006;
    if (bandwidthControl_ == 2) pointOverhead_ += 0.007;
  }
  // The family of the first device stands for all devices, and without any device the VRX model is
  // used.
  const HwTimeConstant hardware =
      hwTimeConstantFor(deviceRecords_.empty() ? familyVrx : deviceRecords_.front().family);
  const double sincBase = fastMode_ ? 0 : sincPeriod();
  const DemodulatorFilter filter(effectiveOrder_);
  // The bounds-checked access throws for an order beyond the table instead of reading past its
  // end.
  const double maximalBandwidth = values.maxBandwidthPerOrder.at(effectiveOrder_ - 1);
  const double harmonic = values.harmonicSeen ? static_cast<double>(values.smallestHarmonic) : 1.0;
  for (uint64_t i = 0; i < count; ++i) {
    bool sinc = fastMode_ && values.anySinc;
    double bw = bandwidth_;
    // The plan works with the demodulated frequency. The lowest harmonic is the hardest to
    // suppress and has the longest period, so it covers the higher ones.
    const double f = gridValues_[i] * harmonic;
    if (fastMode_ && bandwidthControl_ == 1) {
      // The fixed bandwidth is kept at every point. Where it is too wide for the suppression at
      // this frequency, the sinc filter takes over.
      if (sincFilter_ && f != 0 && frequencyLimit(omegaFactor, f) < bw) sinc = true;
    } else if (fastMode_ && bandwidthControl_ == 2) {
      bw = frequencyLimit(omegaFactor, f);
      if (f < kSincLimit && sincFilter_) {
        bw = std::min(f, kSincLimit);
        sinc = true;
      } else if (!bandwidthOverlap_) {
        // Limits the bandwidth to half the distance between neighbouring points, so that they do
        // not overlap. The first point has no predecessor and uses the gap to the second. With
        // grid values 100 and 110 and harmonic 2 the cap is 10 * 0.5 * 2 = 10.
        const double spacing = i == 0 ? gridValues_[1] - gridValues_[0] : gridValues_[i] - gridValues_[i - 1];
        bw = std::min(bw, spacing * 0.5 * harmonic);
      }
    }
    bw = std::min(bw, maximalBandwidth);
    const double tc = filter.nepBandwidthToTc(bw);
    // Converting to a filter code and back yields the time constant the hardware model can really
    // set. The stored bandwidth is computed from it and can differ from the requested one.
    const double tcHw = hardware.toTimeConstant(hardware.toFilterCode(tc));
    pointBandwidth_.push_back(filter.tcToNepBandwidth(tcHw));
    pointTimeConstant_.push_back(tcHw);
    const double period = f == 0 ? 0 : 1 / f;
    const double base = sinc ? period : sincBase;
    const double averaging = values.anyDemodUsed ? std::max(base, tcHw) : 0;
    pointAveragingTc_.push_back(averaging);
    // The settling time is the largest of several demands: two boxcar windows at this point's
    // frequency, the slowest boxcar on another oscillator, the user's minimum and the filter's own
    // need. For a sinc point at 100 with time constant 0.001 and factor 10, the filter needs 0.01
    // + 2 * 0.01 = 0.03 s.
    double settling = values.boxcarControl ? 2 * values.boxcarPeriods * period : 0;
    settling = std::max(settling, values.longestBoxcarSettling);
    settling = std::max(settling, settlingTime_);
    if (values.anyDemodUsed) settling = std::max(settling, tcHw * values.settlingFactor + 2 * base);
    pointSettlingTime_.push_back(settling);
    pointSinc_.push_back(sinc ? 1 : 0);
    pointOnePeriod_.push_back(0);
    totalTimeEstimate_ += settling + averagingTc_ * averaging;
  }
}

// Longest demodulation period among the subscribed demodulators with sinc switched on, or 0 if
// there is none. A frequency of 10 at harmonic 2 gives 0.05 s. It relies on the sinc flags from
// readBackFilters, and planPoints applies the one result to all points of a synchronous sweep.
double GeneralSweeper::sincPeriod() {
  double period = 0;
  forEachDemod(deviceRecords_, [&](DeviceRecord& record, std::size_t i, DemodRecord& demod) {
    if (!demod.subscribed || demod.sinc == 0) return;
    const int64_t oscillator = session().getInt(demodNode(record, i, "oscselect"));
    const int64_t harmonic = session().getInt(demodNode(record, i, "harmonic"));
    const double f = session().getDouble(
        devicePath(record.serial, "/$device$/oscs/$osc$/freq", {{"osc", static_cast<uint64_t>(oscillator)}}));
    if (f > 0) period = std::max(period, 1 / (f * static_cast<double>(harmonic)));
  });
  return period;
}

void GeneralSweeper::readBoxcars(SetupValues& values) {
  try {
    for (DeviceRecord& record : deviceRecords_) {
      for (std::size_t b = 0; b < record.boxcars.size(); ++b) {
        BoxcarRecord& boxcar = record.boxcars[b];
        if (!boxcar.subscribed) continue;
        const auto path = [&](const char* pattern) {
          return devicePath(record.serial, pattern, {{"boxcar", b}});
        };
        boxcar.enabled = session().getInt(path("/$device$/boxcars/$boxcar$/enable")) == 1;
        const auto periods =
            static_cast<double>(session().getInt(path("/$device$/boxcars/$boxcar$/periods")));
        const int64_t oscillator = session().getInt(path("/$device$/boxcars/$boxcar$/oscselect"));
        const double f = session().getDouble(devicePath(record.serial, "/$device$/oscs/$osc$/freq",
                                                        {{"osc", static_cast<uint64_t>(oscillator)}}));
        // The settling of a boxcar on the swept oscillator changes with every point, so only its
        // period count is kept and planPoints divides by the frequency. Any other boxcar has a
        // constant settling time: 100 periods at 1000 give 0.2 s.
        if (fastMode_ && oscillator == oscillatorIndex_) {
          values.boxcarControl = true;
          values.boxcarPeriods = periods;
        } else if (f > 0) {
          values.longestBoxcarSettling = std::max(values.longestBoxcarSettling, 2 * periods / f);
        }
        if (!boxcar.enabled) OX_LOG(Severity::warning) << "Boxcar " << b << " is subscribed but not enabled.";
      }
    }
  } catch (const OXAPIException&) {
    OX_LOG(Severity::warning) << "Cannot access boxcar registers.";
  }
}

// ---- impedance channels -----------------------------------------------

void GeneralSweeper::setUpImpedance() {
  impAutoRange_ = false;
  impRangeStepping_ = false;
  allCurrentInputsBelow8_ = true;
  allVoltageInputsBelow8_ = true;
  anyImpOnePeriod_ = false;
  double onePeriodRate = kOnePeriodRate;
  bool readable = true;
  try {
    for (const DeviceRecord& record : deviceRecords_) {
      for (std::size_t j = 0; j < record.imps.size(); ++j) {
        const ImpRecord& imp = record.imps[j];
        if (!imp.enabled || !imp.subscribed) continue;
        const auto readInt = [&](const char* pattern) {
          return session().getInt(devicePath(record.serial, pattern, {{"imp", j}}));
        };
        const int64_t autoRange = readInt("/$device$/imps/$imp$/auto/inputrange");
        const int64_t currentInput = readInt("/$device$/imps/$imp$/current/inputselect");
        const int64_t voltageInput = readInt("/$device$/imps/$imp$/voltage/inputselect");
        // The setting 1 raises both flags, while any other non-zero setting raises only
        // impRangeStepping_. The first leads to the range step times below, the second to reading
        // the frequency limits.
        impAutoRange_ = impAutoRange_ || autoRange == 1;
        impRangeStepping_ = impRangeStepping_ || autoRange != 0;
        allCurrentInputsBelow8_ = allCurrentInputsBelow8_ && currentInput < 8;
        allVoltageInputsBelow8_ = allVoltageInputsBelow8_ && voltageInput < 8;
        if (readInt("/$device$/imps/$imp$/oneperiod/enable") == 1) {
          anyImpOnePeriod_ = true;
          // A current demodulator the device does not have sets no rate.
          if (imp.currentDemod < record.demods.size()) {
            onePeriodRate = std::min(onePeriodRate, record.demods[imp.currentDemod].rate);
          }
        }
      }
      if (fastMode_ && impAutoRange_) {
        OX_LOG(Severity::status) << "Found impedance in auto range mode. Will set invalidation time to "
                                 << kRangeStepTime << "s.";
        for (const char* pattern : {"/$device$/raw/sigins/0/rangestep/invalidatetime",
                                    "/$device$/raw/currins/0/rangestep/invalidatetime",
                                    "/$device$/raw/sigins/0/rangestep/minacquisitiontime",
                                    "/$device$/raw/currins/0/rangestep/minacquisitiontime"}) {
          session().setDouble(devicePath(record.serial, pattern), kRangeStepTime);
        }
      }
    }
  } catch (const OXAPIException&) {
    OX_LOG(Severity::warning) << "Cannot access impedance registers.";
    readable = false;
  }
  // Skipped after a failed read, because the lowest rate may then not cover all channels. The
  // frequency limits are still read if a range stepping channel was found before the failure.
  if (readable && anyImpOnePeriod_) applyOnePeriodPoints(onePeriodRate);
  if (impRangeStepping_ && !deviceRecords_.empty()) readFrequencyLimits();
}

void GeneralSweeper::readFrequencyLimits() {
  frequencyLimits_.clear();
  const std::string& serial = deviceRecords_.front().serial;
  // Depends on anyImpMode1_, which readImpedanceChannels sets earlier in the set-up, and selects
  // both the register group and the fallback table.
  const std::string terminals = anyImpMode1_ ? "freqlimit2T" : "freqlimit4T";
  try {
    for (uint64_t index = 0; index < 8; ++index) {
      const auto path = [&](const char* leaf) {
        return devicePath(serial, "/$device$/system/impedance/" + terminals + "/$index$/" + leaf,
                          {{"index", index}});
      };
      const double range = session().getDouble(path("range"));
      const double frequency = session().getDouble(path("freq"));
      frequencyLimits_.emplace_back(range, frequency);
    }
  } catch (const OXAPIException&) {
    OX_LOG(Severity::warning) << "Cannot access frequency limit registers. Use Fallback values.";
    // Replaces the whole list, including pairs already read, so device values and fallback values
    // are never mixed. Entries without a standard value stay at zero, and the list keeps its eight
    // entries.
    frequencyLimits_.assign(8, {0.0, 0.0});
    frequencyLimits_[0] = {0.01, 10e6};
    frequencyLimits_[1] = {0.001, 1e6};
    if (anyImpMode1_) {
      frequencyLimits_[2] = {0.0001, 50000};
      frequencyLimits_[3] = {0.00001, 1000};
    } else {
      frequencyLimits_[2] = {0.00001, 1000};
    }
    OX_LOG(Severity::status) << "Sweeper: wrote standard frequency limits.";
  }
}

// ---- visiting order and run-loop hand-over ----------------------------

void GeneralSweeper::applyScanDirection() {
  const auto apply = [this](auto operation) {
    operation(gridValues_);
    operation(pointBandwidth_);
    operation(pointTimeConstant_);
    operation(pointSettlingTime_);
    operation(pointSinc_);
    operation(pointOnePeriod_);
    operation(pointAveragingTc_);
  };
  if (scan_ == 3) {
    apply([](auto& values) { std::reverse(values.begin(), values.end()); });
  } else if (scan_ == 2) {
    apply([](auto& values) { appendReversed(values); });
    totalTimeEstimate_ *= 2;
  }
}

void GeneralSweeper::buildScanOrder() {
  const uint64_t count = gridValues_.size();
  scanOrder_.clear();
  scanOrder_.reserve(count);
  if (scan_ != 1) {
    for (uint64_t i = 0; i < count; ++i) scanOrder_.push_back(i);
    return;
  }
  // Binary order: the indices with the most trailing one bits first, so that
  // every pass halves the spacing of the points visited.
  uint64_t mask = UINT64_MAX;
  while ((mask >> 1) > count) mask >>= 1;
  // Guards against repeats, since an index that matches a wide mask matches all narrower ones as
  // well. For 5 points the mask starts at 7 and matches nothing, then 3 yields index 3, 1 yields
  // index 1 and 0 yields the rest: 3, 1, 0, 2, 4. The zero mask accepts every index, so the loop
  // ends.
  std::vector<uint8_t> taken(count, 0);
  while (scanOrder_.size() < count) {
    for (uint64_t i = 0; i < count && scanOrder_.size() < count; ++i) {
      if (!taken[i] && (i & mask) == mask) {
        taken[i] = 1;
        scanOrder_.push_back(i);
      }
    }
    mask >>= 1;
  }
}

// Must follow buildScanOrder, because the first point is taken from the visiting order and need
// not be index 0. The per-point progress vectors are sized to the final grid.
void GeneralSweeper::resetRunLoop() {
  const std::size_t count = gridValues_.size();
  gridPointCount_ = count;
  pointSettleStart_.assign(count, 0);
  pointSettleEnd_.assign(count, 0);
  pointDone_.assign(count, 0);
  loopIndex_ = 0;
  pointState_ = PointState::nextPoint;
  finishedPoints_ = 0;
  currentPoint_ = scanOrder_.empty() ? 0 : scanOrder_.front();
  scheduledPoints_ = 0;
  previousTriggerBits_ = 0;
  lastSampleTimestamp_ = 0;
  // NaN compares unequal to every value, itself included, so no planned time constant can pass for
  // one already applied.
  appliedTimeConstant_ = std::numeric_limits<double>::quiet_NaN();
}

void GeneralSweeper::checkSynchronousGridNode() {
  // Its write at the first point would fail on the module thread, reported
  // by whichever call came next, or by none when no data ever started a
  // point. Fast mode reads the node of every device before its first
  // point; under AWG control the AWG steps the grid.
  if (fastMode_ || awgControl_ || deviceRecords_.empty()) return;
  // The value is discarded; the read serves only to let a failure surface during the set-up. The
  // check has to follow decideFastMode, which can still turn the sweep into a synchronous one.
  session().getDouble(devicePath(deviceRecords_.front().serial, "/$device$/" + gridNode_));
}

// Relies on currentPoint_ from resetRunLoop, so it cannot run earlier.
void GeneralSweeper::offsetFirstPoint() {
  for (DeviceRecord& record : deviceRecords_) {
    if (!record.imps.empty()) refreshImpedanceSuppression(record, 0);
  }
  // The first point must change the oscillator frequency, or the run loop
  // never sees it take effect.
  const double first = gridValues_.at(currentPoint_);
  for (const DeviceRecord& record : deviceRecords_) {
    const NodePath path = devicePath(record.serial, "/$device$/" + gridNode_);
    currentGridValue_ = session().getDouble(path);
    // A device already within its frequency resolution of the first point is moved 1% away: if
    // both are 1000, it is set to 1010. A device that is further off is left where it is.
    if (std::abs(first - currentGridValue_) < record.frequencyResolution)
      session().setDouble(path, 1.01 * first);
  }
}

void GeneralSweeper::prepareResults() {
  if (results_.anyNodeEmpty() || results_.allLastChunksMarked()) results_.addChunk();
  // Applied after a chunk may have been added, so the new one counts towards the history length.
  results_.setChunkCount(historyLength_);
  statistics_.clear();
  passivePaths_.clear();
  demodSamplePaths_.clear();
  // The rest serves synchronous mode only, while the clearing above applies to both modes.
  if (fastMode_) return;
  // Synchronous mode: the data already on the way get their statistics
  // before the first point.
  for (std::size_t n = 0; n < kDrainPolls; ++n) {
    session().poll(*pollEvent_, kPollTimeout);
    pollEventPosition_ = 0;
    // The first empty poll ends the drain early, so the full number of polls is reached only while
    // data keep arriving.
    if (pollEvent_->valueType == 0 || pollEvent_->count == 0) break;
    const std::string path = lowerCaseEventPath(*pollEvent_);
    // One event per path is enough to create its statistics, so further events of the same path
    // are passed over.
    if (statistics_.count(path) != 0) continue;
    std::shared_ptr<EventStatistics> entry;
    updateStatsList(path, entry);
  }
}

}  // namespace orvex::detail
