#include "modules/daq/data_acquisition_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/module_param_table.hpp"
#include "modules/common/module_value_ref.hpp"
#include "modules/daq/daq_signal_info.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;

constexpr const char* kRefreshRateTooLow =
    "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp refresh "
    "rate.";
constexpr const char* kRefreshRateTooHigh =
    "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing load. Will clamp refresh "
    "rate.";

constexpr const char* kTimeConstantTemplate = "/$device$/demods/$demod$/timeconstant";
constexpr const char* kOrderTemplate = "/$device$/demods/$demod$/order";
constexpr const char* kRateTemplate = "/$device$/demods/$demod$/rate";

// The windows that makeFftWindow knows.
bool isFftWindow(int64_t type) { return (type >= 0 && type <= 4) || (type >= 16 && type <= 18); }

bool containsDeviceSerial(const std::string& text) {
  static const boost::regex& serial =
      orvex::utils::lastingRegex("dev[0-9]+", boost::regex::perl | boost::regex::icase);
  return boost::regex_search(text, serial);
}

std::chrono::nanoseconds bufferDuration(double seconds) {
  return std::chrono::microseconds(static_cast<int64_t>(seconds * 1000000.0));
}

PathPlaceholders demodPlaceholders(const std::string& device, uint64_t demod) {
  PathPlaceholders placeholders("device", device);
  placeholders.set("demod", std::to_string(demod));
  return placeholders;
}

}  // namespace

DataAcquisitionModule::DataAcquisitionModule(std::shared_ptr<threading::ExceptionHandler> handler,
                                             ClientSession& session, const std::string& directory,
                                             const std::string& subDirectory)
    : BasicCoreModule(kModuleName, handler, session, directory, subDirectory),
      // Polled into again and again: allocated once, never cleared.
      eventBuffer_(new OXEvent),
      demodVectorSplitters_(session),
      pollBudget_(makeTimeTrackerShared(), std::chrono::milliseconds(500)),
      stepTime_(std::chrono::steady_clock::now()),
      bufferStartTime_(stepTime_),
      bufferDeadline_(bufferStartTime_ + bufferDuration(bufferSize_)),
      bufferEndTimestamps_(bufferCount_ - 1, 1),
      fftWorker_(std::make_shared<daq::FftWorker>(handler, metaDataQueues_)),
      transferFunctions_(std::make_shared<daq::TransferFunctionRepo>()) {
  pollBudget_.restart();
  makeModuleSave(kModuleName, "DAQ");
  makeParams();
  triggerSettings_.auxFlag = endless_;
}

DataAcquisitionModule::~DataAcquisitionModule() {
  // The worker holds the queues: it ends before they go.
  try {
    fftWorker_->join();
  } catch (...) {
  }
}

