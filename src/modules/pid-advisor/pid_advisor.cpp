/*
 * Finds PID gains for a selected instrument, by fitting a loop model or by trials on the
 * instrument itself, and publishes the response of the resulting loop. Parameter changes reach
 * settings_ through bindings and hooks; run() applies them, rereads the device's own settings and
 * then advances a state machine. A "calculate" request passes through advise(), calculate() and
 * publish(); a "response" request and a detected parameter change skip advise(). Results wait in
 * members until publish() copies them to the parameters under moduleMutex_. Fitted gains stay in
 * the module until "todevice" asks for their transfer, whereas tune() writes to the instrument as
 * it searches.
 */
#include "modules/pid-advisor/pid_advisor.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/module_param_table.hpp"
#include "modules/pid-advisor/nelder_mead.hpp"
#include "modules/pid-advisor/pid_fit.hpp"
#include "modules/pid-advisor/pid_gain_steps.hpp"
#include "modules/pid-advisor/pid_loop_response.hpp"
#include "modules/pid-advisor/pid_tuner.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <locale>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

namespace {

using logging::Severity;
using pidadvisor::PidDeviceRecord;

constexpr double kInf = std::numeric_limits<double>::infinity();
// An absolute bound: nelderMead() stops once the sums of the vertices move by less than this per
// gain, on average, between two iterations. It does not scale with the size of the gains.
constexpr double kTolerance = 2.220446049250313e-08;
// Shared by the model fit and the trials on the instrument. Reaching it is no failure:
// nelderMead() logs a warning and returns its best vertex, which the callers use like a converged
// one.
constexpr uint64_t kIterationLimit = 100000;
// Bits of pid/mode, combined by addition: 5 selects P and D, 15 all four. The result of a fit
// holds the selected values in this order and without gaps.
constexpr int64_t kModeP = 1;
constexpr int64_t kModeI = 2;
constexpr int64_t kModeD = 4;
constexpr int64_t kModeDLimit = 8;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool iEquals(const std::string& a, const char* b) { return boost::algorithm::iequals(a, b, std::locale()); }
bool iStartsWith(const std::string& a, const char* b) {
  return boost::algorithm::istarts_with(a, b, std::locale());
}

// In a catch block of a computation: the failure logged, so that the
// module goes on without a result.
void logIncompleteCalculation() {
  try {
    // Throws the exception being handled once more to sort it by type. Outside a catch block there
    // is none, and the program would end here.
    throw;
  } catch (const OXInterruptException&) {
    OX_LOG(Severity::debug) << "PID Advisor: calculation interrupted";
  } catch (const std::exception& e) {
    OX_LOG(Severity::warning) << "PID Advisor: calculation was incomplete - no result produced. " << e.what();
  } catch (...) {
    OX_LOG(Severity::warning) << "PID Advisor: calculation was incomplete - no result produced";
  }
}

}  // namespace

