// The compensation step driver: the settings snapshot and its check, the
// child sweeper's configuration and the passes over the range settings.

#include "modules/impedance/impedance_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/impedance/compensation_freq_limits.hpp"
#include "modules/impedance/compensation_guards.hpp"
#include "modules/impedance/impedance_vocabulary.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

using impedance::RangeSetting;
using impedance::RangeSettings;
using logging::Severity;

namespace {

// Runs one compensation step from start to finish and turns an exception on the way into a message
// and a false result. A step first restores the device to a saved snapshot of its settings, or
// takes a new snapshot when status is 0. It then configures the child sweeper and hands the ranges
// that measuredIn accepts to measureCalibrationTrace, one sweep after another. A second comparison
// after the sweeps decides the result: a difference clears the messages and sets status to 0, so
// the next step begins with a new snapshot.
constexpr const char* kImpedanceMode = "/$device$/imps/0/mode";

int64_t readInt(ClientSession& session, const PathPlaceholders& placeholders, const char* pathTemplate) {
  return session.getInt(NodePath(expandPlaceholders(placeholders, pathTemplate)));
}

void writeInt(ClientSession& session, const PathPlaceholders& placeholders, const char* pathTemplate,
              int64_t value) {
  session.setInt(NodePath(expandPlaceholders(placeholders, pathTemplate)), value);
}

// The rule list that derives a range's trace of step `s` (load steps share
// one), four- or two-terminal.
const std::vector<uint64_t>& ruleFor(const RangeSetting& r, int32_t s, bool twoTerminal) {
  // Steps 2 and 3 collapse to one case: s = 3 gives min(3, 2) = 2 and so the load rule. The
  // returned reference points into r, which has to outlive its use.
  switch (std::min(s, 2)) {
    case 0:
      return twoTerminal ? r.short2TRule : r.short4TRule;
    case 1:
      return twoTerminal ? r.open2TRule : r.open4TRule;
    default:
      return twoTerminal ? r.load2TRule : r.load4TRule;
  }
}

// Whether the range's trace of step `s` is measured (not derived) in this
// pass; load steps measure only the ranges whose load belongs to them.
bool measuredIn(const RangeSetting& r, int32_t s, bool twoTerminal) {
  // With loadStep4T = 2 a range is measured in step 2 and skipped in step 3. Short and open steps
  // go straight to the rule test, where an empty rule means the trace is measured.
  if (s >= 2 && static_cast<int64_t>(twoTerminal ? r.loadStep2T : r.loadStep4T) != s) return false;
  return ruleFor(r, s, twoTerminal).empty();
}

}  // namespace

// The values fill the struct by position, so their order has to follow its field order. Precision
// 1 picks the first set and any other value the second. runCalibrationStep hands the numbers to
// the sweeper and sweepTimeLimit derives the deadline from them, so a change here reaches both.
ImpedanceModule::PrecisionSweepSettings ImpedanceModule::precisionSweepSettings(int32_t precision) {
  if (precision == 1) return {2.0, 200.0, 4.5e-06, 50.0, 0.5};
  return {10.0, 160.0, 4.5e-05, 20.0, 0.1};
}