void DataAcquisitionModule::makeParams() {
  using M = DataAcquisitionModule;
  const auto reset = [this] { resetIfNotFinished(); };
  TriggerSettings& t = triggerSettings_;
  TriggerGridParamRows trigger = triggerGridParamRows(t, "", *this);
  trigger.triggerNode.hook(reset);
  trigger.type.limits({0, 8}).hook(reset);
  trigger.edge.limits({1, 3});
  trigger.count.limits(kPositiveInt);
  trigger.hysteresis.hook(this, &M::onChangeHysteresis);
  trigger.findLevel.limits(kZeroOrOne);
  trigger.holdoffCount.limits(kNonNegativeInt);
  trigger.holdoffTime.limits(kNonNegativeDouble);
  trigger.delay.hook(this, &M::onChangeDelay);
  trigger.duration.limits(kNonNegativeDouble).hook(this, &M::onChangeDuration);
  trigger.bandwidth.limits(kNonNegativeDouble);
  trigger.pulseMin.limits(kNonNegativeDouble);
  trigger.pulseMax.limits(kNonNegativeDouble);
  trigger.gridMode.limits({1, 4}).hook(this, &M::onChangeGridMode);
  trigger.gridCols.limits({2, 8388608}).hook(this, &M::onChangeGridCols);
  trigger.gridRows.limits({1, 16381}).hook(this, &M::onChangeGridRows);
  trigger.gridRepetitions.limits(kPositiveInt).hook(this, &M::onChangeGridRepetitions);
  trigger.gridDirection.limits({0, 2}).hook(this, &M::onChangeGridDirection);
  makeModuleParams(paramFactory(), trigger.table());

  makeModuleParams(
      paramFactory(),
      {
          intParam("enable", 0, kZeroOrOne).hook(this, &M::onChangeEnable).into(enable_),
          doubleParam("buffersize", 1.0, kAnyFiniteDouble).readOnly().into(bufferSizeParam_),
          intParam("buffercount", 2, kAnyInt).readOnly().into(bufferCountParam_),
          doubleParam("refreshrate", 5.0, {0.1, 200.0, kRefreshRateTooLow, kRefreshRateTooHigh})
              .bind(refreshRate_)
              .hook(this, &M::onChangeRefreshRate)
              .into(refreshRateParam_),
          intParam("flags", 8, kAnyInt).hook(this, &M::onChangeFlags).into(flags_),
          stringParam("device", "").bind(device_).hook(this, &M::onChangeDevice).into(deviceParam_),
          intParam("clearhistory", 0, kZeroOrOne).bind(clearHistory_).into(clearHistoryParam_),
          intParam("historylength", 100000, {0, 1000000}).bind(historyLength_).into(historyLengthParam_),
          intParam("endless", 0, kZeroOrOne)
              .bind(endless_)
              .hook(this, &M::onChangeEndless)
              .into(endlessParam_),
          intParam("triggered", 0, kZeroOrOne).readOnly().into(triggered_),
          intParam("forcetrigger", 0, kZeroOrOne)
              .bind(forceTrigger_)
              .hook(this, &M::onChangeForceTrigger)
              .into(forceTriggerParam_),
          intParam("awgcontrol", 0, kZeroOrOne).bind(awgControl_).into(awgControlParam_),
          intParam("preview", 0, kZeroOrOne).bind(preview_).into(previewParam_),
          intParam("fft/absolute", 0, kZeroOrOne)
              .bind(fftAbsolute_)
              .hook(this, &M::onChangeFftAbsolute)
              .into(fftAbsoluteParam_),
          intParam("fft/window", 1, kNonNegativeInt).hook(this, &M::onChangeFftWindow).into(fftWindowParam_),
          intParam("spectrum/enable", 0, kZeroOrOne)
              .bind(spectrumEnable_)
              .hook(this, &M::onChangeSpectrumEnable)
              .into(spectrumEnableParam_),
          doubleParam("spectrum/frequencyspan", 13000.0, {0.1, 600000000.0})
              .bind(frequencySpan_)
              .hook(this, &M::onChangeFrequencySpan)
              .into(frequencySpanParam_),
          intParam("spectrum/autobandwidth", 0, kZeroOrOne)
              .bind(autoBandwidthRequest_)
              .hook(this, &M::onChangeAutoBandwidth)
              .into(autoBandwidthParam_),
          intParam("spectrum/overlapped", 1, kZeroOrOne)
              .bind(overlapped_)
              .hook(this, &M::onChangeOverlapped)
              .into(overlappedParam_),
          intParam("grid/rowrepetition", 0, kZeroOrOne)
              .bind(t.gridFlag)
              .hook(this, &M::onChangeGridRowRepetition)
              .into(gridRowRepetitionParam_),
          intParam("grid/waterfall", 0, kZeroOrOne)
              .bind(waterfall_)
              .hook(this, &M::onChangeGridRowRepetition)
              .into(gridWaterfallParam_),
          intParam("grid/overwrite", 0, kZeroOrOne).bind(overwrite_).into(gridOverwriteParam_),
      });
  // Made with the record's mode and set to exact through the parameter, so
  // that the exact mode starts by finding the sample spacing.
  gridModeParam_->setInt(4);
}

// --- Change handlers ---