PidAdvisor::PidAdvisor(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                       const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("pidAdvisor", std::move(handler), session, directory, subDirectory) {
  // The inputs are bound to the settings that a calculation copies; a
  // change of a loop model input asks for a new model.
  using M = PidAdvisor;
  auto& s = settings_;
  const auto model = [this] { onModelParamChanged(); };
  // Inputs of the loop model carry the model hook; the display and tuner values are bound without
  // it, so changing them does not ask for a new initial guess. The commands "calculate",
  // "response", "tune" and "todevice" have no hook: run() polls them when it is idle. pid/mode
  // starts at 1, so a fit has at least one value to vary, whereas tuner/mode may select nothing, a
  // case that tune() handles.
  makeModuleParams(
      paramFactory(),
      {
          intParam("tf/input", s.tfInput, {0, 4}).bind(s.tfInput).hook(model).into(tfInput_),
          intParam("tf/output", s.tfOutput, {0, 4}).bind(s.tfOutput).hook(model).into(tfOutput_),
          intParam("tf/closedloop", s.tfClosedLoop, kZeroOrOne)
              .bind(s.tfClosedLoop)
              .hook(model)
              .into(tfClosedLoop_),
          stringParam("pid/type", s.pidType).bind(s.pidType).hook(this, &M::onPidTypeChanged).into(pidType_),
          doubleParam("pid/p", s.pidP, kAnyFiniteDouble).bind(s.pidP).hook(this, &M::clampP).into(pidP_),
          doubleParam("pid/i", s.pidI, kAnyFiniteDouble).bind(s.pidI).hook(this, &M::clampI).into(pidI_),
          doubleParam("pid/d", s.pidD, kAnyFiniteDouble).bind(s.pidD).hook(this, &M::clampD).into(pidD_),
          doubleParam("pid/dlimittimeconstant", s.pidDLimitTimeConstant, kNonNegativeDouble)
              .bind(s.pidDLimitTimeConstant)
              .hook(this, &M::clampDLimitTimeConstant)
              .into(pidDLimitTimeConstant_),
          doubleParam("pid/rate", s.pidRate, {0.0, 1e9}).bind(s.pidRate).hook(model).into(pidRate_),
          intParam("pid/mode", s.pidMode, {1, 15}).bind(s.pidMode).hook(model).into(pidMode_),
          doubleParam("pid/targetbw", s.pidTargetBw, {0.0, 1e9})
              .bind(s.pidTargetBw)
              .hook(model)
              .into(pidTargetBw_),
          intParam("pid/autobw", s.pidAutoBw, kZeroOrOne).bind(s.pidAutoBw).hook(model).into(pidAutoBw_),
          intParam("pid/autolimit", s.pidAutoLimit, kZeroOrOne)
              .bind(s.pidAutoLimit)
              .hook(model)
              .into(pidAutoLimit_),
          doubleParam("demod/timeconstant", s.demodTimeConstant, {0.0, 1e6})
              .bind(s.demodTimeConstant)
              .hook(model)
              .into(demodTimeConstant_),
          intParam("demod/order", s.demodOrder, {0, 8}).bind(s.demodOrder).hook(model).into(demodOrder_),
          intParam("demod/harmonic", s.demodHarmonic, {1, 1023})
              .bind(s.demodHarmonic)
              .hook(model)
              .into(demodHarmonic_),
          intParam("dut/source", s.dutSource, {0, 6}).bind(s.dutSource).hook(model).into(dutSource_),
          doubleParam("dut/delay", s.dutDelay, {0.0, 1e6}).bind(s.dutDelay).hook(model).into(dutDelay_),
          doubleParam("dut/gain", s.dutGain, kAnyFiniteDouble).bind(s.dutGain).hook(model).into(dutGain_),
          doubleParam("dut/bw", s.dutBw, kAnyFiniteDouble).bind(s.dutBw).hook(model).into(dutBw_),
          doubleParam("dut/fcenter", s.dutFcenter, kAnyFiniteDouble)
              .bind(s.dutFcenter)
              .hook(model)
              .into(dutFcenter_),
          doubleParam("dut/damping", s.dutDamping, kAnyFiniteDouble)
              .bind(s.dutDamping)
              .hook(model)
              .into(dutDamping_),
          doubleParam("dut/q", s.dutQ, kAnyFiniteDouble).bind(s.dutQ).hook(model).into(dutQ_),
          doubleParam("display/freqstart", s.displayFreqStart, {1e-15, 1e15})
              .bind(s.displayFreqStart)
              .into(displayFreqStart_),
          doubleParam("display/freqstop", s.displayFreqStop, {1e-15, 1e15})
              .bind(s.displayFreqStop)
              .into(displayFreqStop_),
          doubleParam("display/timestart", s.displayTimeStart, {0.0, 1e15})
              .bind(s.displayTimeStart)
              .into(displayTimeStart_),
          doubleParam("display/timestop", s.displayTimeStop, {0.0, 1e15})
              .bind(s.displayTimeStop)
              .into(displayTimeStop_),
          doubleParam("bw", 0.0, kAnyFiniteDouble).readOnly().into(bw_),
          intParam("targetfail", 0, kAnyInt).readOnly().into(targetFail_),
          advisorWaveParam("bode").into(bode_),
          advisorWaveParam("impulse").into(impulse_),
          advisorWaveParam("step").into(step_),
          doubleParam("pm", 0.0, kAnyFiniteDouble).readOnly().into(pm_),
          doubleParam("pmfreq", 0.0, kAnyFiniteDouble).readOnly().into(pmFreq_),
          intParam("stable", 0, kAnyInt).readOnly().into(stable_),
          intParam("auto", 1, kZeroOrOne).into(auto_),
          intParam("calculate", 0, kZeroOrOne).into(calculate_),
          intParam("tune", 0, kZeroOrOne).into(tune_),
          stringParam("device", "").hook(this, &M::onDeviceChanged).into(device_),
          intParam("index", 0, {0, 4}).hook(this, &M::readDeviceSettings).into(index_),
          doubleParam("progress", 0.0, kAnyFiniteDouble).readOnly().into(progress_),
          intParam("advancedmode", 0, kZeroOrOne).bind(s.advancedMode).into(advancedMode_),
          intParam("response", 0, kZeroOrOne).into(response_),
          intParam("todevice", 0, kZeroOrOne).into(toDevice_),
          intParam("tuner/mode", s.tunerMode, {0, 15}).bind(s.tunerMode).into(tunerMode_),
          doubleParam("tuner/averagetime", s.tunerAverageTime, {0.0, 3600.0})
              .bind(s.tunerAverageTime)
              .into(tunerAverageTime_),
      });
}

double PidAdvisor::doProgress() {
  // The module thread writes the value under the parameter mutex.
  std::lock_guard<std::mutex> lock(paramMapMutex_);
  return progress_->value();
}

void PidAdvisor::onStart() { setPriority(1); }

// --- Parameter handlers and device reads ---

bool PidAdvisor::isPll() const { return iEquals(settings_.pidType, "pll"); }

// Throws instead of returning an empty name, so that no node path is built without a device.
std::string PidAdvisor::selectedDevice() const {
  const std::string device = device_->value();
  if (device.empty()) OX_THROW(OXException("No device is selected for the PID advisor."));
  return device;
}

// Throws when no device is selected, so its callers run it inside a try block.
const PidDeviceRecord& PidAdvisor::ensureDeviceRecord() {
  return resolver_.ensureDeviceModel(session(), selectedDevice(), settings_.pidType);
}

void PidAdvisor::onModelParamChanged() {
  // Stays set until the next advise(), which then starts from a fresh guess and not from the
  // present gains.
  settings_.modelChanged = true;
  resetIfNotFinished();
}

void PidAdvisor::onPidTypeChanged() {
  // The PLL unit of a KT2 instrument has a record of its own.
  resolver_.forgetDeviceType();
  readDeviceSettings();
  clampP();
  clampI();
  clampD();
  clampDLimitTimeConstant();
  settings_.modelChanged = true;
  resetIfNotFinished();
}

void PidAdvisor::onDeviceChanged() {
  const std::string device = device_->value();
  if (!device.empty() && !isDeviceName(device)) {
    // A pattern such as "*" makes a valid node path, and a write through it
    // would reach every device the server serves.
    device_->set(acceptedDevice_, true);
    OX_THROW(OXException("The PID advisor's device must be a device name, not '" + device + "'."));
  }
  // The name to fall back on when a later one is refused. An empty name passes as well: it
  // deselects the device, and readDeviceSettings() then returns at once.
  acceptedDevice_ = device;
  resolver_.forgetDeviceType();
  readDeviceSettings();
}

// Rounds P to a step the PLL can take and writes it back, so that the parameter shows the value in
// use; for other types the value stays as given. modelChanged is not touched, so gains entered by
// hand can serve advise() as its starting point. clampI() and clampD() work the same way.
void PidAdvisor::clampP() {
  if (isPll()) {
    settings_.pidP = pidadvisor::pllProportionalStep(settings_.pidP);
    pidP_->setDouble(settings_.pidP);
  }
  resetIfNotFinished();
}

void PidAdvisor::clampI() {
  if (isPll()) {
    settings_.pidI = pidadvisor::pllIntegralStep(settings_.pidI);
    pidI_->setDouble(settings_.pidI);
  }
  resetIfNotFinished();
}

void PidAdvisor::clampD() {
  if (isPll()) {
    settings_.pidD = pidadvisor::pllDerivativeStep(settings_.pidD);
    pidD_->setDouble(settings_.pidD);
  }
  resetIfNotFinished();
}

void PidAdvisor::clampDLimitTimeConstant() {
  // Zero is kept as it is and needs no device lookup.
  if (settings_.pidDLimitTimeConstant != 0.0) {
    try {
      // The limit follows from the highest PID rate of the device. Without a selected device the
      // lookup throws, and the value stays as entered, with a warning.
      const double rate = ensureDeviceRecord().maxPidRate;
      settings_.pidDLimitTimeConstant =
          pidadvisor::limitDerivativeTimeConstant(settings_.pidDLimitTimeConstant, rate);
      pidDLimitTimeConstant_->setDouble(settings_.pidDLimitTimeConstant);
    } catch (const std::exception& e) {
      OX_LOG(Severity::warning) << "PID Advisor: Parameter could not be clamped and might be invalid."
                                << e.what();
    } catch (...) {
      OX_LOG(Severity::warning) << "PID Advisor: Parameter could not be clamped and might be invalid.";
    }
  }
  settings_.modelChanged = true;
  resetIfNotFinished();
}

// Compares the device's settings with the copies in settings_ and marks the model as changed when
// they differ. Besides the hooks, run() calls it in each step, so a change made on the instrument
// by another client is noticed too.
void PidAdvisor::readDeviceSettings() {
  const std::string device = device_->value();
  if (device.empty()) return;
  bool changed = false;
  auto& s = settings_;
  try {
    const std::string index = std::to_string(index_->value());
    if (isPll()) {
      PathPlaceholders placeholders("device", device);
      placeholders.set("pll", index);
      // For a PLL the input and output selectors are fixed, and one node remains to be read. The
      // copies are updated after that read has succeeded, so a failure leaves the difference to be
      // found again in the next step.
      changed = s.deviceInput != 3 || s.deviceOutput != 0;
      const int64_t a = session().getInt(
          NodePath(expandPlaceholders(placeholders, "/$device$/plls/$pll$/autotimeconstant")));
      changed = changed || s.pllAutoTimeConstant != (a != 0);
      s.pllAutoTimeConstant = a != 0;
      s.deviceInput = 3;
      s.deviceOutput = 0;
    } else {
      PathPlaceholders placeholders("device", device);
      placeholders.set("pid", index);
      const auto read = [&](const char* leaf) {
        return NodePath(expandPlaceholders(placeholders, std::string("/$device$/") + leaf));
      };
      const double m = session().getDouble(read("system/properties/mintimeconstant"));
      // The comparisons need the values of the previous read, so the selectors and the time
      // constant are stored only after the last node has been read.
      changed = m != s.deviceMinTimeConstant;
      const int64_t in = session().getInt(read("pids/$pid$/input"));
      changed = changed || in != s.deviceInput;
      const int64_t out = session().getInt(read("pids/$pid$/output"));
      changed = changed || out != s.deviceOutput;
      // The selectors stored by the previous read decide; a changed selector
      // takes part in the check from the next read on.
      const auto& kinds = resolver_.deviceRecord().outputKinds;
      const auto kind = kinds.find(s.deviceOutput);
      // The channels are read for this pairing alone; with another one sameInputOutputChannel
      // keeps its last value and has no part in the comparison.
      if (kind != kinds.end() && kind->second == 2 && s.deviceInput == 3) {
        const int64_t oc = session().getInt(read("pids/$pid$/outputchannel"));
        const int64_t ic = session().getInt(read("pids/$pid$/inputchannel"));
        const bool same = ic == oc;
        changed = changed || same != s.sameInputOutputChannel;
        s.sameInputOutputChannel = same;
      }
      s.deviceInput = in;
      s.deviceOutput = out;
      s.deviceMinTimeConstant = m;
    }
  } catch (const OXException&) {
    OX_LOG(Severity::warning) << "Could not access device in PID advisor.";
    // A difference seen before the failing read still causes the reset, but modelChanged waits for
    // a read that completes.
    if (changed) resetIfNotFinished();
    return;
  }
  s.modelChanged = s.modelChanged || changed;
  if (changed) resetIfNotFinished();
}

// --- Tuning, advising, calculating ---

bool PidAdvisor::tune() {
  // Searches for the gains with the instrument as the cost function. False tells run() to drop the
  // pending requests; true covers both a finished search and a tuner/mode that selects nothing.
  OX_LOG(Severity::status) << "PID tuning ...";
  std::optional<pidadvisor::PidTuner> tuner;
  std::vector<double> start;
  // The search writes every trial to the instrument: what stays there in the
  // end must be its best, or, when it did not end, what was there before.
  const auto restoreStart = [&](const char* why) {
    // The tuner is built and the start vector filled before the first trial. If either is missing,
    // no trial was written and there is nothing to put back.
    if (!tuner || start.empty()) return;
    try {
      tuner->writeGains(start);
      OX_LOG(Severity::status) << "PID tuning " << why
                               << ": the gains it started from are back on the instrument.";
    } catch (const std::exception& e) {
      OX_LOG(Severity::warning) << "PID tuning " << why
                                << ": could not write back the gains it started from. " << e.what();
    }
  };
  try {
    ensureDeviceRecord();
    tuner.emplace(session(), selectedDevice(), index_->value(), settings_, &interruptRequested_);
    // The search works on a copy that ends with the try block. The original lives outside it,
    // where restoreStart can still use it from the catch blocks.
    pidadvisor::PidTuner cost = *tuner;
    start = tuner->startVector();
    if (start.empty()) {
      OX_LOG(Severity::warning) << "PID tuning: tuner/mode selects no gain to tune.";
      return true;
    }
    // Left empty, so that nelderMead() builds it from the start values: gains of 2.0 and 0.5 give
    // the vertices (2.1, 0.5), (2.0, 0.525) and (2.0, 0.5).
    pidadvisor::Simplex simplex;
    const auto best = pidadvisor::nelderMead(cost, start, simplex, kIterationLimit, {}, kTolerance);
    tuner->writeGains(best);
    OX_LOG(Severity::status) << "PID tuning: the best gains found are on the instrument.";
    return true;
  } catch (const OXInterruptException&) {
    OX_LOG(Severity::debug) << "PID Advisor: tuning interrupted";
    restoreStart("interrupted");
  } catch (const std::exception& e) {
    OX_LOG(Severity::warning) << "PID Advisor: calculation was incomplete - tuning aborted. " << e.what();
    restoreStart("failed");
  } catch (...) {
    OX_LOG(Severity::warning) << "PID Advisor: calculation was incomplete - tuning aborted";
    restoreStart("failed");
  }
  return false;
}

bool PidAdvisor::advise() {
  // Fits the values selected by pid/mode to the loop model and stores them in the parameters and
  // in settings_; the instrument is not written. The demodulator and the rate are settled first,
  // because the fit is built from them. A failure is logged and returns false, and what was
  // assigned before it stays.
  OX_LOG(Severity::status) << "PID Advisor advise ...";
  try {
    const PidDeviceRecord& record = ensureDeviceRecord();
    auto& s = settings_;
    // Gives the demodulator five times the target bandwidth, but no more than its shortest time
    // constant allows. With a limit of 100000, a target of 1000 gives 5000, while a target of
    // 50000 would need 250000 and gets 100000.
    if (s.pidAutoBw != 0 && s.deviceInput <= 3) {
      const DemodulatorFilter filter(static_cast<uint64_t>(s.demodOrder));
      const double limit = filter.tcToBandwidth3dB(s.deviceMinTimeConstant);
      const double bw = s.pidTargetBw == kInf ? limit : std::min(5.0 * s.pidTargetBw, limit);
      s.demodTimeConstant = filter.bandwidth3dBToTc(bw);
      demodTimeConstant_->setDouble(s.demodTimeConstant);
    }
    {
      std::lock_guard<std::mutex> lock(moduleMutex_);
      if (iEquals(record.typeName, "KT2PLL")) {
        pidRate_->setDouble(record.maxPidRate);
      } else {
        // Divides the highest rate by a power of two while keeping it at 10000 times the target
        // bandwidth or more, where the device can reach that. A maximum of 7.5e7 and a target of
        // 1000 give log2(7.5) = 2.9, so n = 2 and the rate is 1.875e7.
        double n = std::floor(std::log2(record.maxPidRate / (10000.0 * s.pidTargetBw)));
        // The negated comparison turns NaN into 0 as well as negative values, which arise when the
        // maximum is below 10000 times the target. A target of 0 gives infinity, which the next
        // line brings down to 7, a division by 128.
        if (!(n > 0.0)) n = 0.0;
        if (n > 7.0) n = 7.0;
        pidRate_->setDouble(record.maxPidRate / std::ldexp(1.0, static_cast<int>(n)));
      }
      // Read back from the parameter, so that the fit works with the value the client sees.
      s.pidRate = pidRate_->value();
    }
    pidadvisor::PidFit fit(record, s, &interruptRequested_, true);
    const bool zeroGain = ((s.pidMode & kModeP) != 0 && s.pidP == 0.0) ||
                          ((s.pidMode & kModeI) != 0 && s.pidI == 0.0) ||
                          ((s.pidMode & kModeD) != 0 && s.pidD == 0.0);
    if (s.modelChanged || zeroGain) {
      fit.initialGuess();
      // Until a model input changes again, further calls continue from the gains found last.
      s.modelChanged = false;
    }
    // Copied after the guess, so that the start vector taken from it includes the guessed gains.
    pidadvisor::PidFit cost = fit;
    const std::vector<double> start = cost.startVector();
    pidadvisor::Simplex simplex;
    // Progress of the search from 0 to 1 maps to 0.05 to 0.95, so half way reads 0.05 + 0.9 * 0.5
    // = 0.5. The final 1.0 follows once the gains are stored.
    const auto result = pidadvisor::nelderMead(
        cost, start, simplex, kIterationLimit, [this](double p) { progress_->setDouble(0.05 + 0.9 * p); },
        kTolerance);
    const bool pll = isPll();
    {
      std::lock_guard<std::mutex> lock(moduleMutex_);
      // Counts through the result in the order of the mode bits. With mode 5, P is element 0 and D
      // is element 1; a fixed index per gain would fail for such gaps.
      std::size_t next = 0;
      if ((s.pidMode & kModeP) != 0) {
        const double p = result.at(next++);
        // The search varies gains continuously, so PLL gains are rounded to valid steps
        // afterwards. settings_ takes the stored value back, and calculate() then computes the
        // response of the rounded gains.
        pidP_->setDouble(pll ? pidadvisor::pllProportionalStep(p) : p);
        s.pidP = pidP_->value();
      }
      if ((s.pidMode & kModeI) != 0) {
        const double i = result.at(next++);
        pidI_->setDouble(pll ? pidadvisor::pllIntegralStep(i) : i);
        s.pidI = pidI_->value();
      }
      if ((s.pidMode & kModeD) != 0) {
        const double d = result.at(next++);
        pidD_->setDouble(pll ? pidadvisor::pllDerivativeStep(d) : d);
        s.pidD = pidD_->value();
      }
      if ((s.pidMode & kModeDLimit) != 0) {
        // Subject to the same limit that clampDLimitTimeConstant() applies to a value entered by
        // the client.
        const double t = pidadvisor::limitDerivativeTimeConstant(result.at(next++), record.maxPidRate);
        pidDLimitTimeConstant_->setDouble(t);
        s.pidDLimitTimeConstant = pidDLimitTimeConstant_->value();
      }
    }
    progress_->setDouble(1.0);
    return true;
  } catch (...) {
    logIncompleteCalculation();
  }
  return false;
}

bool PidAdvisor::calculate() {
  // Computes the response for the present settings and keeps it in members; the parameters change
  // later, in publish(). An exception from the computation comes before the first assignment, so
  // the previous results stay whole.
  try {
    const PidDeviceRecord& record = ensureDeviceRecord();
    pidadvisor::PidLoopResponse r =
        pidadvisor::calculateLoopResponse(record, settings_, grids_, &interruptRequested_);
    resultBw_ = r.bw;
    resultTargetFail_ = r.targetFail;
    if (r.hasMargins) {
      // Without margins the previous threshold is kept, while the phase margin values below are
      // taken over in either case.
      pmThreshold_ = r.pmThreshold;
    } else {
      OX_LOG(Severity::status) << "No margins.";
    }
    resultPm_ = r.pm;
    resultPmFreq_ = r.pmFreq;
    resultStable_ = r.stable;
    bodeResponse_ = std::move(r.bode);
    stepResponse_ = std::move(r.step);
    return true;
  } catch (...) {
    logIncompleteCalculation();
  }
  return false;
}

// --- Transfer to the instrument ---

void PidAdvisor::checkFiniteTransfer() const {
  // Gathers the doubles that toDevice() is about to write and checks them before the first write.
  // The conditions here mirror its branches: a double added there needs an entry here, or it would
  // reach the instrument unchecked.
  std::vector<std::pair<const ModuleParam*, double>> values;
  const auto add = [&](const std::shared_ptr<ModuleParamDouble>& param) {
    values.emplace_back(param.get(), param->value());
  };
  add(pidP_);
  add(pidI_);
  add(pidD_);
  add(demodTimeConstant_);
  if (!isPll()) {
    if (!iStartsWith(resolver_.deviceTypeName(), "kt2")) {
      add(pidRate_);
      add(pidDLimitTimeConstant_);
    }
    if (dutSource_->value() == 4) {
      add(dutFcenter_);
      if (pidAutoLimit_->value() != 0) add(bw_);
    }
  }
  // The check receives the parameter along with the value, so that its error can tell which one
  // was refused.
  for (const auto& [param, value] : values) checkFiniteForDevice(*param, value);
}

bool PidAdvisor::toDevice() {
  // Shared by both ways to fail, so that a refusal by the advisor and one by the instrument give
  // the same warning.
  const auto failed = [] {
    OX_LOG(Severity::warning) << "Could not access device in PID advisor during 'To Device' command.";
    return false;
  };
  try {
    checkFiniteTransfer();
  } catch (const OXAPIException& e) {
    // Refused as a write the instrument refuses, but before the first one:
    // the instrument keeps all of its values, and the advisor goes on. It is
    // the one refusal that is the advisor's own, so the record after the
    // warning says which parameter; the instrument's is the warning alone.
    failed();
    OX_LOG(Severity::debug) << e.what();
    return false;
  }
  // The writes go out one by one. When the instrument refuses one, those before it remain in
  // effect and the rest are not sent.
  try {
    PathPlaceholders placeholders("device", selectedDevice());
    placeholders.set("index", std::to_string(index_->value()));
    const auto path = [&](const char* leaf) {
      return NodePath(expandPlaceholders(placeholders, std::string("/$device$/") + leaf));
    };
    ClientSession& s = session();
    if (isPll()) {
      // Written as 0 before the gains and the time constant. If the automatic time constant was
      // on, the next readDeviceSettings() sees the difference and marks the model as changed.
      s.setInt(path("plls/$index$/autotimeconstant"), 0);
      s.setInt(path("plls/$index$/autopid"), 0);
      s.setDouble(path("plls/$index$/p"), pidP_->value());
      s.setDouble(path("plls/$index$/i"), pidI_->value());
      s.setDouble(path("plls/$index$/d"), pidD_->value());
      s.setDouble(path("plls/$index$/timeconstant"), demodTimeConstant_->value());
      s.setInt(path("plls/$index$/order"), demodOrder_->value());
      s.setInt(path("plls/$index$/harmonic"), demodHarmonic_->value());
      return true;
    }
    // Instruments of this kind are sent neither the rate nor the derivative limit, and they take a
    // single range where others take two limits.
    const bool kt2 = iStartsWith(resolver_.deviceTypeName(), "kt2");
    s.setDouble(path("pids/$index$/p"), pidP_->value());
    s.setDouble(path("pids/$index$/i"), pidI_->value());
    s.setDouble(path("pids/$index$/d"), pidD_->value());
    if (!kt2) {
      s.setDouble(path("pids/$index$/rate"), pidRate_->value());
      s.setDouble(path("pids/$index$/dlimittimeconstant"), pidDLimitTimeConstant_->value());
    }
    s.setInt(path("pids/$index$/demod/order"), demodOrder_->value());
    s.setDouble(path("pids/$index$/demod/timeconstant"), demodTimeConstant_->value());
    s.setInt(path("pids/$index$/demod/harmonic"), demodHarmonic_->value());
    if (dutSource_->value() == 4) {
      s.setDouble(path("pids/$index$/center"), dutFcenter_->value());
      if (pidAutoLimit_->value() != 0) {
        // The bandwidth published by the last calculation sets the span around the centre: 500
        // gives a range of 1000, or limits of -1000 and 1000.
        const double bw = bw_->value();
        if (kt2) {
          s.setDouble(path("pids/$index$/range"), 2.0 * bw);
        } else {
          s.setDouble(path("pids/$index$/limitlower"), -2.0 * bw);
          s.setDouble(path("pids/$index$/limitupper"), 2.0 * bw);
        }
      }
    }
    return true;
  } catch (const OXException&) {
    return failed();
  }
}

// Shows a request that is still waiting in the queue. Other parameters, and values that hold no
// integer, are left as they are.
void PidAdvisor::showRequestWhileLost(ModuleParam& param, const QueuedValue& value) {
  // "calculate" reads 1 until the execute that connects again has advised
  // and calculated (a larger number is taken as 1); a 0 would say it had.
  const auto* number = std::get_if<int64_t>(&value);
  if (&param == calculate_.get() && number && *number >= 1) calculate_->setInt(1);
}

// --- The run step ---

void PidAdvisor::run() {
  // Client changes come first and the device's settings second, so the computation chosen below
  // sees both.
  processCommands();
  readDeviceSettings();
  if (finished_) {
    sleepMs(10);
    sleepMs(5);
    return;
  }
  switch (state_) {
    case kIdle:
      sleepMs(10);
      break;
    case kTune:
      state_ = tune() ? kIdle : kFailed;
      break;
    case kAdvise:
      // Advising and calculating take a step each, so commands are processed in between.
      // Publishing follows in the same step as the calculation.
      state_ = advise() ? kCalculate : kFailed;
      break;
    case kCalculate:
      state_ = calculate() ? kPublish : kFailed;
      break;
    case kAutoCalculate:
      // Nobody asked for this calculation, so its failure returns to idle directly and clears no
      // request of the client.
      state_ = calculate() ? kPublish : kIdle;
      break;
    case kToDevice:
      // A failure other than the device's ends this thread; run again, the
      // advisor does not retry the transfer.
      state_ = kFailed;
      state_ = toDevice() ? kIdle : kFailed;
      break;
    default:
      break;
  }
  // Taken only after the computation: advise() locks the same mutex, which is not recursive, and a
  // lock held across the switch would block the thread for good.
  std::unique_lock<std::mutex> lock(moduleMutex_);
  if (state_ == kIdle) {
    // One request is taken per idle step, in the order tune, calculate, response, todevice;
    // automatic recalculation comes last.
    if (tune_->value() == 1) {
      state_ = kTune;
    } else if (calculate_->value() == 1) {
      state_ = kAdvise;
      // "calculate" itself keeps reading 1 while the work goes on. This flag makes publish() reset
      // it, so a client can wait for the 0.
      calculateRequested_ = true;
    } else if (response_->value() == 1) {
      state_ = kCalculate;
      responseRequested_ = true;
    } else if (toDevice_->value() == 1) {
      // Reset before the transfer, so that one request causes one attempt, whether it succeeds or
      // not.
      toDevice_->setInt(0);
      state_ = kToDevice;
    } else if (calculate_->value() == 0 && tune_->value() == 0 && auto_->value() != 0) {
      if (!paramChangeDetected_) {
        // Nothing to do: the mutex is given up before the longer sleep, so that other threads need
        // not wait for it.
        lock.unlock();
        sleepMs(100);
        return;
      }
      OX_LOG(Severity::debug) << "Detected advisor parameter change. Will calculate frequency response.";
      // Recomputes the response with the gains as they are; new gains come only from an explicit
      // request.
      state_ = kAutoCalculate;
      // Cleared before the calculation starts, so a change that arrives later is still seen and
      // leads to another one.
      paramChangeDetected_ = false;
    }
    lock.unlock();
    sleepMs(5);
    return;
  }
  // Clears the requests, otherwise the next idle step would start the failed work again.
  // "todevice" is not among them, as it was reset when the transfer began.
  if (state_ == kFailed) {
    response_->setInt(0);
    responseRequested_ = false;
    calculate_->setInt(0);
    calculateRequested_ = false;
    tune_->setInt(0);
    state_ = kIdle;
    lock.unlock();
    sleepMs(5);
    return;
  }
  if (state_ == kPublish) {
    // Runs with moduleMutex_ held, which covers the whole set of results.
    publish();
    state_ = kIdle;
  }
  lock.unlock();
  sleepMs(5);
}

void PidAdvisor::publish() {
  // Copies the stored results to the output parameters and then ends the request that asked for
  // them. The caller holds moduleMutex_, and this method must not lock it again.
  bw_->setDouble(resultBw_);
  // The display range is set to the first and last point of the grid used, so it matches the
  // published curve. An empty grid leaves it unchanged.
  if (!grids_.bodeFrequencies.empty()) {
    displayFreqStart_->setDouble(grids_.bodeFrequencies.front());
    displayFreqStop_->setDouble(grids_.bodeFrequencies.back());
  }
  if (!grids_.stepTimes.empty()) {
    displayTimeStart_->setDouble(grids_.stepTimes.front());
    displayTimeStop_->setDouble(grids_.stepTimes.back());
  }
  // The wave takes its columns separately, so the complex values are split into real and imaginary
  // parts next to the frequencies.
  std::vector<double> real;
  std::vector<double> imag;
  for (const auto& v : bodeResponse_) {
    real.push_back(v.real());
    imag.push_back(v.imag());
  }
  bode_->set(CoreAdvisorWave(0, 0, grids_.bodeFrequencies, real, imag));
  std::vector<double> times;
  std::vector<double> values;
  for (const auto& [t, v] : stepResponse_) {
    times.push_back(t);
    values.push_back(v);
  }
  // A step response is real; the third column is filled with zeros to the same length as the
  // times.
  step_->set(CoreAdvisorWave(1, 0, times, values, std::vector<double>(times.size(), 0.0)));
  targetFail_->setInt(resultTargetFail_ ? 1 : 0);
  pm_->setDouble(resultPm_);
  pmFreq_->setDouble(resultPmFreq_);
  stable_->setInt(resultStable_ ? 1 : 0);
  // Reset after the results are set, so a client that sees the 0 finds the new values in place.
  // The flags confine the reset to the request that was actually served.
  if (responseRequested_) {
    response_->setInt(0);
    responseRequested_ = false;
  }
  if (calculateRequested_) {
    calculate_->setInt(0);
    calculateRequested_ = false;
  }
}

}  // namespace orvex