// Returns true only if no sweep threw and the closing check found the settings as they were saved.
// The stop flag is polled inside measureCalibrationTrace, so a stop request arrives here as an
// OXInterruptException.
bool ImpedanceModule::runCalibrationStep(int32_t s, const std::atomic<bool>& stopFlag) {
  try {
    // The sweep's ends and the load set the drive: refused before the
    // device is touched.
    checkFiniteDeviceInputs(true);
    // With a nonzero status the earlier snapshot stays in force and changed settings are written
    // back, so that the steps share the same conditions. Saving in both cases would silently
    // accept a change made between two steps.
    if (status != 0) {
      checkCalibrationSettings(true);
    } else {
      saveCalibrationSettings();
    }
    progressParam->setDouble(0.0);
    const std::string name =
        impedance::impedanceStep2String(static_cast<uint32_t>(mode), static_cast<uint64_t>(s));
    {
      const std::string text = "Started calibration step " + name + ".";
      OX_LOG(Severity::status) << text;
      messageList.appendMessage(0, text);
    }
    messageList.progress = progressParam->value();
    messageParam->set(messageText(messageList, true));

    // The high impedance list comes first, but only for a mode with the load bit and a current
    // input that is not auxiliary. The mode is compared as a whole for the internal list, and the
    // rest use the user list. A position in the chosen list is also the position in
    // calibData.traces, so the two have to stay in the same order.
    const RangeSettings& list =
        (highImpedanceLoad && (mode & impedance::calibModeLoad) != 0 && !currentInputIsAux)
            ? highImpedanceRangeSettings
        : mode == static_cast<int32_t>(impedance::calibModeInternal) ? internalRangeSettings
                                                                     : userRangeSettings;
    PathPlaceholders placeholders("device", device);
    placeholders.set("vDemod", std::to_string(voltageDemod));
    placeholders.set("cDemod", std::to_string(currentDemod));
    ClientSession& s0 = session();
    const bool twoTerminal = readInt(s0, placeholders, kImpedanceMode) == 1;

    // A stopped child has to run again before the first trace, because measureCalibrationTrace
    // treats a stopped sweeper as a failed sweep.
    if (sweeper->stopped()) sweeper->start();
    const PrecisionSweepSettings sweep = precisionSweepSettings(precision);
    sweeper->setString("sweep/device", device);
    sweeper->setString("sweep/gridnode", "oscs/0/freq");
    sweeper->setDouble("sweep/start", freqStart);
    sweeper->setDouble("sweep/stop", freqStop);
    sweeper->setInt("sweep/samplecount", sampleCount);
    sweeper->setInt("sweep/loopcount", 1);
    sweeper->setInt("sweep/xmapping", 1);
    sweeper->setInt("sweep/scan", 0);
    sweeper->setDouble("sweep/bandwidth", 0.0);
    sweeper->setDouble("sweep/maxbandwidth", sweep.maxBandwidth);
    sweeper->setInt("sweep/bandwidthoverlap", 1);
    sweeper->setDouble("sweep/omegasuppression", sweep.omegaSuppression);
    // sweepTimeLimit repeats this 0.001 as a literal in its time per point, so the two have to
    // change together.
    sweeper->setDouble("sweep/settling/time", 0.001);
    sweeper->setDouble("sweep/settling/inaccuracy", sweep.settlingInaccuracy);
    sweeper->setDouble("sweep/averaging/tc", sweep.averagingTc);
    sweeper->setInt("sweep/averaging/sample", 20);
    sweeper->setDouble("sweep/averaging/time", sweep.averagingTime);
    // These are the three nodes measureCalibrationTrace reads back after a sweep. It throws when
    // one of them has no result, so a path dropped here makes the step fail.
    for (const char* path : {"/$device$/imps/0/sample", "/$device$/demods/$vDemod$/sample",
                             "/$device$/demods/$cDemod$/sample"}) {
      sweeper->subscribe(expandPlaceholders(placeholders, path));
    }

    const bool np = deviceFamily == familyNp;
    const bool internal = mode == static_cast<int32_t>(impedance::calibModeInternal);
    // Passed by reference through both passes below and raised once per trace, so the progress
    // runs on from the first pass into the second.
    uint64_t traceCounter = 0;
    uint64_t traceCount = 0;
    if (mode == static_cast<int32_t>(impedance::calibModeLoadLoadLoad) || currentInputIsAux) {
      traceCount = 1;
    } else {
      // Uses the same test as the loops below, so the progress ends at 1. For example, five ranges
      // of which two have a rule give three traces, each worth a third.
      traceCount = static_cast<uint64_t>(std::count_if(
          list.begin(), list.end(), [&](const RangeSetting& r) { return measuredIn(r, s, false); }));
      if (internal && np) {
        traceCount += static_cast<uint64_t>(std::count_if(
            list.begin(), list.end(), [&](const RangeSetting& r) { return measuredIn(r, s, true); }));
      }
    }
    if (internal) writeInt(s0, placeholders, kImpedanceMode, 0);

    const auto measure = [&](size_t i, bool terminal2) {
      measureCalibrationTrace(static_cast<uint32_t>(s), i, list[i], terminal2, traceCounter, traceCount,
                              stopFlag, true);
    };
    for (size_t i = 0; i < list.size(); ++i) {
      const RangeSetting& r = list[i];
      if (!measuredIn(r, s, false)) continue;
      if (s == 1 && (mode & impedance::calibModeOpen) != 0) {
        // The named object lives until the continue, so it spans the whole sweep and is destroyed
        // even if the sweep throws. An unnamed temporary would be gone before the sweep began.
        impedance::SetOpenFreqLimits limits(device, s0);
        measure(i, twoTerminal);
        continue;
      }
      if ((s == 2 || s == 3) && np && (mode & impedance::calibModeLoad) != 0 && !currentInputIsAux) {
        // Scoped to this one trace in the same way, and created before measure sets the ranges of
        // the inputs.
        impedance::SetManualInputRange manual(device, s0);
        measure(i, twoTerminal);
        continue;
      }
      measure(i, twoTerminal);
      // Load step 2 ends after its first measured range in these modes, which fits the traceCount
      // of 1 chosen above.
      if (s == 2 && (mode == static_cast<int32_t>(impedance::calibModeLoadLoadLoad) || currentInputIsAux))
        break;
    }

    if (np && internal) {
      // Both objects cover the whole two-terminal pass. They are destroyed in reverse order at the
      // end of this block, before the closing check reads the mode node again.
      impedance::SetVoltageInputOff voltageOff(deviceFamily, device, s0);
      impedance::SetTwoTerminalMode twoTerminalMode(device, s0);
      for (size_t i = 0; i < list.size(); ++i) {
        if (measuredIn(list[i], s, true)) measure(i, true);
      }
    }

    // Has to come after the last sweep, or a change made during it would go unnoticed. The call
    // itself files the message and resets status when something differs.
    const bool invalid = checkCalibrationSettings(false);
    if (!invalid) {
      const std::string text = "Calibration step " + name + " successfully finished.";
      OX_LOG(Severity::status) << text;
      messageList.appendMessage(0, text);
    }
    return !invalid;
  } catch (const OXInterruptException&) {
    // Handlers are tried from the top, so keeping this one first files a requested stop with code
    // 0 and debug severity instead of as a failure with code 2.
    messageList.appendMessage(0, "Calibration interrupted.");
    OX_LOG(Severity::debug) << "Impedance module: Calibration interrupted.";
  } catch (const OXException& e) {
    const std::string text = std::string("Calibration failed. ") + e.what();
    OX_LOG(Severity::error) << text;
    messageList.appendMessage(2, text);
  } catch (...) {
    // Catches what is no OXException, such as std::bad_alloc, so that it does not leave the
    // method.
    OX_LOG(Severity::warning) << "Impedance module: Calibration failed.";
    messageList.appendMessage(2, "Calibration failed.");
  }
  return false;
}

