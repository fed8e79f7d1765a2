// The data acquisition module at work: the reset that every new acquisition
// starts with, the module thread's step (commands, recording, cutting rows,
// the hand-over to readers and saving), and the small public hooks.

#include "api/common/event_record.hpp"
#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/frame_clock.hpp"
#include "modules/daq/daq_signal_info.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/daq/data_resampler.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/nodedata/TriggerSelection.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace orvex {

namespace {

using logging::Severity;

constexpr const char* kLowpassTemplate = "/$device$/trigger/lowpass";

std::string lowpassPath(const std::string& device) {
  return expandPlaceholders(PathPlaceholders("device", device), kLowpassTemplate);
}

const boost::regex& equisampledPattern() {
  static const boost::regex& re =
      orvex::utils::lastingRegex("/dev[0-9]+/(pids/[0-9]+/stream/(error|shift|value)|boxcars/[0-9]+/sample)",
                                 boost::regex::perl | boost::regex::icase);
  return re;
}

bool isDemodOrImpedance(const OxNode& node) {
  return dynamic_cast<const oxData<CoreDemodSample>*>(&node) != nullptr ||
         dynamic_cast<const oxData<CoreImpedanceSample>*>(&node) != nullptr;
}

// The last value of an event, through a node of the wanted kind.
double lastDouble(const OXEvent& event, OXAPIVersion_enum level) {
  std::unique_ptr<OxNode> node = makeEmptyNode(32, level);
  node->appendData(event);
  return node->lastDoubleValue();
}

// Whether time stamp `a` lies after `b` on the device clock: a wrap of the
// clock keeps the order, and a jump of a quarter of its range or more (a
// break of the clock) orders nothing.
bool after(uint64_t a, uint64_t b) { return a != b && a - b < (uint64_t{1} << 62); }

}  // namespace

bool DataAcquisitionModule::timeBaseKnown() const {
  if (std::isfinite(deviceTimeBase_) && deviceTimeBase_ > 0.0) return true;
  return false;
}

uint64_t DataAcquisitionModule::columnTicks(bool rounded) const {
  const TriggerSettings& t = triggerSettings_;
  double ticks = t.duration / (static_cast<double>(t.gridCols) * deviceTimeBase_);
  if (rounded) {
    ticks += 0.5;
  } else {
    // A duration of whole column ticks (exact mode makes one) may come back
    // out of the division a few units in the last place short of them; that
    // shortfall is rounding, no part of a tick.
    const double up = std::ceil(ticks);
    if (up - ticks <= ticks * 8 * std::numeric_limits<double>::epsilon()) ticks = up;
  }
  const int64_t whole = truncateToInt64(ticks);
  return whole < 1 ? 1 : static_cast<uint64_t>(whole);
}

// --- Reset ---

void DataAcquisitionModule::resetState() {
  if (triggerTransferActive_) return;
  TriggerSettings& t = triggerSettings_;
  if (!t.triggerPath.empty()) {
    const std::string device = extractDeviceId(t.triggerPath);
    if (!device.empty()) deviceParam_->set(device);
  }
  transferTriggerSettings();
  adaptColumnsForSpectrum();

  gridsEnded_ = 0;
  rowsFilled_ = 0;
  rowFraction_ = 0.0;
  gridsCompleted_ = 0;
  // Read by the client as soon as the execute returns, before this step
  // ends (its poll may wait for the next data): the run before's 1 would
  // stand for this one's.
  progress_ = computeProgress();
  metaDataQueues_.clear();
  daq::clearGridAccumulators(gridAccumulators_);
  resultNodes_.clear();
  // The recorded data go; their storage waits for the buffers that the next
  // data of the same paths make (makeRecordingNode), until the first buffer
  // end: a new acquisition does not grow its buffers again page by page.
  for (auto& [path, node] : signalBuffers_) spareBuffers_[path] = std::move(node);
  signalBuffers_.clear();
  sampleSpacingKnown_ = false;
  currentRow_ = 0;
  stateFlag_ = true;
  lastTimestamp_ = 1;
  runHasData_ = false;
  streamTimes_.clear();
  lateBuffers_ = 0;
  lateStreamLogged_ = false;
  memoryBoundNotice_.newRun();
  gridClockStarted_ = false;
  nextGridFrameTime_ = 0;
  clockBreakLogged_ = false;
  triggerEvents_.clear();
  for (auto& [path, trigger] : triggerNodes_) {
    if (trigger) sparePoints_[path] = trigger->takePointStorage();
  }
  triggerNodes_.clear();
  loadFactor_ = 1.0;
  enabled_ = true;
  enable_->setInt(1);

  if (!device_.empty()) {
    std::vector<daq::DemodInfo>& infos = demodInfos_[device_];
    for (std::size_t n = 0; n < infos.size(); ++n) {
      if (!infos[n].subscribed) continue;
      PathPlaceholders placeholders("device", device_);
      placeholders.set("demod", std::to_string(n));
      infos[n].timeConstant = session().getDouble(
          NodePath(expandPlaceholders(placeholders, "/$device$/demods/$demod$/timeconstant")));
      infos[n].order = static_cast<uint64_t>(
          session().getInt(NodePath(expandPlaceholders(placeholders, "/$device$/demods/$demod$/order"))));
    }
  }
  forceSpectrumRates();
  if (!device_.empty()) session().echoDevice(device_);
}