void DataAcquisitionModule::onChangeEnable() {
  enabled_ = enable_->value() != 0;
  if (enabled_) {
    finished_.exchange(false);
    resetIfNotFinished();
  } else {
    finished_.exchange(true);
  }
}

void DataAcquisitionModule::onChangeRefreshRate() { onChangeDuration(); }

void DataAcquisitionModule::onChangeFlags() {
  recordFlags_ = static_cast<uint32_t>(flags_->value());
  if (recordFlags_ & 0x2) {
    OX_LOG(Severity::warning) << "Flag 'align' (" << 2 << ") is not supported by " << name()
                              << " and will be ignored.";
  }
  if (recordFlags_ & 0x1) {
    OX_LOG(Severity::warning) << "Flag 'fill' (" << 1 << ") is not supported by " << name()
                              << " and will be ignored.";
  }
  // Sample-loss detection is always on: the grid cannot place data across a
  // hole it does not know of.
  if ((recordFlags_ & 0x8) == 0) {
    recordFlags_ |= 0x8;
    flags_->setInt(static_cast<int32_t>(recordFlags_));
  }
}

void DataAcquisitionModule::onChangeDevice() {
  if (device_.empty()) return;
  if (!containsDeviceSerial(device_))
    OX_THROW(OXAPIException("Device serial '" + device_ + "' is ill formed"));
  // One query serves the family and the type: both come from the same nodes.
  DeviceType type = getDeviceType(device_);
  deviceFamily_ = type.family();
  deviceType_ = std::move(type);
  const std::string timeBasePath =
      expandPlaceholders(PathPlaceholders("device", device_), "/$device$/system/properties/timebase");
  deviceTimeBase_ = session().getDouble(NodePath(timeBasePath));
  // A duration set before the device may hold less than a tick per column.
  enforceMinimumDuration();
}

void DataAcquisitionModule::onChangeEndless() { triggerSettings_.auxFlag = endless_; }

void DataAcquisitionModule::onChangeForceTrigger() {
  if (!forceTrigger_) return;
  forcedTriggerPending_ = true;
  forceTrigger_ = false;
  forceTriggerParam_->setInt(0);
}

void DataAcquisitionModule::onChangeFftAbsolute() {
  if (deviceFamily_ != familyTrq && deviceFamily_ != familyWnb) return;
  fftAbsolute_ = false;
  OX_LOG(Severity::warning) << "Ignored node setting in the " << name()
                            << ": fft/absolute, the node is not supported for this device.";
}

void DataAcquisitionModule::onChangeFftWindow() {
  const int64_t value = fftWindowParam_->value();
  if (!isFftWindow(value)) {
    // Any other value would fail every spectrum: the window in force stays.
    OX_LOG(Severity::warning)
        << "Unknown FFT window " << value << " for fft/window; keeping window " << fftWindow_
        << ". The known windows are 0 rectangular, 1 hann, 2 hamming, 3 blackman_harris, "
           "4 flat top, 16 exponential, 17 cos and 18 cos_squared.";
    fftWindowParam_->setInt(fftWindow_);
    return;
  }
  fftWindow_ = static_cast<uint32_t>(value);
}

void DataAcquisitionModule::onChangeSpectrumEnable() {
  if (spectrumEnable_) resetIfNotFinished();
}

void DataAcquisitionModule::onChangeFrequencySpan() {
  if (refreshRate_ > frequencySpan_) {
    refreshRate_ = frequencySpan_ * 0.5;
    refreshRateParam_->setDouble(refreshRate_);
  }
  if (spectrumEnable_) resetIfNotFinished();
}

void DataAcquisitionModule::onChangeAutoBandwidth() {
  try {
    applyAutoBandwidth();
  } catch (const OXException&) {
    // A refused request is over too.
    autoBandwidthRequest_ = false;
    autoBandwidthParam_->setInt(0);
    throw;
  }
  const bool requested = autoBandwidthRequest_;
  autoBandwidthRequest_ = false;
  autoBandwidthParam_->setInt(0);
  if (requested) resetIfNotFinished();
}