// Each node read here has its counterpart in the tables of checkCalibrationSettings. A setting
// added to one of the two methods has to be added to the other.
void ImpedanceModule::saveCalibrationSettings() {
  const PathPlaceholders placeholders("device", device);
  ClientSession& s = session();
  impedance::CalibrationSettings& c = calibrationSettings;
  c.impedanceMode = readInt(s, placeholders, kImpedanceMode);
  c.autoInputRange = readInt(s, placeholders, "/$device$/imps/0/auto/inputrange");
  c.cableLength = readInt(s, placeholders, "/$device$/system/impedance/calib/cablelength");
  c.internalCalibEnable = readInt(s, placeholders, "/$device$/imps/0/calib/internal/enable");
  c.userCalibEnable = readInt(s, placeholders, "/$device$/imps/0/calib/user/enable");
  c.voltageInvert = readInt(s, placeholders, "/$device$/imps/0/voltage/invert") != 0;
  c.currentInvert = readInt(s, placeholders, "/$device$/imps/0/current/invert") != 0;
  c.currentInputSelect = static_cast<impedance::ImpedanceInputNumber>(
      readInt(s, placeholders, "/$device$/imps/0/current/inputselect"));
  c.voltageInputSelect = static_cast<impedance::ImpedanceInputNumber>(
      readInt(s, placeholders, "/$device$/imps/0/voltage/inputselect"));
  updateAuxInputFlags();
}