void DataAcquisitionModule::restartKeepingResults() {
  // The finished grids stay for the next read or save (which a new save
  // name is set for); the grid being filled goes with the run it belonged
  // to.
  resetKeeping(resultNodes_, [](const OxNode& node) { return !node.lastChunkHeader()->isFinished(); });
}

void DataAcquisitionModule::onSessionRestored() {
  // Parts of demodulator vectors of the lost stream, and the ends of its
  // buffers: a restarted server's clock starts below them, and rows cut
  // against those ends would be cut before their data came.
  demodVectorSplitters_.clear();
  std::fill(bufferEndTimestamps_.begin(), bufferEndTimestamps_.end(), 1);
  lastTimestamp_ = 1;
  streamTimes_.clear();
}

void DataAcquisitionModule::transferTriggerSettings() {
  // Subscribing runs resetState again; the flag keeps it out.
  struct Active {
    bool& flag;
    explicit Active(bool& f) : flag(f) { flag = true; }
    ~Active() { flag = false; }
  } active(triggerTransferActive_);

  TriggerSettings& t = triggerSettings_;
  const std::string oldPath = t.triggerPath;
  if (t.triggerNode.empty()) {
    t.triggerPath.clear();
  } else {
    PathSignalPair pair(t.triggerNode);
    pair.path = boost::algorithm::to_lower_copy(pair.path);
    if (pair.path.empty() || pair.path.front() != '/')
      OX_THROW(OXAPIException("The parameter 'trigger/triggernode' must be an absolute path."));
    t.triggerPath = pair.path;
    t.source = signalIndexFromNode(pair);
    t.hwTrigSource = t.source == 254 ? hwTriggerIndexFromNode(pair) : 0;
    subscribeImpl(t.triggerPath, true);
  }
  if (!oldPath.empty() && oldPath != t.triggerPath) unsubscribeImpl(oldPath, true);

  if ((t.type == 4 || t.type == 7) && !device_.empty()) {
    const std::string path = lowpassPath(device_);
    if (subscriptions_.find(path) == subscriptions_.end()) {
      SubscribedNode record(path);
      SubscribedSignal& signal = record.signals[""];
      signal.handler = std::make_shared<daq::DataAcquisitionModuleSigInfo>(std::string());
      subscriptions_.emplace(path, std::move(record));
    }
  }
}

void DataAcquisitionModule::adaptColumnsForSpectrum() {
  bool anySpectrum = false;
  for (const auto& [path, record] : subscriptions_) {
    for (const auto& [name, signal] : record.signals) {
      const daq::DataAcquisitionModuleSigInfo* info = daq::signalInfoOf(signal.handler);
      if (info && info->fft) anySpectrum = true;
    }
  }
  if (!anySpectrum) return;
  TriggerSettings& t = triggerSettings_;
  uint32_t p = 4;
  while (2ull * p <= t.gridCols) p *= 2;
  if (p == t.gridCols) return;
  t.gridCols = p;
  gridColsParam_->setInt(p);
  OX_LOG(Severity::status) << "Found frequency domain signal. Will change column size to " << p << ".";
}

void DataAcquisitionModule::onFinish() {
  if (!triggerSettings_.triggerPath.empty()) unsubscribeImpl(triggerSettings_.triggerPath, true);
}

// --- The step ---

void DataAcquisitionModule::onStart() {
  setPriority(2);
  addChild(fftWorker_);
  moduleSave()->attachSaveThread(*this);
}

void DataAcquisitionModule::discardResults() {
  for (auto& [path, node] : resultNodes_) node->setChunkCount(0);
  metaDataQueues_.clear();
  daq::clearGridAccumulators(gridAccumulators_);
  currentRow_ = 0;
  stateFlag_ = true;
}