void DataAcquisitionModule::onChangeOverlapped() { gridClockStarted_ = false; }

void DataAcquisitionModule::onChangeHysteresis() {
  triggerSettings_.setHysteresis(hysteresisParam_->value());
}

void DataAcquisitionModule::onChangeDelay() {
  TriggerSettings& t = triggerSettings_;
  const double available = static_cast<double>(bufferCount_ - 1) * bufferSize_ - bufferMargin_;
  if (-available > t.delay) {
    t.delay = -available;
    delayParam_->setDouble(t.delay);
  }
  if (t.delay + t.duration > available) {
    OX_LOG(Severity::status) << "Readjustment of duration " << available << " " << t.delay + t.duration;
    t.duration = std::min(t.duration, available);
    t.delay = std::min(available - t.duration, t.delay);
    delayParam_->setDouble(t.delay);
    durationParam_->setDouble(t.duration);
  }
}

void DataAcquisitionModule::onChangeDuration() {
  TriggerSettings& t = triggerSettings_;
  enforceMinimumDuration();
  if (refreshRate_ > 0) {
    bufferSize_ = std::max(bufferMargin_, 1.0 / refreshRate_);
    bufferSizeParam_->setDouble(bufferSize_);
  }
  // A quotient beyond the 32-bit range (a huge duration) asks for no more
  // than the two buffers every acquisition has.
  const double quotient = std::ceil((std::fabs(t.delay) + t.duration + bufferMargin_) / bufferSize_);
  const int64_t n =
      quotient >= -2147483648.0 && quotient <= 2147483647.0 ? static_cast<int64_t>(quotient) : 0;
  const uint64_t count = n >= 2 ? static_cast<uint64_t>(n) + 1 : 2;
  if (count != bufferCount_) {
    bufferCount_ = count;
    bufferCountParam_->setInt(static_cast<int64_t>(bufferCount_));
    resizeBuffers();
  }
  onChangeDelay();
  gridClockStarted_ = false;
  updateBufferDeadline();
  OX_LOG(Severity::status) << "Updated the Data Acquisition Module buffer size automatically to "
                           << bufferSize_ << "s in order to match the requested recording time.";
}

void DataAcquisitionModule::enforceMinimumDuration() {
  TriggerSettings& t = triggerSettings_;
  const double minimum = static_cast<double>(t.gridCols) * deviceTimeBase_;
  if (minimum <= t.duration) return;
  OX_LOG(Severity::warning)
      << "Duration must not be smaller or equal to zero and must be at least the device time "
         "base times the number of grid columns. Will change it to "
      << minimum;
  t.duration = minimum;
  durationParam_->setDouble(t.duration);
}

void DataAcquisitionModule::onChangeGridMode() {
  const uint32_t before = triggerSettings_.gridMode;
  triggerSettings_.gridMode = static_cast<uint32_t>(gridModeParam_->value());
  if (triggerSettings_.gridMode != before) sampleSpacingKnown_ = false;
}

void DataAcquisitionModule::onChangeGridCols() {
  TriggerSettings& t = triggerSettings_;
  if (t.gridMode != 4) {
    enforceMinimumDuration();
  } else if (sampleSpacingKnown_) {
    const uint64_t ticks = static_cast<uint64_t>(t.gridCols) * sampleSpacing_;
    t.duration = static_cast<double>(ticks) * deviceTimeBase_;
    OX_LOG(Severity::status) << "Updating duration to " << t.duration << "s (" << sampleSpacing_ << ")"
                             << " due to a column size change.";
    durationParam_->setDouble(t.duration);
  }
  resetIfNotFinished();
}

void DataAcquisitionModule::onChangeGridRows() { resetIfNotFinished(); }

void DataAcquisitionModule::onChangeGridRepetitions() {}

void DataAcquisitionModule::onChangeGridRowRepetition() {
  // Waterfall rows always repeat row by row.
  if (waterfall_ && !triggerSettings_.gridFlag) {
    triggerSettings_.gridFlag = true;
    gridRowRepetitionParam_->setInt(1);
  }
  resetIfNotFinished();
}

