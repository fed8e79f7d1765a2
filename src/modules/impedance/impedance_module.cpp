/*
 * Runs impedance compensations as a state machine driven by parameters. Hooks react to parameter
 * changes and drop results that no longer fit; run() then carries out the request named by
 * runState and, in a second switch, closes it and picks the next one. Finished steps are bits in
 * status, and the data go to the device only when status equals the expected status. Starting a
 * step with no other step finished creates new calibration data, and later steps add to the same
 * traces. The sweeper works on its own cloned session, which must live longer than the sweeper's
 * thread.
 */
#include "modules/impedance/impedance_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/time/time_text.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <sstream>

namespace orvex {

using logging::Severity;
using impedance::CalibData;
using impedance::CalibTrace;

namespace {

// onSweepSettingsChanged applies this cap, and its message spells the number out, so both have to
// change together.
constexpr int64_t kMaxSampleCount = 1500;
// A watcher that keeps failing while idle logs once per this period.
constexpr std::chrono::seconds kWatcherLogPeriod{10};

bool hasBit(int64_t value, int64_t bit) { return (value & bit) != 0; }

}  // namespace

namespace impedance {

// Returns the step bits that a mode needs, bit n for step n. Modes 1 to 7 are such a bit set
// themselves, mode 8 needs steps 0 to 2 (7), and mode 16 needs steps 0, 2 and 3 (13). Other modes
// give 0 from this part.
int64_t expectedStatusFor(int64_t mode, bool highImpedanceLoad) {
  int64_t steps = 0;
  if (mode >= 1 && mode <= 7) steps = mode;
  if (mode == 8) steps = 7;
  if (mode == 16) steps = 13;
  // Adds step 3 for a high impedance load when the mode includes step 2: mode 5 gives 5 | (10 & 8)
  // = 13, while mode 3 gives 3 | (6 & 8) = 3. Modes 8 and 16 gain nothing here, since 16 & 8 and
  // 32 & 8 are 0.
  return steps | (highImpedanceLoad ? ((2 * mode) & 8) : 0);
}

// Picks the lowest wanted step that is not done yet. With expected 13 and status 1, step 1 is not
// wanted and step 2 is missing, so the result is 2; with status 5 the result is 3. When all is
// done or nothing is expected, the current step stays.
int64_t selectNextStep(uint64_t status, int64_t expected, int64_t step) {
  const auto wanted = static_cast<uint64_t>(expected);
  if (status == wanted || expected == 0) return step;
  for (int64_t n = 0; n < 3; ++n) {
    const uint64_t bit = uint64_t{1} << n;
    if ((wanted & bit) != 0 && (status & bit) == 0) return n;
  }
  // Reached when none of steps 0 to 2 is missing. A step above 2 then becomes 3 even if step 3 is
  // not wanted.
  if (step > 2 || ((wanted & 8) != 0 && (status & 8) == 0)) return 3;
  return step;
}

// Cancels by throwing and never returns true, so the caller has to let the exception through.
// Without a stop flag the download cannot be cancelled from here.
bool FileDownloadCancelCallback::operator()() {
  if (stopFlag_ == nullptr || !stopFlag_->load()) return false;
  OX_THROW(OXException("File download interrupted."));
}

}  // namespace impedance

ImpedanceModule::ImpedanceModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                                 const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("impedanceModule", handler, session, directory, subDirectory) {
  calibrationSettings.internalCalibEnable = 1;
  sweeperSession = session.clone();
  sweeperSession->connect();
  sweeper = makeShared<Sweeper>(handler, *sweeperSession, directory, subDirectory);

  // A parameter's default is what a client reads until the first set; the
  // members keep their own initial values until then.
  const auto initialLoads = loads;
  const double initialStart = freqStart;
  const double initialStop = freqStop;
  const long long initialCount = sampleCount;
  using M = ImpedanceModule;
  ModuleParamTable table{
      stringParam("directory", this->directory()).into(directoryParam),
      intParam("calibrate", 0, kZeroOrOne).bind(calibrate).into(calibrateParam),
      stringParam("device", "").bind(device).hook(this, &M::onDeviceChanged).into(deviceParam),
      intParam("step", 0, kAnyInt).bind(step).into(stepParam),
      intParam("mode", 0, kAnyInt).hook(this, &M::onModeChanged).into(modeParam),
      intParam("status", 0, kAnyInt).readOnly().into(statusParam),
  };
  // With these defaults the three loads of mode 8 pass checkLoadValues: the ratios 10/100000,
  // 10/1000 and 100000/1000 all lie outside the range from 0.1 to 10.
  const double defaultR[4] = {10.0, 100000.0, 1000.0, 1000000.0};
  const double defaultC[4] = {0.0, 6.57e-15, 6.57e-15, 6.57e-15};
  for (size_t i = 0; i < 4; ++i) {
    const std::string load = "loads/" + std::to_string(i) + "/";
    // The index is captured by value because the hook runs long after the loop variable is gone.
    const auto changed = [this, i] { onLoadChanged(i); };
    table.push_back(doubleParam(load + "r", defaultR[i], kAnyFiniteDouble)
                        .bind(loads[i].r)
                        .hook(changed)
                        .into(loadRParams[i]));
    table.push_back(doubleParam(load + "c", defaultC[i], kAnyFiniteDouble)
                        .bind(loads[i].c)
                        .hook(changed)
                        .into(loadCParams[i]));
  }
  table.insert(
      table.end(),
      {
          doubleParam("freq/start", 0.0, kAnyFiniteDouble)
              .bind(freqStart)
              .hook(this, &M::onSweepSettingsChanged)
              .into(freqStartParam),
          doubleParam("freq/stop", 0.0, kAnyFiniteDouble)
              .bind(freqStop)
              .hook(this, &M::onSweepSettingsChanged)
              .into(freqStopParam),
          intParam("freq/samplecount", 201, kAnyInt)
              .bind(sampleCount)
              .hook(this, &M::onSweepSettingsChanged)
              .into(sampleCountParam),
          intParam("highimpedanceload", 0, kAnyInt)
              .hook(this, &M::onModeChanged)
              .into(highImpedanceLoadParam),
          intParam("openstep", 0, kAnyInt).hook(this, &M::onModeChanged).into(openStepParam),
          intParam("expectedstatus", 0, kAnyInt).into(expectedStatusParam),
          stringParam("message", "").readOnly().into(messageParam),
          stringParam("comment", "").into(commentParam),
          intParam("validation", 1, kAnyInt).bind(validation).into(validationParam),
          intParam("precision", 0, kAnyInt).hook(this, &M::onPrecisionChanged).into(precisionParam),
          intParam("todevice", 0, kZeroOrOne).bind(toDevice).into(toDeviceParam),
          doubleParam("progress", 0.0, kAnyFiniteDouble).readOnly().into(progressParam),
          intParam("save", 0, kZeroOrOne).into(saveParam),
          intParam("load", 0, kZeroOrOne).into(loadParam),
          stringParam("filename", "").into(fileNameParam),
          stringParam("path",
                      utils::makeOxPath("WebServer", utils::oxFolder(utils::FolderType::Settings), "setting")
                          .string())
              .into(pathParam),
      });
  makeModuleParams(paramFactory(), table);
  // Comes after the parameters are made, so that the members end with their initial values
  // whatever the binding has written to them.
  loads = initialLoads;
  freqStart = initialStart;
  freqStop = initialStop;
  sampleCount = initialCount;
}

ImpedanceModule::~ImpedanceModule() {
  // The sweeper's thread works on sweeperSession: it ends before the session.
  if (sweeper) {
    // An exception that left a destructor would end the program, so a sweeper that fails to stop
    // is only logged.
    try {
      sweeper->stop();
      sweeper->join();
    } catch (const std::exception& e) {
      OX_LOG(Severity::warning) << "Impedance module: the sweeper did not stop: " << e.what();
    }
  }
  sweeper.reset();
  sweeperSession.reset();
}

void ImpedanceModule::onStart() {
  addChild(sweeper);
  setPriority(1);
}

// Joins the entries with line breaks and puts none after the last. A progress of 0.5 adds the line
// "Progress: 50%"; an empty list without progress gives an empty text.
std::string ImpedanceModule::messageText(const impedance::MessageList& messages, bool withProgress) {
  std::vector<std::string> lines;
  for (const impedance::Message& entry : messages.entries) lines.push_back(entry.text);
  if (withProgress) {
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.0f", messages.progress * 100.0);
    lines.push_back("Progress: " + std::string(percent) + "%");
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

// --- Parameter handlers ---

void ImpedanceModule::onModeChanged() {
  const int32_t old = mode;
  const auto requested = static_cast<int32_t>(modeParam->value());
  int32_t effective = requested;
  // The open step is bit 2 of the mode, so openstep adds it to the modes that lack it: 1 becomes
  // 3, 4 becomes 6 and 5 becomes 7.
  if (openStepParam->value() != 0) {
    if (requested == 1) effective = 3;
    if (requested == 4) effective = 6;
    if (requested == 5) effective = 7;
  }
  const bool oldHigh = highImpedanceLoad;
  highImpedanceLoad = highImpedanceLoadParam->value() != 0;
  if (old == requested && effective == requested && oldHigh == highImpedanceLoad) return;
  mode = effective;
  messageList.entries.clear();
  // Steps finished under the previous mode do not count for the new one. The status is cleared
  // first because selectNextStep reads it: a change to mode 6 gives expected status 6 and, from
  // status 0, step 1.
  status = 0;
  expectedStatusParam->setInt(impedance::expectedStatusFor(effective, highImpedanceLoad));
  stepParam->setInt(impedance::selectNextStep(status, expectedStatusParam->value(), step));
  // Mode 16 works with small load capacitances and the other modes start from none, so the values
  // change only when mode 16 is entered or left. A switch from mode 5 to 7 keeps what the user
  // entered.
  if (old == 16 && effective != 16) {
    for (auto& c : loadCParams) c->setDouble(0.0);
  } else if (old != 16 && effective == 16) {
    loadCParams[0]->setDouble(0.0);
    for (size_t i = 1; i < 4; ++i) loadCParams[i]->setDouble(6.57e-15);
  }
}

// Load n belongs to step n, so a new value makes just that step undone. With status 7, a change of
// load 1 leaves 5, and the transfer is refused until step 1 has been repeated.
void ImpedanceModule::onLoadChanged(size_t index) { status &= ~(uint64_t{1} << index); }

void ImpedanceModule::onSweepSettingsChanged() {
  // The frequency grid is common to all traces, so a change undoes every step and not just one.
  // With status 0 nothing was measured and the user gets no message.
  if (status != 0) {
    messageList.entries.clear();
    const std::string text = "Calibration data were invalidated due to change in calibration settings.";
    messageList.appendMessage(0, text);
    OX_LOG(Severity::status) << text;
    status = 0;
  }
  // This only tells the user. The stop frequency itself is limited in runCompensationStep when a
  // new compensation starts.
  if (freqStop > maxFrequency) {
    const SiPrefix si = formatSiPrefix(maxFrequency, "Hz");
    char text[160];
    std::snprintf(text, sizeof text, "Please choose a stop frequency below %0.0f %sHz.",
                  maxFrequency * si.factor, si.prefix.c_str());
    messageList.appendMessage(0, text);
    OX_LOG(Severity::status) << text;
  }
  if (sampleCount > kMaxSampleCount) {
    sampleCount = kMaxSampleCount;
    // The parameter has to follow the member because runCompensationStep takes the size of the
    // traces from the parameter.
    sampleCountParam->setInt(kMaxSampleCount);
    const std::string text = "Maximum 1500 points are allowed for the user compensation.";
    messageList.appendMessage(0, text);
    OX_LOG(Severity::status) << text;
  }
}

void ImpedanceModule::onPrecisionChanged() { precision = static_cast<int32_t>(precisionParam->value()); }

// Input numbers above 7 count as auxiliary inputs. An auxiliary current input makes a user
// compensation use a single trace, and either kind keeps runCompensationStep from switching the
// internal calibration on.
void ImpedanceModule::updateAuxInputFlags() {
  currentInputIsAux = currentInputSelect > 7;
  voltageInputIsAux = voltageInputSelect > 7;
}

// --- Device configuration ---

void ImpedanceModule::onDeviceChanged() {
  if (!device.empty() && !isDeviceName(device)) {
    // A pattern such as "*" makes a valid node path, and a write through it
    // would reach every device the server serves.
    const std::string refused = device;
    // The bound member already holds the refused name, so both it and the parameter go back to the
    // last accepted one before the throw.
    device = acceptedDevice;
    deviceParam->set(acceptedDevice, true);
    OX_THROW(OXException("The impedance module's device must be a device name, not '" + refused + "'."));
  }
  acceptedDevice = device;
  status = 0;
  // readImpedanceInputs relies on exactly three paths in the order mode, voltage input, current
  // input. Without a device the list stays empty and nothing is polled.
  watcherPaths.clear();
  if (!device.empty()) {
    const PathPlaceholders placeholders("device", device);
    for (const char* path : {"/$device$/imps/0/mode", "/$device$/imps/0/voltage/inputselect",
                             "/$device$/imps/0/current/inputselect"}) {
      watcherPaths.emplace_back(expandPlaceholders(placeholders, path));
    }
    deviceFamily = getDeviceType(device).family();
    if (deviceFamily == familyNp) {
      const std::vector<uint8_t> revision =
          session().getByte(NodePath(expandPlaceholders(placeholders, "/$device$/system/boardrevisions/0")));
      hardwareRevision.assign(revision.begin(), revision.end());
    }
  }
  // Needs the family and the board revision read above, and comes before the frequency defaults,
  // which then set the sweep range anew.
  configureForDeviceFamily();
  applyFrequencyDefaults();
}

// Copies the members into a RangeConfiguration, lets it adapt them to the family and revision, and
// copies them back. What the configuration leaves alone returns unchanged. A further field needs a
// line on both sides of the call, or its change is lost.
void ImpedanceModule::configureForDeviceFamily() {
  impedance::RangeConfiguration config;
  config.internalRangeSettings = internalRangeSettings;
  config.userRangeSettings = userRangeSettings;
  config.highImpedanceRangeSettings = highImpedanceRangeSettings;
  config.openReference = openReference;
  config.internalOpenC1 = internalOpenC1;
  config.internalOpenC2 = internalOpenC2;
  config.internalShortR = internalShortR;
  config.internalOpenR = internalOpenR;
  config.voltageInputSelect = voltageInputSelect;
  config.currentInputSelect = currentInputSelect;
  config.outputChannel = outputChannel;
  config.freqStart = freqStart;
  config.freqStop = freqStop;
  config.sampleCount = sampleCount;
  config.configureForDeviceFamily(deviceFamily, hardwareRevision);
  internalRangeSettings = std::move(config.internalRangeSettings);
  userRangeSettings = std::move(config.userRangeSettings);
  highImpedanceRangeSettings = std::move(config.highImpedanceRangeSettings);
  openReference = std::move(config.openReference);
  internalOpenC1 = config.internalOpenC1;
  internalOpenC2 = config.internalOpenC2;
  internalShortR = config.internalShortR;
  internalOpenR = config.internalOpenR;
  voltageInputSelect = config.voltageInputSelect;
  currentInputSelect = config.currentInputSelect;
  outputChannel = config.outputChannel;
  freqStart = config.freqStart;
  freqStop = config.freqStop;
  sampleCount = config.sampleCount;
}

void ImpedanceModule::applyFrequencyDefaults() {
  // Without a device there is nothing to read: the limit of the previous
  // device stays.
  if (!device.empty()) {
    maxFrequency = session().getDouble(NodePath(
        expandPlaceholders(PathPlaceholders("device", device), "/$device$/system/properties/maxfreq")));
  }
  double start = 1000.0;
  double stop = 1.0e8;
  if (deviceFamily == familyVrx) {
    OX_LOG(Severity::warning) << "Impedance Analyzer not implemented for VRX device family";
  } else if (deviceFamily == familyNp) {
    start = 80.0;
    // The range ends at 10 MHz unless the device's limit is lower: a limit of 5 MHz gives a stop
    // of 5 MHz. This is why maxFrequency is read first.
    stop = std::min(1.0e7, maxFrequency);
  } else if (deviceFamily != familyKt2) {
    OX_LOG(Severity::error) << "Illegal device type";
  }
  freqStartParam->setDouble(start);
  freqStopParam->setDouble(stop);
  expectedStatusParam->setInt(impedance::expectedStatusFor(mode, highImpedanceLoad));
}

void ImpedanceModule::readImpedanceInputs() {
  // Each pass of run() comes through here, so it has to return quietly while no device is set.
  if (device.empty() || watcherPaths.size() != 3) return;
  const int64_t m = session().getInt(watcherPaths[0]);
  // The load follows the mode only at the moment the mode changes, so a value entered afterwards
  // stays. Only the standard values are swapped: on a change to two-terminal, 1000 ohm becomes
  // 100000 ohm, while 470 ohm is kept.
  if (m != lastImpedanceMode) {
    lastImpedanceMode = m;
    const double r = loads[2].r;
    if (m == 1 && std::abs(r - 1000.0) < 1e-12) loadRParams[2]->setDouble(100000.0);
    if (m == 0 && std::abs(r - 100000.0) < 1e-12) loadRParams[2]->setDouble(1000.0);
  }
  voltageInputSelect = static_cast<int32_t>(session().getInt(watcherPaths[1]));
  currentInputSelect = static_cast<int32_t>(session().getInt(watcherPaths[2]));
}

bool ImpedanceModule::checkLoadValues() {
  const auto report = [this](const std::string& text) {
    messageList.appendMessage(0, text);
    // The message keeps its HTML entity for the ohm sign; the log gets plain text.
    OX_LOG(Severity::status) << unitHtmlToText(text);
  };
  if (mode != 8) {
    if (!highImpedanceLoad) return true;
    if (hasBit(mode, 4) && !currentInputIsAux) {
      // The limit lies 2 % below the 100k of the message, so a nominal 100k resistor entered with
      // a measured 98500 ohm is accepted.
      if (loads[3].r < 98000.0) {
        report("Second load is too small. Please use a resistor >= 100k&#8486; for second load.");
        return false;
      }
      return true;
    }
  }
  // A load above 100 pF is not described by its resistance alone, so the resistance checks are
  // left out.
  if (loads[0].c > 1e-10 || loads[1].c > 1e-10 || loads[2].c > 1e-10) return true;
  bool result = true;
  // The checks go on after a failure, so the user sees all unsuitable loads at once.
  for (size_t n = 0; n < 3; ++n) {
    const std::string number = std::to_string(n + 1);
    if (loads[n].r < 0.1) {
      report("Load R" + number + " is too close to the Short. Please set it above 100m&#8486;.");
      result = false;
    }
    if (loads[n].r > 1.0e8) {
      report("Load R" + number + " is too close to the Open. Please set it below 100M&#8486;.");
      result = false;
    }
  }
  // True when two values are less than a factor of ten apart: 200 and 1000 are close, 1000 and 100
  // are not. The second value is the divisor, which is why the callers first make sure that it is
  // above zero.
  const auto close = [](double a, double b) { return 0.1 < a / b && a / b < 10.0; };
  const double r0 = loads[0].r;
  const double r1 = loads[1].r;
  const double r2 = loads[2].r;
  if (r1 > 0 && close(r0, r1)) {
    report("Load values R1 and R2 are too close to each other.");
    result = false;
  }
  if (r2 > 0) {
    if (close(r0, r2)) {
      report("Load values R1 and R3 are too close to each other.");
      result = false;
    }
    if (close(r1, r2)) {
      report("Load values R2 and R3 are too close to each other.");
      result = false;
    }
  }
  return result;
}

// --- Run loop ---

void ImpedanceModule::run() {
  // One pass of the module's loop. A request chosen in the second switch is carried out by the
  // first switch of the next pass, and its result is handled in the second switch of that same
  // pass.
  processCommands();
  if (runState == kIdle) {
    // While no request runs, a watcher that cannot reach the device (a
    // brief disconnect) must not end the module: it retries next time.
    try {
      readImpedanceInputs();
      watcherFailing = false;
    } catch (const std::exception& e) {
      const auto now = std::chrono::steady_clock::now();
      if (!watcherFailing || now - lastWatcherLog >= kWatcherLogPeriod) {
        OX_LOG(Severity::warning) << "Impedance module: cannot read the impedance inputs of " << device
                                  << ": " << e.what();
        lastWatcherLog = now;
      }
      watcherFailing = true;
    }
  } else {
    // While a request is under way a failed read is not caught here and leaves run().
    readImpedanceInputs();
  }
  if (finished_ || device.empty()) {
    sleepMs(10);
    return;
  }

  try {
    switch (runState) {
      case kIdle:
        sleepMs(10);
        break;
      case kInternalStepRequested:
      case kUserStepRequested:
        runCompensationStep();
        break;
      case kTransferRequested:
        runState = transferToDevice() ? kTransferDone : kError;
        break;
      case kSaveRequested:
        saveUserCompensation();
        runState = kSaveDone;
        break;
      case kLoadRequested:
        loadUserCompensation();
        runState = kLoadDone;
        break;
      default:
        break;
    }
  } catch (const ClientException& e) {
    // A node the instrument lacks or a value the server refuses ends the
    // request with its message, not the module: a module thread ended by
    // it would take no further request, and every later one would look as
    // if it had succeeded. A lost connection still ends the thread.
    if (dynamic_cast<const ApiConnectionException*>(&e) != nullptr ||
        dynamic_cast<const ApiTimeoutException*>(&e) != nullptr) {
      throw;
    }
    // Sets runState to a closing state, so the switch below ends the request in this same pass.
    failRequest(e);
  }

  // Taken only now, so the long device work above does not hold the mutex.
  std::lock_guard<std::mutex> lock(moduleMutex_);
  switch (runState) {
    case kIdle:
      // When several requests are set, calibrate goes first, then the transfer, saving and
      // loading. The others keep their parameter set and get their turn in a later pass.
      if (calibrate) {
        messageList.entries.clear();
        if (!checkLoadValues()) {
          runState = kError;
        } else {
          progressParam->setDouble(progressValue.load());
          runState = modeParam->value() == 16 ? kInternalStepRequested : kUserStepRequested;
        }
      } else if (toDevice) {
        OX_LOG(Severity::status) << "Status " << status << ", expected " << expectedStatusParam->value();
        // The comparison is exact, so surplus steps are refused too: with 5 expected, both status
        // 1 and status 7 prevent the transfer.
        if (status == static_cast<uint64_t>(expectedStatusParam->value())) {
          runState = kTransferRequested;
        } else {
          // Nothing is transferred: said where the user looks.
          messageList.appendMessage(2, "The compensation is not complete (status " + std::to_string(status) +
                                           ", expected " + std::to_string(expectedStatusParam->value()) +
                                           "): nothing was transferred to the device.");
          runState = kError;
        }
      } else if (saveParam->value() == 1) {
        runState = kSaveRequested;
      } else if (loadParam->value() == 1) {
        runState = kLoadRequested;
      }
      break;
    case kInternalStepDone:
    case kUserStepDone:
      progressParam->setDouble(progressValue.load());
      messageList.progress = progressValue.load();
      calibrateParam->setInt(0);
      runState = kIdle;
      // The remainder keeps the shift below 64, beyond which it would be undefined. The bit has to
      // be set before the next step is chosen: with 7 expected, finishing step 0 gives status 1
      // and step 1 follows.
      status |= uint64_t{1} << (static_cast<uint64_t>(step) % 64);
      stepParam->setInt(impedance::selectNextStep(status, expectedStatusParam->value(), step));
      break;
    case kTransferDone:
      toDeviceParam->setInt(0);
      runState = kIdle;
      break;
    case kSaveDone:
      saveParam->setInt(0);
      runState = kIdle;
      break;
    case kLoadDone:
      loadParam->setInt(0);
      runState = kIdle;
      break;
    case kError:
      // A sweeper that no step has configured yet refuses to finish; that
      // must not end the module.
      try {
        sweeper->finish();
      } catch (const std::exception& e) {
        OX_LOG(Severity::debug) << "Impedance module: the sweeper was not finished: " << e.what();
      }
      // The request parameters have to go back to 0, or the next idle pass would start the failed
      // request again.
      calibrateParam->setInt(0);
      toDeviceParam->setInt(0);
      runState = kIdle;
      break;
    default:
      break;
  }
  messageParam->set(messageText(messageList, false));
  statusParam->setInt(static_cast<int64_t>(status));
}

void ImpedanceModule::runCompensationStep() {
  const bool internal = runState == kInternalStepRequested;
  // The step counts as undone while it is measured again. Repeating step 2 with status 5 leaves 1
  // and keeps the data, whereas repeating step 0 with status 1 leaves 0 and starts new data below.
  status &= ~(uint64_t{1} << (static_cast<uint64_t>(step) % 64));
  PathPlaceholders placeholders("device", device);
  const auto path = [&](const char* text) { return NodePath(expandPlaceholders(placeholders, text)); };
  const auto getInt = [&](const char* text) { return session().getInt(path(text)); };
  const auto setInt = [&](const char* text, int64_t value) { session().setInt(path(text), value); };
  if (status == 0) {
    voltageDemod = getInt("/$device$/imps/0/voltage/demodselect");
    currentDemod = getInt("/$device$/imps/0/current/demodselect");
    outputDemod = getInt("/$device$/imps/0/output/demod");
    outputSelect = getInt("/$device$/imps/0/output/select");
    std::vector<double> delays;
    if (deviceFamily != familyKt2) {
      delays.push_back(session().getDouble(path("/$device$/system/compdelay/delays/0")));
      delays.push_back(session().getDouble(path("/$device$/system/compdelay/delays/1")));
    }
    setInt("/$device$/imps/0/enable", 1);
    if (getInt("/$device$/system/impedance/filter") == 0) setInt("/$device$/system/impedance/application", 0);
    // Keeps at least 10 Hz between a limited start and the device's limit: with a limit of 5 MHz,
    // a start of 6 MHz becomes 4999990 Hz and a stop of 6 MHz becomes 5 MHz.
    freqStart = std::min(maxFrequency - 10.0, freqStart);
    freqStop = std::min(maxFrequency, freqStop);
    voltageInvert = getInt("/$device$/imps/0/voltage/invert") != 0;
    currentInvert = getInt("/$device$/imps/0/current/invert") != 0;

    calibData = CalibData();
    calibData.device = device;
    calibData.compDelay = delays;
    impedance::writeDefaultFreqLimits(calibData);
    size_t traceCount = 0;
    if (internal) {
      setInt("/$device$/imps/0/mode", 0);
      setInt("/$device$/imps/0/auto/inputrange", 0);
      setInt("/$device$/imps/0/auto/bw", 0);
      calibData.mode = 16;
      traceCount = internalRangeSettings.size();
    } else {
      updateAuxInputFlags();
      setInt("/$device$/imps/0/auto/inputrange", 1);
      setInt("/$device$/imps/0/auto/bw", 0);
      calibData.mode = static_cast<impedance::ImpedanceCalibrationMode>(mode);
      // Modes 3 and 8 and an auxiliary current input need one trace. Otherwise there is one trace
      // per range setting, from the high impedance list if step 2 is to be measured on such a
      // load.
      if (mode == 3 || mode == 8 || currentInputIsAux) {
        traceCount = 1;
      } else if (highImpedanceLoad && hasBit(mode, 4)) {
        traceCount = highImpedanceRangeSettings.size();
      } else {
        traceCount = userRangeSettings.size();
      }
    }
    // A negative count becomes 0 here; converted directly it would turn into a huge size.
    const auto points = static_cast<size_t>(std::max<int64_t>(0, sampleCountParam->value()));
    const auto pair = [this](size_t n) { return impedance::DoublePair{loads[n].r, loads[n].c}; };
    calibData.traces.assign(traceCount, CalibTrace());
    for (CalibTrace& trace : calibData.traces) {
      trace = CalibTrace("", points);
      // In mode 8 the three user loads take the places of short, open and load. Mode 16 declares
      // the internal open with the sum of its two capacitances, and the other modes an ideal open
      // of 1e18 ohm without capacitance.
      if (mode == 8) {
        trace.shortRL = trace.short2TRL = pair(0);
        trace.openRC = trace.open2TRC = pair(1);
      } else if (mode == 16) {
        trace.openRC = trace.open2TRC = {internalOpenR, internalOpenC1 + internalOpenC2};
      } else {
        trace.openRC = trace.open2TRC = {1.0e18, 0.0};
      }
      trace.loadRC = trace.load2TRC = pair(2);
    }
  }

  // The path lambda refers to placeholders, so the output and amplitude numbers set here reach all
  // paths expanded from now on.
  placeholders.set("sigout", std::to_string(outputSelect));
  placeholders.set("amplitude", std::to_string(outputDemod));
  setInt("/$device$/sigouts/$sigout$/enables/$amplitude$", 1);
  // Read when a compensation starts and kept for its later steps, which write the same values back
  // at their end.
  if (status == 0) {
    savedAmplitude = session().getDouble(path("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"));
    savedRange = session().getDouble(path("/$device$/sigouts/$sigout$/range"));
  }
  // The internal calibration is off while its own data are measured and on beneath a user
  // compensation. With an auxiliary input its setting is left alone. The user calibration goes off
  // in each case, so that earlier data do not correct the new ones.
  if (internal) {
    setInt("/$device$/imps/0/calib/internal/enable", 0);
  } else if (!currentInputIsAux && !voltageInputIsAux) {
    setInt("/$device$/imps/0/calib/internal/enable", 1);
  }
  setInt("/$device$/imps/0/calib/user/enable", 0);

  const bool done = runCalibrationStep(static_cast<int32_t>(step), interruptRequested_);
  if (done) {
    runState = internal ? kInternalStepDone : kUserStepDone;
  } else {
    runState = kError;
  }
  // Also runs when the step returned false. The range goes back first, so the amplitude is written
  // with its own range in place. A saved amplitude of 0 means that neither is written.
  if (savedAmplitude != 0.0) {
    session().setDouble(path("/$device$/sigouts/$sigout$/range"), savedRange);
    session().setDouble(path("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"), savedAmplitude);
  }
}

// Turns an exception into a message and a closing state. runState still names the request on entry
// and is overwritten last, because the choice of text depends on it.
void ImpedanceModule::failRequest(const std::exception& e) {
  const char* request = "The request failed: ";
  uint32_t next = kError;
  switch (runState) {
    case kInternalStepRequested:
    case kUserStepRequested:
      request = "The compensation step failed: ";
      break;
    case kTransferRequested:
      request = "The transfer to the device failed: ";
      break;
    case kSaveRequested:
      request = "Saving the user compensation failed: ";
      // The error state clears only calibrate and todevice. Saving and loading therefore end in
      // their done states, which clear their own parameters; otherwise the request would start
      // again in the next pass.
      next = kSaveDone;
      break;
    case kLoadRequested:
      request = "Loading the user compensation failed: ";
      next = kLoadDone;
      break;
    default:
      break;
  }
  const std::string text = request + std::string(e.what());
  OX_LOG(Severity::error) << "Impedance module: " << text;
  messageList.appendMessage(2, text);
  runState = next;
}

}  // namespace orvex