void DataAcquisitionModule::run() {
  processCommands();
  takeClearHistoryRequest(*clearHistoryParam_, [this] {
    if (!resultNodes_.empty()) discardResults();
  });
  if (finished_) {
    if (triggered_->value() != 0) {
      triggeredPending_ = false;
      triggered_->setInt(0);
    }
    const uint32_t polled = pollOnce(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(polled == 2 ? 20 : 1));
  } else {
    recordData();
    if (lastTimestamp_ > 1 || deviceFamily_ == familyKt2) cutRows();
    assembleGrids();
    keepWithinMemoryBound();
    if (!eventHasData(*eventBuffer_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  progress_ = computeProgress();

  LazyDeviceType saveType{DeviceType(deviceType_)};
  moduleSave()->saveIfRequested(resultNodes_, saveType);
  if (!readHandOverPending()) return;
  LazyDeviceType readType{DeviceType(deviceType_)};
  moduleSave()->saveOnReadIfRequested(resultNodes_, readType);
  const bool handedOver = serveReadHandOver([this](CoreNodeTree& transfer) {
    transfer.swap(resultNodes_);
    resultNodes_.clear();
    // A grid still being filled goes on here; the reader gets a copy.
    for (const auto& [path, node] : transfer) {
      if (!node || node->empty()) continue;
      const std::shared_ptr<ChunkHeader> header = node->lastChunkHeader();
      if (!header->isFinished() || (endless_ && overwrite_))
        resultNodes_.insert(path, node->cloneWithLastChunk());
    }
    if (finished_) discardResults();
  });
  if (handedOver) publishHeldBytes();
}

void DataAcquisitionModule::drainTriggerPoints() {
  if (device_.empty()) return;
  const auto lowpass = signalBuffers_.find(lowpassPath(device_));
  if (lowpass == signalBuffers_.end()) return;
  if (auto* doubles = dynamic_cast<oxData<CoreDouble>*>(lowpass->second.get())) {
    for (auto& [path, trigger] : triggerNodes_) trigger->drainEvents(doubles->lastChunk());
  }
}

// Rows are cut only from data the buffers still hold from the row's start
// (cutRows), so a row whose samples the bound let go is not cut, and a grid
// flagged complete holds every row whole. The storage that the buffers of
// the run before left for the next buffers goes first.
void DataAcquisitionModule::keepWithinMemoryBound(bool now) {
  const uint64_t bound = memoryShare().allowance();
  const uint64_t taken = eventHasData(*eventBuffer_) ? eventBuffer_->count * BoundLookout::kSampleBytes : 0;
  if (!memoryLookout_.due(taken, bound, std::chrono::steady_clock::now()) && !now) return;
  // The trigger's filtered points wait for the buffer end in the trigger; in
  // the low-pass node's buffer they are held to the bound with the samples.
  drainTriggerPoints();
  if (!spareBuffers_.empty() &&
      heldBytesOf(resultNodes_) + heldBytesOf(signalBuffers_) + heldBytesOf(spareBuffers_) > bound)
    spareBuffers_.clear();
  const BufferedDataLetGo letGo = keepWithinBound(resultNodes_, signalBuffers_, bound);
  if (letGo.results) memoryBoundNotice_.reached(kModuleName, "finished grids", moduleMemoryBound());
  if (letGo.samples) memoryBoundNotice_.reached(kModuleName, "recorded samples", moduleMemoryBound());
  memoryShare().hold(letGo.held + heldBytesOf(spareBuffers_));
}

void DataAcquisitionModule::publishHeldBytes() {
  memoryShare().hold(heldBytesOf(resultNodes_) + heldBytesOf(signalBuffers_) + heldBytesOf(spareBuffers_));
}

void DataAcquisitionModule::keepWithinSharedBound() {
  if (!finished_) {
    keepWithinMemoryBound(true);
    return;
  }
  const uint64_t buffered = heldBytesOf(signalBuffers_) + heldBytesOf(spareBuffers_);
  const BufferedDataLetGo letGo = keepResultsWithin(resultNodes_, memoryShare().allowance(), buffered);
  if (letGo.results) memoryBoundNotice_.reached(kModuleName, "finished grids", moduleMemoryBound());
  memoryShare().hold(letGo.held);
}

bool DataAcquisitionModule::handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) {
  // The grid being filled goes as it is, its header not marked finished;
  // the module keeps nothing of the run, as after a finished run's read.
  results.swap(resultNodes_);
  resultNodes_.clear();
  discardResults();
  deviceType = DeviceType(deviceType_);
  return true;
}

void DataAcquisitionModule::readSpecifics(CoreNodeTree& tree) {
  requestReadHandOver(tree, "data acquisition module");
}

double DataAcquisitionModule::computeProgress() const {
  const TriggerSettings& t = triggerSettings_;
  const double rows = static_cast<double>(t.gridRows) * static_cast<double>(t.gridRepetitions);
  // Rows whose cells stayed empty are taken again, so a grid can count more
  // rows than it has before it ends (and rowsFilled_ starts over): until
  // then it is short of its last row, and progress never reads 1 while the
  // acquisition goes on.
  const double filled = std::min(static_cast<double>(rowsFilled_), std::max(rows - 1.0, 0.0));
  const double f = (filled + rowFraction_) / rows;
  const double result =
      endless_ ? f : (f + static_cast<double>(gridsCompleted_)) / static_cast<double>(t.count);
  if (std::isnan(result)) return 1.0;
  return std::min(result, 1.0);
}

uint32_t DataAcquisitionModule::pollOnce(uint32_t timeoutMs) {
  OXEvent& event = *eventBuffer_;
  if (!demodVectorSplitters_.next(event)) {
    session().poll(event, std::chrono::milliseconds(timeoutMs));
    demodVectorSplitters_.feed(event);
    demodVectorSplitters_.next(event);
  }
  if (daq::DemodVectorSplitters::dropVectorEvent(event)) return 1;
  return eventHasData(event) ? 0 : 2;
}

void DataAcquisitionModule::makeRecordingNode(const std::string& path, uint32_t valueType, bool takeEvent) {
  std::shared_ptr<OxNode> node = makeEmptyNode(valueType, session().apiLevel());
  if (boost::regex_search(path, equisampledPattern())) node->setEquisampled(true);
  node->setTimebase(session().getTimeBase(path));
  node->setChunkCount(heldBuffers());
  const auto spare = spareBuffers_.find(path);
  if (spare != spareBuffers_.end()) {
    if (spare->second) node->takeStorageOf(*spare->second);
    spareBuffers_.erase(spare);
  }
  node->setDetectSampleLoss((recordFlags_ & 0x8) != 0);
  if (takeEvent) node->appendData(*eventBuffer_);
  if (!node->timestamped()) {
    node->setLastTimestamp(lastTimestamp_);
  } else if (takeEvent && (deviceFamily_ != familyKt2 || isDemodOrImpedance(*node))) {
    // A node made before its data (the trigger's low-pass) has no time to
    // give: its 0 would place the next forced row at the clock's start.
    lastTimestamp_ = node->lastChunkTimestamp();
  }
  const bool noted = takeEvent && node->timestamped();
  const auto [made, added] = signalBuffers_.emplace(path, std::move(node));
  if (added && noted) {
    streamTimes_[path].first = daq::heldSpan(*made->second).oldest;
    noteStreamTime(path, *made->second);
  }
}

void DataAcquisitionModule::noteStreamTime(const std::string& path, const OxNode& node) {
  StreamTimes& times = streamTimes_[path];
  times.newest = node.lastChunkTimestamp();
  times.arrival = std::chrono::steady_clock::now();
  // Every stream's data of a row must stay in the buffers until the last
  // stream has sent its part of the row.
  uint64_t newest = 0;
  const uint64_t arrived = arrivedTimestamp();
  for (const auto& [other, t] : streamTimes_) newest = std::max(newest, t.newest);
  if (after(newest, arrived)) waitForLateStream(newest - arrived, false);
}

uint64_t DataAcquisitionModule::arrivedTimestamp() const {
  // A stream that sent nothing for two buffer periods has stopped, and
  // holds up no row.
  const auto since =
      std::chrono::steady_clock::now() - std::chrono::microseconds(static_cast<int64_t>(2e6 * bufferSize_));
  bool any = false;
  uint64_t arrived = UINT64_MAX;
  for (const auto& [path, times] : streamTimes_) {
    if (times.arrival < since) continue;
    arrived = std::min(arrived, times.newest);
    any = true;
  }
  return any ? arrived : lastTimestamp_;
}

void DataAcquisitionModule::waitForLateStream(uint64_t lateTicks, bool beyondHeld) {
  if (!timeBaseKnown() || !(bufferSize_ > 0)) return;
  double late = static_cast<double>(lateTicks) * deviceTimeBase_;
  // The buffer count keeps the margin in reserve: a trigger or stream that
  // much behind needs no more. A row whose data were let go needed its
  // shortfall beyond what the buffers hold now. Either way, one buffer more
  // for the buffer period in which the row is cut.
  double wanted = 0;
  if (beyondHeld) {
    wanted = static_cast<double>(lateBuffers_) + std::ceil(late / bufferSize_) + 1;
    late += static_cast<double>(lateBuffers_) * bufferSize_ + bufferMargin_;
  } else if (late > bufferMargin_) {
    wanted = std::ceil((late - bufferMargin_) / bufferSize_) + 1;
  }
  const double most = std::ceil(kMostLateWait / bufferSize_) + 1;
  if (wanted > most) {
    if (!lateStreamLogged_) {
      OX_LOG(Severity::warning) << "A stream of the " << name() << " comes " << late
                                << " s behind the others, later than its buffers can wait for ("
                                << kMostLateWait
                                << " s): rows whose data the buffers no longer hold are not cut, and the "
                                   "acquisition goes on with the next triggers.";
      lateStreamLogged_ = true;
    }
    wanted = most;
  }
  const auto buffers = static_cast<uint64_t>(wanted);
  if (buffers <= lateBuffers_) return;
  lateBuffers_ = buffers;
  for (auto& [path, node] : signalBuffers_) {
    if (node->chunkCount() < heldBuffers()) node->growOldestBy(heldBuffers() - node->chunkCount());
  }
}

// --- Recording ---

void DataAcquisitionModule::recordData() {
  pollBudget_.reset();
  uint32_t polled = pollOnce(500);
  while (polled == 1 && !pollBudget_.expiredPolling()) polled = pollOnce(500);
  const OXEvent& event = *eventBuffer_;
  if (!eventHasData(event)) return;
  runHasData_ = true;

  const std::string path = boost::algorithm::to_lower_copy(
      std::string(reinterpret_cast<const char*>(event.path),
                  strnlen(reinterpret_cast<const char*>(event.path), sizeof event.path)));
  TriggerSettings& t = triggerSettings_;
  const auto buffer = signalBuffers_.find(path);
  if (buffer != signalBuffers_.end()) {
    OxNode& node = *buffer->second;
    node.appendData(event);
    if (!node.timestamped()) {
      node.setLastTimestamp(lastTimestamp_);
    } else if (deviceFamily_ != familyKt2 || isDemodOrImpedance(node)) {
      lastTimestamp_ = node.lastChunkTimestamp();
    }
    if (node.timestamped()) noteStreamTime(path, node);
  } else {
    const auto record = subscriptions_.find(path);
    if (record == subscriptions_.end() ||
        (!record->second.userSubscribed && !record->second.internallySubscribed)) {
      OX_LOG(Severity::warning) << "Found not subscribed node '" << path << "'.";
    } else {
      const bool internal = record->second.internallySubscribed;
      bool watched = internal;
      if (record->second.userSubscribed) {
        if (signalBuffers_.empty() && !device_.empty()) makeRecordingNode(lowpassPath(device_), 32, false);
        makeRecordingNode(path, event.valueType, true);
      }
      if (watched && boost::algorithm::iequals(path, t.triggerPath)) watched = false;
      if (watched) {
        static const boost::regex& rate =
            orvex::utils::lastingRegex("/(dev[0-9]+)/demods/([0-9]+)/rate", boost::regex::perl);
        static const boost::regex& order =
            orvex::utils::lastingRegex("/(dev[0-9]+)/demods/([0-9]+)/order", boost::regex::perl);
        static const boost::regex& timeConstant =
            orvex::utils::lastingRegex("/(dev[0-9]+)/demods/([0-9]+)/timeconstant", boost::regex::perl);
        const std::string restart = "Received update for '" + path + "' - restarting.";
        boost::smatch match;
        if (boost::regex_match(path, match, rate)) {
          OX_LOG(Severity::status) << restart;
          const std::vector<daq::DemodInfo>& infos = demodInfos_[match[1]];
          const uint64_t n = boost::lexical_cast<uint64_t>(match[2].str());
          if (n < infos.size() && infos[n].subscribed && spectrumEnable_) {
            const double newRate = lastDouble(event, session().apiLevel());
            OX_LOG(Severity::status) << "Detected sampling rate change on subscribed demodulator " << path
                                     << ": " << newRate << " Hz";
            if (!doubleEquals(newRate, frequencySpan_)) {
              std::lock_guard<std::mutex> lock(moduleMutex_);
              frequencySpan_ = newRate;
              frequencySpanParam_->setDouble(newRate);
              resetState();
            }
          }
        } else if (boost::regex_match(path, match, order) || boost::regex_match(path, match, timeConstant)) {
          const bool isOrder = boost::regex_match(path, order);
          std::vector<daq::DemodInfo>& infos = demodInfos_[match[1]];
          const uint64_t n = boost::lexical_cast<uint64_t>(match[2].str());
          if (n >= infos.size()) {
            OX_LOG(Severity::error) << "Update for '" << path << "' names demodulator " << n << " of "
                                    << infos.size() << " known ones; skipped.";
          } else if (isOrder) {
            infos[n].order = static_cast<uint64_t>(
                std::max<int64_t>(0, truncateToInt64(lastDouble(event, session().apiLevel()))));
          } else {
            infos[n].timeConstant = lastDouble(event, session().apiLevel());
          }
          if (spectrumEnable_ && autoBandwidthRequest_) {
            OX_LOG(Severity::status) << restart;
            resetState();
          }
          std::vector<std::string> withSpectra;
          for (const auto& [subscribedPath, subscribed] : subscriptions_) {
            for (const auto& [name, signal] : subscribed.signals) {
              const daq::DataAcquisitionModuleSigInfo* info = daq::signalInfoOf(signal.handler);
              if (info && info->fft) {
                withSpectra.push_back(subscribedPath);
                break;
              }
            }
          }
          for (std::size_t k = 0; k < withSpectra.size(); ++k) {
            OX_LOG(Severity::status) << restart;
            resetState();
          }
        } else {
          OX_LOG(Severity::status) << restart;
          resetState();
        }
      }
    }
  }

  if (t.type == 0) return;
  const uint64_t limit = static_cast<uint64_t>(t.gridRepetitions) * t.count * t.gridRows;
  const bool isTrigger = path == t.triggerPath;
  auto trigger = triggerNodes_.find(path);
  if (trigger == triggerNodes_.end()) {
    const double timeBase = session().getTimeBase(path);
    std::shared_ptr<oxTrigger> made = isTrigger
                                          ? std::shared_ptr<oxTrigger>(makeTrigger(
                                                event.valueType, TriggerHost::dataAcquisition, t, timeBase))
                                          : std::make_shared<oxTrigger>(t, timeBase);
    const auto spare = sparePoints_.find(path);
    if (spare != sparePoints_.end()) {
      made->reusePointStorage(std::move(spare->second));
      sparePoints_.erase(spare);
    }
    trigger = triggerNodes_.emplace(path, std::move(made)).first;
  }
  if (!isTrigger) return;
  oxTrigger& active = *trigger->second;
  const std::size_t queued = triggerEvents_.size();
  active.process(event, triggerEvents_, limit, lastTimestamp_);
  if (triggerEvents_.size() > queued) {
    // A trigger reported behind the data (a late trigger stream, or a pulse
    // known only at its end) needs the data of its row kept that much
    // longer.
    uint64_t newest = 0;
    for (const auto& [other, times] : streamTimes_) newest = std::max(newest, times.newest);
    const uint64_t stamp = triggerEvents_[queued].timestamp;
    if (after(newest, stamp)) waitForLateStream(newest - stamp, false);
  }
  if (t.findLevel && active.consumeFoundLevel()) {
    t.level = active.foundLevel();
    t.setHysteresis(active.foundHysteresis());
    t.findLevel = false;
    findLevelParam_->setInt(0);
    levelParam_->setDouble(t.level);
    hysteresisParam_->setDouble(t.hysteresis);
  }
}

void DataAcquisitionModule::runFrameClock() {
  TriggerSettings& t = triggerSettings_;
  if (!gridClockStarted_) {
    const uint64_t ticksPerColumn = columnTicks(true);
    if (spectrumEnable_ && overlapped_) {
      int64_t k =
          truncateToInt64(bufferSize_ / (static_cast<double>(ticksPerColumn) * deviceTimeBase_) + 0.5);
      if (k < 1) k = 1;
      gridFramePeriod_ = saturatingProduct(ticksPerColumn, static_cast<uint64_t>(k));
    } else {
      gridFramePeriod_ = saturatingProduct(ticksPerColumn, t.gridCols);
    }
    nextGridFrameTime_ = lastTimestamp_;
    gridClockStarted_ = true;
    return;
  }
  // Frames wait for a late stream as long as the buffers held for it.
  const double perDuration =
      t.duration > 0 ? bufferSize_ * static_cast<double>(1 + lateBuffers_) / t.duration : 0.0;
  const uint64_t keep = saturatingProduct(
      2, std::max<uint64_t>(heldBuffers(),
                            perDuration >= 1.8e19 ? UINT64_MAX / 4 : static_cast<uint64_t>(perDuration)));
  // The queue keeps no more than `keep` frames and the buffers no more data
  // than those frames need, so a jump of more frames holds nothing to cut:
  // it is a break in the device clock (a time stamp out of another clock, or
  // broken on the way), and the clock starts over there. The cap keeps one
  // step short however small the frames are.
  constexpr uint64_t kMostFramesPerStep = 1u << 20;
  const FrameClockStep step = stepFrameClock(nextGridFrameTime_, gridFramePeriod_, lastTimestamp_,
                                             std::min(keep, kMostFramesPerStep));
  if (step.discontinuity) {
    if (!clockBreakLogged_) {
      OX_LOG(Severity::warning) << "The time stamp " << lastTimestamp_ << " lies far from the frame clock at "
                                << nextGridFrameTime_ << " of the " << name()
                                << "; the grid starts over there.";
      clockBreakLogged_ = true;
    }
    // Frames queued before the break would wait for data that never comes,
    // and hold up every frame behind them.
    triggerEvents_.clear();
    std::fill(bufferEndTimestamps_.begin(), bufferEndTimestamps_.end(), 1);
    nextGridFrameTime_ = lastTimestamp_;
    return;
  }
  for (uint64_t n = 0; n < step.frames; ++n) {
    while (triggerEvents_.size() > keep) triggerEvents_.pop_front();
    nextGridFrameTime_ += gridFramePeriod_;
    triggerEvents_.push_back(TriggerEvent{nextGridFrameTime_, 0});
  }
}

void DataAcquisitionModule::cutRows() {
  TriggerSettings& t = triggerSettings_;
  if (runHasData_ && forcedTriggerPending_.exchange(false))
    triggerEvents_.push_back(TriggerEvent{lastTimestamp_, 0});
  const bool timeBase = timeBaseKnown();
  if (!timeBase) {
    if (!timeBaseMissingLogged_) {
      OX_LOG(Severity::warning) << "No device time base known yet; the " << name()
                                << " cuts no rows until a device is selected.";
      timeBaseMissingLogged_ = true;
    }
  } else {
    timeBaseMissingLogged_ = false;
  }

  if (t.type == 0 && timeBase) runFrameClock();

  if (!triggeredPending_ && !triggerEvents_.empty()) {
    triggeredPending_ = true;
    triggered_->setInt(1);
  }
  stepTime_ = std::chrono::steady_clock::now();
  if (bufferDeadline_ >= stepTime_) return;

  drainTriggerPoints();

  if (timeBase) {
    const int64_t delayTicks = truncateToInt64(t.delay / deviceTimeBase_);
    bool seen = false;
    uint64_t minimum = UINT64_MAX;
    for (const auto& [path, node] : signalBuffers_) {
      if (boost::algorithm::iends_with(path, "lowpass")) continue;
      seen = true;
      minimum = std::min(minimum, node->lastChunkMinDelta());
    }
    if (seen) {
      if (minimum == 0) {
        OX_LOG(Severity::status) << "Rate change detected.";
      } else if (!(sampleSpacingKnown_ && minimum == sampleSpacing_)) {
        sampleSpacingKnown_ = true;
        sampleSpacing_ = minimum;
        if (t.gridMode == 4) {
          t.duration = static_cast<double>(minimum * t.gridCols) * deviceTimeBase_;
          OX_LOG(Severity::status) << "Updating duration to " << t.duration << "s (" << minimum << ")"
                                   << " to get samples on grid.";
          durationParam_->setDouble(t.duration);
          metaDataQueues_.clear();
          daq::clearGridAccumulators(gridAccumulators_);
          currentRow_ = 0;
          stateFlag_ = true;
          // Frames the clock queued for the old duration start off the
          // sample grid; the restarted clock queues them anew.
          if (t.type == 0) triggerEvents_.clear();
          onChangeDuration();
        }
      }
    }

    const uint64_t marginTicks =
        static_cast<uint64_t>(std::max<int64_t>(0, truncateToInt64(bufferMargin_ / deviceTimeBase_)));
    const uint64_t boundary = bufferEndTimestamps_.empty() ? 1 : bufferEndTimestamps_[bufferRingIndex_];
    std::size_t ready = 0;
    // The window start of an event, never below tick 0: an event early on
    // the device clock would otherwise wrap round, never be ready and hold
    // up every event behind it.
    const auto windowStart = [&](const TriggerEvent& e) -> uint64_t {
      const long double start = static_cast<long double>(e.timestamp) + static_cast<long double>(delayTicks) -
                                static_cast<long double>(marginTicks / 2);
      return start <= 0
                 ? 0
                 : static_cast<uint64_t>(e.timestamp + static_cast<uint64_t>(delayTicks) - marginTicks / 2);
    };
    for (const TriggerEvent& e : triggerEvents_) {
      if (windowStart(e) > boundary) break;
      ++ready;
    }
    const double budget = static_cast<double>(std::max<uint32_t>(t.gridRows, 1)) *
                          static_cast<double>(historyLength_) *
                          static_cast<double>(std::max<uint32_t>(t.gridRepetitions, 1)) * loadFactor_;
    const std::size_t maxRows =
        std::max<std::size_t>(5, budget >= 1e18 ? SIZE_MAX / 2 : static_cast<std::size_t>(budget));
    bool previewRow = false;
    if (ready > maxRows) {
      for (std::size_t k = 0; k < ready - maxRows; ++k) triggerEvents_.pop_front();
      ready = maxRows;
    } else if (ready == 0 && preview_ && rowsFilled_ == 0 && gridsEnded_ == 0 && !triggerEvents_.empty()) {
      previewRow = true;
      ready = 1;
    }

    // The run's first sample, of the stream that began first.
    uint64_t runFirst = UINT64_MAX;
    for (const auto& [path, times] : streamTimes_) runFirst = std::min(runFirst, times.first);
    if (streamTimes_.empty()) runFirst = 0;
    for (std::size_t k = 0; k < ready; ++k) {
      const TriggerEvent e = triggerEvents_.front();
      const uint64_t ticksPerColumn = columnTicks(false);
      const double delayColumns =
          t.duration > 0 ? static_cast<double>(t.gridCols) * (t.delay / t.duration) : 0.0;
      uint64_t offset = 0;
      if (t.gridMode == 4) {
        const double columns =
            delayColumns >= 0 ? std::trunc(delayColumns + 0.5) : std::trunc(delayColumns - 0.5);
        offset = static_cast<uint64_t>(truncateToInt64(columns)) * ticksPerColumn;
      } else {
        offset = static_cast<uint64_t>(truncateToInt64(static_cast<double>(ticksPerColumn) * delayColumns));
      }
      const uint64_t gridStart = e.timestamp + offset;
      auto record = std::make_shared<daq::TriggerMetaData>(e, ticksPerColumn, delayColumns);
      // A trigger of the time before the run's first sample (a late trigger
      // stream reports it after the execute) is one the reset dropped. A row
      // beginning before the run's first sample is cut, with its first
      // cells empty; a row whose data came and were let go before it was
      // cut is not: its cells would be empty in a grid flagged complete.
      bool beforeRun = false;
      uint64_t letGo = 0;
      for (auto& [path, node] : signalBuffers_) {
        const auto subscribed = subscriptions_.find(path);
        if (subscribed == subscriptions_.end()) continue;
        const std::vector<uint64_t>& selectors = subscribed->second.operations;
        daq::NodeTrigMetaData& row = record->node(path, selectors.size(), t.gridCols);
        double lastFrequency = 0.0;
        daq::DataResampler resampler(row, selectors, gridStart, ticksPerColumn, t.gridCols, t.gridMode,
                                     lastFrequency, previewRow);
        const auto times = streamTimes_.find(path);
        if (!previewRow && times != streamTimes_.end()) {
          beforeRun = beforeRun || after(runFirst, e.timestamp);
          const daq::HeldSpan held = daq::heldSpan(*node);
          if (held.any && after(held.oldest, gridStart) && after(held.oldest, times->second.first)) {
            letGo = std::max(letGo, held.oldest - gridStart);
            // The row is dropped below, and a stream too late for the
            // buffers is said once a run: its rows add no line each.
            resampler.keepMissedSamplesQuiet();
          }
        }
        node->accept(resampler);
        for (const auto& [signalName, signal] : subscribed->second.signals) {
          const daq::DataAcquisitionModuleSigInfo* info = daq::signalInfoOf(signal.handler);
          if (!info || !info->fft) continue;
          double tc = std::numeric_limits<double>::quiet_NaN();
          uint64_t order = 0;
          if (const std::optional<uint64_t> demod = daq::demodIndexFromPath(path)) {
            const std::vector<daq::DemodInfo>& infos = demodInfos_[extractDeviceId(path)];
            if (*demod < infos.size()) {
              tc = infos[*demod].timeConstant;
              order = infos[*demod].order;
            } else {
              OX_LOG(Severity::error) << "No demodulator record " << *demod << " for '" << path
                                      << "'; its spectrum is made without filter data.";
            }
          }
          const auto indexOf = [&selectors](uint64_t index) -> uint64_t {
            const auto at = std::find(selectors.begin(), selectors.end(), index);
            if (at != selectors.end()) return static_cast<uint64_t>(at - selectors.begin());
            OX_LOG(Severity::error) << "Unknown signal index, using first registered signal.";
            return 0;
          };
          const uint64_t first = indexOf(info->signalIndex);
          const uint64_t second = info->kind == daq::signalKindComplex ? indexOf(info->imagIndex) : 0;
          row.addFft(info->signal, ticksPerColumn, first, second, static_cast<daq::SignalKind>(info->kind),
                     fftWindow_, order, node->timebase(), tc, lastFrequency);
        }
      }
      if (beforeRun || letGo > 0) {
        OX_LOG(Severity::debug) << "The trigger at " << e.timestamp
                                << (beforeRun ? " came before the run's first sample"
                                              : " came after the buffers let the data of its row go")
                                << "; the next trigger fills the row.";
        // The buffers hold the data of the next such trigger.
        if (letGo > 0) waitForLateStream(letGo, true);
        triggerEvents_.pop_front();
        continue;
      }
      metaDataQueues_.processing()->push(record, maxRows);
      if (!previewRow) triggerEvents_.pop_front();
    }
  }

  for (auto& [path, node] : signalBuffers_) node->shiftBuffer();
  // Storage no new buffer or trigger has taken by now is not wanted.
  spareBuffers_.clear();
  sparePoints_.clear();
  bufferStartTime_ = bufferDeadline_;
  bufferDeadline_ = stepTime_ + std::chrono::microseconds(static_cast<int64_t>(bufferSize_ * 1000000.0));
  if (!bufferEndTimestamps_.empty()) {
    // The time every stream has reached, not only the last one polled: a
    // row is due once a late stream has sent its part too.
    bufferEndTimestamps_[bufferRingIndex_] = arrivedTimestamp();
    bufferRingIndex_ = (bufferRingIndex_ + 1) % bufferEndTimestamps_.size();
  }
  triggered_->setInt(triggeredPending_ ? 1 : 0);
  triggeredPending_ = false;

  const auto elapsed = std::chrono::steady_clock::now() - stepTime_;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns >= 101000000) {
    const double ms = static_cast<double>(ns / 1000000);
    loadFactor_ = std::max(0.001, 50.0 / ms * loadFactor_);
  } else if (ns < 50000000) {
    loadFactor_ = std::min(1.0, loadFactor_ * 1.1);
  }
}

}  // namespace orvex