void DataAcquisitionModule::onChangeGridDirection() {
  triggerSettings_.gridDirection = static_cast<uint32_t>(gridDirectionParam_->value());
}

void DataAcquisitionModule::resizeBuffers() {
  // More buffers are older ones, empty: the data recorded so far keep their
  // place at the newest end, where the ring of buffer ends reads them, and
  // stay as many buffer periods longer as the buffers grew. Added after
  // them, the newest data would be taken for older than the ring has them,
  // dropped by the buffer rotation before their rows are cut, and the rows
  // cut from nothing (the first rows of an exact-mode acquisition, whose
  // duration and buffer count change once the sample spacing is known).
  for (auto& [path, node] : signalBuffers_) {
    if (node->chunkCount() < heldBuffers()) {
      node->growOldestBy(heldBuffers() - node->chunkCount());
    } else {
      node->setChunkCount(heldBuffers());
    }
  }
  // The ring keeps the entries written last, oldest first; the entries of
  // the buffers added are the oldest, of no data.
  std::vector<uint64_t>& ring = bufferEndTimestamps_;
  const std::size_t m = bufferCount_ - 1;
  if (m < ring.size()) {
    const std::size_t i = std::min<std::size_t>(bufferRingIndex_, ring.size());
    if (i > m) {
      std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(i - m),
                  ring.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (i < m) {
      std::rotate(ring.begin(), ring.end() - static_cast<std::ptrdiff_t>(m - i), ring.end());
    }
    ring.resize(m);
    bufferRingIndex_ = 0;
  } else {
    const std::size_t i = std::min<std::size_t>(bufferRingIndex_, ring.size());
    ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(i), m - ring.size(), 1);
    bufferRingIndex_ = i;
  }
  gridClockStarted_ = false;
}

void DataAcquisitionModule::updateBufferDeadline() {
  bufferDeadline_ = bufferStartTime_ + bufferDuration(bufferSize_);
}

// --- Subscriptions ---

std::pair<bool, std::shared_ptr<ModuleSigInfo>> DataAcquisitionModule::onSubscribe(const PathSignalPair& pair,
                                                                                   bool internal) {
  if (internal) return {true, std::make_shared<daq::DataAcquisitionModuleSigInfo>(pair.signal)};
  std::shared_ptr<daq::DataAcquisitionModuleSigInfo> info = daq::parseSignalInfo(pair);
  if (!info) return {false, nullptr};
  const std::optional<uint64_t> demod = daq::demodIndexFromPath(pair.path);
  if (!demod) return {true, info};

  const std::string device = extractDeviceId(pair.path);
  const PathPlaceholders placeholders = demodPlaceholders(device, *demod);
  std::vector<daq::DemodInfo>& infos = demodInfos_[device];
  if (*demod >= infos.size()) {
    infos.resize(*demod + 1);
    daq::DemodInfo& record = infos[*demod];
    record.timeConstant =
        session().getDouble(NodePath(expandPlaceholders(placeholders, kTimeConstantTemplate)));
    record.order =
        static_cast<uint64_t>(session().getInt(NodePath(expandPlaceholders(placeholders, kOrderTemplate))));
  }
  OX_LOG(Severity::debug) << "DemodInfos for " << device << ", size = " << infos.size();
  if (!infos[*demod].subscribed) {
    infos[*demod].subscribed = true;
    for (const char* nodeTemplate : {kOrderTemplate, kTimeConstantTemplate, kRateTemplate})
      subscribeImpl(expandPlaceholders(placeholders, nodeTemplate), true);
  }
  return {true, info};
}