// With restore set, changed numbers and flags are written back and the result is false, so the
// step goes on. Without it nothing is written, and any difference invalidates the data and returns
// true.
bool ImpedanceModule::checkCalibrationSettings(bool restore) {
  const PathPlaceholders placeholders("device", device);
  ClientSession& s = session();
  impedance::CalibrationSettings& c = calibrationSettings;
  std::string changes;

  struct Number {
    const char* path;
    int64_t* saved;
    const char* text;
  };
  // clang-format off
  const Number numbers[] = {
      {kImpedanceMode, &c.impedanceMode, "Please do not change 2T/4T mode during compensation."},
      {"/$device$/imps/0/auto/inputrange", &c.autoInputRange, "Please do not enable or disable autoranging during compensation."},
      {"/$device$/system/impedance/calib/cablelength", &c.cableLength, "Please do not change the cable length during compensation."},
      {"/$device$/imps/0/calib/internal/enable", &c.internalCalibEnable, "Please do not enable or disable internal calibration during compensation."},
      {"/$device$/imps/0/calib/user/enable", &c.userCalibEnable, "Please do not enable or disable user compensation during compensation."},
  };
  // clang-format on
  for (const Number& n : numbers) {
    if (*n.saved == readInt(s, placeholders, n.path)) continue;
    // Each text brings its own leading line break, so an empty string later means that nothing
    // changed.
    changes += std::string("\n") + n.text;
    if (restore) writeInt(s, placeholders, n.path, *n.saved);
  }

  struct Flag {
    const char* path;
    bool saved;
    const char* text;
  };
  const Flag flags[] = {
      {"/$device$/imps/0/voltage/invert", c.voltageInvert,
       "Please do not enable or disable voltage invert during compensation."},
      {"/$device$/imps/0/current/invert", c.currentInvert,
       "Please do not enable or disable current invert during compensation."},
  };
  for (const Flag& f : flags) {
    // Compared as a truth value: a node reading 2 still matches a saved true. A restore writes
    // plain 1 or 0.
    const bool current = readInt(s, placeholders, f.path) != 0;
    if (current == f.saved) continue;
    changes += std::string("\n") + f.text;
    if (restore) writeInt(s, placeholders, f.path, f.saved ? 1 : 0);
  }

  // A changed input is reported but kept: the user chose it.
  struct Input {
    const char* path;
    impedance::ImpedanceInputNumber saved;
    const char* text;
  };
  const Input inputs[] = {
      {"/$device$/imps/0/voltage/inputselect", c.voltageInputSelect,
       "Please do not change the voltage input during compensation."},
      {"/$device$/imps/0/current/inputselect", c.currentInputSelect,
       "Please do not change the current input during compensation."},
  };
  // The snapshot is not updated either, so an input left changed at the start of a step is found
  // again by the closing check, which then invalidates the data.
  for (const Input& in : inputs) {
    const auto current = static_cast<impedance::ImpedanceInputNumber>(readInt(s, placeholders, in.path));
    if (current != in.saved) changes += std::string("\n") + in.text;
  }

  if (changes.empty()) return false;
  if (!restore) {
    // Cleared before the new entry is appended, so the invalidation text stands alone in the list.
    messageList.entries.clear();
    const std::string text =
        "Calibration data were invalidated as some settings changed during compensation." + changes;
    status = 0;
    messageList.appendMessage(0, text);
    OX_LOG(Severity::status) << text;
    return true;
  }
  const std::string text =
      "Reseted following parameters as they were changed between compensation steps:" + changes;
  messageList.appendMessage(0, text);
  OX_LOG(Severity::status) << text;
  return false;
}

}  // namespace orvex