void DataAcquisitionModule::onUnsubscribe(const PathSignalPair& pair,
                                          std::shared_ptr<ModuleSigInfo>& /*handler*/, bool internal) {
  if (isMatchAll(pair.path)) {
    demodVectorSplitters_.clear();
  } else {
    demodVectorSplitters_.remove(pair.path);
  }
  if (internal) return;
  if (isMatchAll(joinPathSignal(pair))) {
    // The framework's match-all unsubscription has taken the settings nodes
    // with everything else.
    for (auto& [device, infos] : demodInfos_) {
      for (daq::DemodInfo& info : infos) info.subscribed = false;
    }
    return;
  }
  // One signal going keeps the demodulator's settings nodes.
  if (!pair.signalText.empty()) return;
  const std::optional<uint64_t> demod = daq::demodIndexFromPath(pair.path);
  if (!demod) return;
  const std::string device = extractDeviceId(pair.path);
  std::vector<daq::DemodInfo>& infos = demodInfos_[device];
  if (*demod >= infos.size() || !infos[*demod].subscribed) return;
  const PathPlaceholders placeholders = demodPlaceholders(device, *demod);
  for (const char* nodeTemplate : {kOrderTemplate, kTimeConstantTemplate, kRateTemplate})
    unsubscribeImpl(expandPlaceholders(placeholders, nodeTemplate), true);
  infos[*demod].subscribed = false;
}

// --- Spectrum mode ---

namespace {

void logSpectrumForceFailure() {
  OX_LOG(Severity::warning) << "Failed to force device nodes for spectrum operation.";
}

}  // namespace

bool DataAcquisitionModule::spanWritable(bool (*writes)(const daq::DemodInfo&)) const {
  const bool used = std::any_of(demodInfos_.begin(), demodInfos_.end(), [&](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(), writes);
  });
  if (!used) return true;
  try {
    checkFiniteForDevice(*frequencySpanParam_, frequencySpan_);
    return true;
  } catch (const OXAPIException& e) {
    // A span that is no number fails the pass as a write the device refuses,
    // but before the first write. It is the one refusal that is the module's
    // own, so the record after the warning says which parameter; a device's
    // refusal is the warning alone.
    logSpectrumForceFailure();
    OX_LOG(Severity::debug) << e.what();
    return false;
  }
}

void DataAcquisitionModule::forceSpectrumRates() {
  if (!spectrumEnable_) return;
  if (!spanWritable([](const daq::DemodInfo& info) { return info.subscribed; })) return;
  try {
    for (const auto& [device, infos] : demodInfos_) {
      for (std::size_t n = 0; n < infos.size(); ++n) {
        if (!infos[n].subscribed) continue;
        session().setDouble(NodePath(expandPlaceholders(demodPlaceholders(device, n), kRateTemplate)),
                            frequencySpan_);
      }
    }
  } catch (const OXAPIException&) {
    logSpectrumForceFailure();
  } catch (const OXIllegalPathException&) {
    logSpectrumForceFailure();
  }
}

void DataAcquisitionModule::applyAutoBandwidth() {
  if (!spectrumEnable_ || !autoBandwidthRequest_) return;
  if (!spanWritable([](const daq::DemodInfo& info) { return info.subscribed && info.order != 0; })) return;
  try {
    for (const auto& [device, infos] : demodInfos_) {
      for (std::size_t n = 0; n < infos.size(); ++n) {
        const daq::DemodInfo& info = infos[n];
        if (!info.subscribed || info.order == 0) continue;
        const double order = static_cast<double>(info.order);
        const double bandwidth = frequencySpan_ / (4.0 * std::pow(2.0, 40.0 / (order * 6.0)));
        const double tc = DemodulatorFilter(info.order).bandwidth3dBToTc(bandwidth);
        session().setDouble(NodePath(expandPlaceholders(demodPlaceholders(device, n), kTimeConstantTemplate)),
                            tc);
        OX_LOG(Severity::status) << "Forcing tc " << tc << "s, order " << info.order << ", rate "
                                 << frequencySpan_ << "Hz.";
      }
    }
  } catch (const OXAPIException&) {
    logSpectrumForceFailure();
  } catch (const OXIllegalPathException&) {
    logSpectrumForceFailure();
  }
}

}  // namespace orvex
