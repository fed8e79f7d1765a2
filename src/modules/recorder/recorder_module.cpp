#include "modules/recorder/recorder_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/frame_clock.hpp"
#include "modules/common/module_param_table.hpp"
#include "modules/common/module_value_ref.hpp"
#include "modules/common/saturating_cast.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/nodedata/TriggerSelection.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "threading/deadline.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;

// Grid sizes live in signed 32-bit fields of the chunk headers and the
// resampler.
constexpr int64_t kMaxGridSize = std::numeric_limits<int32_t>::max();

constexpr uint32_t kFlagFillHoles = 1;
constexpr uint32_t kFlagAlign = 2;
constexpr uint32_t kFlagDetectSampleLoss = 8;
constexpr uint8_t kHardwareTriggerSignal = 254;
constexpr uint32_t kValueTypeDouble = 32;
constexpr double kDurationFloor = 1e-6;
constexpr const char* kDurationFloorWarning =
    "Duration must not be smaller or equal zero. Will change it to 1 us.";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whole microseconds, saturated in nanoseconds: a buffer of any size keeps
// its period open instead of wrapping into the past.
std::chrono::nanoseconds bufferDuration(double seconds) {
  constexpr int64_t kMostMicroseconds = std::numeric_limits<int64_t>::max() / 1000;
  const int64_t microseconds = saturatingTruncate<int64_t>(seconds * 1000000.0);
  return std::chrono::microseconds(std::clamp<int64_t>(microseconds, 0, kMostMicroseconds));
}

// The end of a buffer period that starts at `start`.
std::chrono::steady_clock::time_point bufferEnd(std::chrono::steady_clock::time_point start, double seconds) {
  return threading::saturatingLater(start, bufferDuration(seconds));
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

// A device time moved by `delta` ticks, kept within the clock: a time before
// the stream's first tick is tick 0, one beyond its last the last. The whole
// unsigned range counts: a clock past 2^63 is a clock all the same.
uint64_t shiftedTicks(uint64_t ticks, int64_t delta) {
  if (delta >= 0) {
    const auto forward = static_cast<uint64_t>(delta);
    return ticks > std::numeric_limits<uint64_t>::max() - forward ? std::numeric_limits<uint64_t>::max()
                                                                  : ticks + forward;
  }
  const uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
  return ticks < back ? 0 : ticks - back;
}

bool isEquisampledPath(const std::string& path) {
  static const boost::regex& pidStream =
      orvex::utils::lastingRegex("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)");
  static const boost::regex& boxcar = orvex::utils::lastingRegex("/dev[0-9]+/boxcars/[0-9]+/sample");
  return boost::regex_search(path, pidStream) || boost::regex_search(path, boxcar);
}

}  // namespace

RecorderModule::RecorderModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                               const std::string& directory, const std::string& subDirectory,
                               uint32_t recordFlags, double bufferSize)
    : BasicCoreModule(kModuleName, std::move(handler), session, directory, subDirectory),
      // Polled into again and again: allocated once, never cleared.
      eventBuffer_(new OXEvent),
      bufferSize_(std::max(1.0, bufferSize)),
      recordFlags_(recordFlags),
      lastStepTime_(std::chrono::steady_clock::now()),
      bufferStartTime_(lastStepTime_),
      bufferDeadline_(bufferEnd(bufferStartTime_, bufferSize_)) {
  makeModuleSave(kModuleName, "recorder");
  makeParams();
}

RecorderModule::~RecorderModule() = default;

void RecorderModule::makeParams() {
  using M = RecorderModule;
  // Every change of a trigger setting is handed to the trigger.
  const auto changed = [this] { onSettingChanged(); };
  TriggerSettings& t = triggerSettings_;
  TriggerGridParamRows trigger = triggerGridParamRows(t, "0/", *this);
  trigger.hookAll(changed);
  // The hooks of these four take the value from the parameter, compared
  // with the field, which therefore is not bound.
  trigger.triggerNode.unbind().hook(this, &M::onChangeTriggerNode);
  trigger.duration.unbind().hook(this, &M::onChangeDuration);
  trigger.gridCols.unbind().hook(this, &M::onChangeGridCols);
  trigger.gridRows.unbind().hook(this, &M::onChangeGridRows);
  trigger.type.hook(this, &M::onChangeType);
  trigger.hysteresis.hook(this, &M::onChangeHysteresis);
  trigger.gridMode.hook(this, &M::onChangeGridMode);
  trigger.gridRepetitions.hook(this, &M::onChangeGridRepetitions);
  trigger.gridDirection.hook(this, &M::onChangeGridDirection);
  makeModuleParams(paramFactory(), trigger.table());

  makeModuleParams(
      paramFactory(),
      {
          // The factory's buffer size and flags.
          doubleParam("buffersize", bufferSize_, kAnyFiniteDouble)
              .hook(this, &M::onChangeDuration)
              .into(bufferSizeParam_),
          intParam("flags", recordFlags_, kAnyInt).bind(recordFlags_).hook(changed).into(flagsParam_),
          stringParam("device", "").bind(device_).hook(this, &M::onChangeDevice).into(deviceParam_),
          intParam("clearhistory", 0, kAnyInt).bind(clearHistory_).hook(changed).into(clearHistoryParam_),
          intParam("historylength", 100000, kAnyInt)
              .bind(historyLength_)
              .hook(changed)
              .into(historyLengthParam_),
          intParam("endless", 0, kAnyInt).bind(endless_).hook(this, &M::onChangeEndless).into(endlessParam_),
          intParam("triggered", 0, kAnyInt).readOnly().into(triggeredParam_),
          intParam("forcetrigger", 0, kAnyInt).hook(this, &M::onChangeForceTrigger).into(forceTriggerParam_),
          intParam("awgcontrol", 0, kAnyInt).bind(awgControl_).hook(changed).into(awgControlParam_),
          stringParam("0/path", "").deprecated().hook(this, &M::onChangeTriggerNode).into(pathParam_),
          intParam("0/source", static_cast<int64_t>(t.source), kAnyInt)
              .deprecated()
              .hook(this, &M::onChangeTriggerNode)
              .into(sourceParam_),
          intParam("0/hwtrigsource", static_cast<int64_t>(t.hwTrigSource), kAnyInt)
              .deprecated()
              .into(hwTrigSourceParam_),
          intParam("0/retrigger", t.retrigger ? 1 : 0, kAnyInt)
              .bind(t.retrigger)
              .hook(changed)
              .into(retriggerParam_),
          intParam("0/grid/operation", t.gridOperation, kAnyInt)
              .hook(this, &M::onChangeGridOperation)
              .into(gridOperationParam_),
      });
}

// --- Change actions ---

void RecorderModule::onSettingChanged() {
  transferTriggerNodeSettings();
  pendingTriggerEvents_.clear();
  progressRows_ = triggerSettings_.gridRows;
  progressCount_ = triggerSettings_.count;
  progressEndless_ = endless_;
}

void RecorderModule::updateBufferDeadline() { bufferDeadline_ = bufferEnd(bufferStartTime_, bufferSize_); }

// A size beyond the finite doubles (a duration near the largest) is clamped
// by the parameter, which says so; the nested change action then takes the
// parameter's value into the member.
void RecorderModule::resizeBufferTo(double seconds) {
  bufferSize_ = seconds;
  bufferSizeParam_->setDouble(seconds);
  updateBufferDeadline();
  OX_LOG(Severity::status) << "Updated the SW trigger buffer size automatically to " << bufferSize_
                           << "s in order to match the requested recording time.";
}

// The pre-trigger part of a frame never exceeds the buffer less its margin:
// data before that have left the buffers when the frame is cut.
void RecorderModule::keepDelayWithinBuffer() {
  TriggerSettings& t = triggerSettings_;
  if (t.delay < -(bufferSize_ - bufferMargin_)) {
    t.delay = -(bufferSize_ - bufferMargin_);
    delayParam_->setDouble(t.delay);
  }
}

void RecorderModule::onChangeDuration() {
  TriggerSettings& t = triggerSettings_;
  const double requestedBuffer = bufferSizeParam_->value();
  const bool bufferChanged = doubleValuesDiffer(bufferSize_, requestedBuffer);
  if (bufferChanged) {
    bufferSize_ = requestedBuffer;
    if (std::isnan(bufferSize_)) {
      // No buffer size either: taken as the least, as the parameter's clamp
      // takes a value beyond its bounds, and said the same way.
      OX_LOG(Severity::warning) << "Module parameter " << bufferSizeParam_->path() << " clamped from "
                                << bufferSize_ << " to " << bufferMargin_;
      bufferSize_ = bufferMargin_;
      bufferSizeParam_->setDouble(bufferSize_);
    } else if (bufferSize_ < bufferMargin_) {
      bufferSize_ = bufferMargin_;
      bufferSizeParam_->setDouble(bufferSize_);
    }
    updateBufferDeadline();
  }
  keepDelayWithinBuffer();
  const double requestedDuration = durationParam_->value();
  if (doubleValuesDiffer(t.duration, requestedDuration)) {
    t.duration = requestedDuration;
    if (!(t.duration > 0)) {
      OX_LOG(Severity::warning) << kDurationFloorWarning;
      t.duration = kDurationFloor;
      durationParam_->setDouble(t.duration);
    }
    if (!bufferChanged) {
      const double need = (std::max(0.0, t.delay) + t.duration) * 1.05 + bufferMargin_;
      const double target = std::max(bufferMargin_, need);
      double newBuffer = bufferSize_;
      if (target > 1.0) {
        newBuffer = target;
      } else if (bufferSize_ > 1.0) {
        newBuffer = 1.0;
      }
      if (newBuffer != bufferSize_) resizeBufferTo(newBuffer);
    }
  }
  // A frame that does not fit into the buffer less its margin is cut to it.
  // A buffer at its least leaves no room at all: the duration then stays at
  // its floor, as a set at or below 0 does, rather than 0 s, which is no
  // frame; said once, where it changes.
  const double room = bufferSize_ - bufferMargin_;
  if (t.delay + t.duration > room) {
    double duration = std::min(t.duration, room);
    if (!(duration > 0)) {
      if (t.duration != kDurationFloor) OX_LOG(Severity::warning) << kDurationFloorWarning;
      duration = kDurationFloor;
    }
    t.duration = duration;
    t.delay = std::min(room - t.duration, t.delay);
    delayParam_->setDouble(t.delay);
    durationParam_->setDouble(t.duration);
  }
  onSettingChanged();
}

void RecorderModule::onChangeDevice() {
  if (!device_.empty()) {
    DeviceType type = getDeviceType(device_);
    deviceFamily_ = type.family();
    deviceType_ = std::move(type);
    deviceTimeBase_ = session().getDouble(NodePath(
        expandPlaceholders(PathPlaceholders("device", device_), "/$device$/system/properties/timebase")));
    timeBaseWarned_ = false;
  }
  onSettingChanged();
}

void RecorderModule::onChangeEndless() {
  triggerSettings_.auxFlag = endless_;
  onSettingChanged();
}

void RecorderModule::onChangeForceTrigger() {
  if (forceTriggerParam_->value() == 0) return;
  forcedTriggerPending_ = true;
  forceTriggerParam_->setInt(0);
}

void RecorderModule::onChangeTriggerNode() {
  TriggerSettings& t = triggerSettings_;
  const std::string node = triggerNodeParam_->value();
  const bool nodeChanged = node != t.triggerNode;
  t.triggerNode = node;
  bool restart = nodeChanged;
  if (t.triggerNode.empty()) {
    t.source = static_cast<uint64_t>(sourceParam_->value());
    t.hwTrigSource = static_cast<uint64_t>(hwTrigSourceParam_->value());
    const std::string path = pathParam_->value();
    restart = restart || path != t.path;
    t.path = path;
  }
  if (!restart) return;
  clearHistory_ = true;
  resetIfNotFinished();
  onSettingChanged();
}

void RecorderModule::onChangeType() {
  clearHistory_ = true;
  resetIfNotFinished();
  onSettingChanged();
}

void RecorderModule::onChangeHysteresis() {
  triggerSettings_.setHysteresis(hysteresisParam_->value());
  onSettingChanged();
}

void RecorderModule::onChangeGridMode() {
  triggerSettings_.gridMode = static_cast<uint32_t>(gridModeParam_->value());
  onSettingChanged();
}

void RecorderModule::onChangeGridOperation() {
  triggerSettings_.gridOperation = static_cast<uint32_t>(gridOperationParam_->value());
  onSettingChanged();
}

void RecorderModule::onChangeGridDirection() {
  triggerSettings_.gridDirection = static_cast<uint32_t>(gridDirectionParam_->value());
  onSettingChanged();
}

// Columns and rows are kept within 1 ... 2^31 - 1 and the parameter reads
// what is used: a larger value would wrap in the 32-bit grid fields.
void RecorderModule::onChangeGridCols() {
  const int64_t value = gridColsParam_->value();
  if (value < 1 || value > kMaxGridSize) {
    gridColsParam_->setInt(std::clamp<int64_t>(value, 1, kMaxGridSize));
    return;
  }
  triggerSettings_.gridCols = static_cast<uint32_t>(value);
  onSettingChanged();
}

void RecorderModule::onChangeGridRows() {
  const int64_t value = gridRowsParam_->value();
  if (value < 1 || value > kMaxGridSize) {
    gridRowsParam_->setInt(std::clamp<int64_t>(value, 1, kMaxGridSize));
    return;
  }
  triggerSettings_.gridRows = static_cast<uint32_t>(value);
  onSettingChanged();
}

void RecorderModule::onChangeGridRepetitions() {
  if (gridRepetitionsParam_->value() < 1) {
    gridRepetitionsParam_->setInt(1);
    return;
  }
  onSettingChanged();
}

void RecorderModule::transferTriggerNodeSettings() {
  TriggerSettings& t = triggerSettings_;
  if (!t.triggerNode.empty()) {
    const PathSignalPair pair(t.triggerNode);
    const std::string path = toLowerCopy(pair.path);
    if (path.empty() || path.front() != '/')
      OX_THROW(OXAPIException("The parameter 'trigger/0/triggernode' must be an absolute path."));
    t.triggerPath = path;
    t.source = signalIndexFromNode(pair);
    t.hwTrigSource = t.source == kHardwareTriggerSignal ? hwTriggerIndexFromNode(pair) : 0;
    return;
  }
  if (!t.path.empty() && t.path.front() != '/') {
    if (device_.empty())
      OX_THROW(
          OXAPIException("Device has not been set. The parameter 'trigger/device' must be set to a device "
                         "ID in order for the recorder module to work."));
    PathPlaceholders placeholders("device", device_);
    placeholders.set("relativepath", t.path);
    t.triggerPath = toLowerCopy(expandPlaceholders(placeholders, "/$device$/$relativepath$"));
    return;
  }
  t.triggerPath = toLowerCopy(t.path);
}

// --- Framework hooks ---

void RecorderModule::onStart() {
  setPriority(2);
  moduleSave()->attachSaveThread(*this);
}

void RecorderModule::doTrigger() { forcedTriggerPending_ = true; }

double RecorderModule::doProgress() {
  const uint32_t rows = progressRows_;
  double part = 0.0;
  if (rows >= 2) part = static_cast<double>(gridRowsFilled_.load()) / static_cast<double>(rows);
  if (progressEndless_) return part;
  return std::min(
      1.0, (static_cast<double>(framesRecorded_.load()) + part) / static_cast<double>(progressCount_.load()));
}

bool RecorderModule::doHasUpdate(uint64_t& lastTimestamp) {
  return checkUpdate(lastTimestamp, lastResultTimestamp_);
}

void RecorderModule::readSpecifics(CoreNodeTree& tree) { requestReadHandOver(tree, "recorder"); }

void RecorderModule::resetState() {
  runHasData_ = false;
  incompleteFrameLogged_ = false;
  memoryBoundNotice_.newRun();
  samplesLetGo_ = false;
  gridClockStarted_ = false;
  nextGridFrameTime_ = 0;
  clockBreakLogged_ = false;
  nextTriggerNumber_ = 0;
  framesRecorded_ = 0;
  gridRowsFilled_ = 0;
  gridBuffers_.clear();
  triggerObjects_.clear();
  if (!device_.empty()) session().echoDevice(device_);
}

void RecorderModule::onSessionRestored() {
  // The thread ended with the connection, before a finished step could
  // drop what the run had buffered: data and triggers of the lost stream,
  // whose time stamps may lie ahead of a restarted server's clock.
  clearInputNodes();
  nodesAligned_ = false;
  pendingTriggerEvents_.clear();
  lastTimestamp_ = 1;
  processedTimestamp_ = 1;
  newestAtBlockEnd_ = 1;
  recycledUpTo_ = 1;
}

// --- Time base ---

bool RecorderModule::timeBaseKnown() {
  if (std::isfinite(deviceTimeBase_) && deviceTimeBase_ > 0) return true;
  if (!timeBaseWarned_) {
    timeBaseWarned_ = true;
    OX_LOG(Severity::warning) << "The recorder has no time base of a device (set 'trigger/device'): "
                                 "frames wait until it is known.";
  }
  return false;
}

int64_t RecorderModule::ticks(double seconds) const {
  return saturatingTruncate<int64_t>(seconds / deviceTimeBase_);
}

// A pre-trigger part reaching before the stream's first tick starts at 0;
// the frame still ends a duration after trigger time + delay, the same end
// the readiness test waits for.
uint64_t RecorderModule::frameStart(const TriggerEvent& event) const {
  return shiftedTicks(event.timestamp, ticks(triggerSettings_.delay));
}

uint64_t RecorderModule::frameEnd(const TriggerEvent& event) const {
  const int64_t span =
      saturatingAdd(ticks(triggerSettings_.delay), std::max<int64_t>(0, ticks(triggerSettings_.duration)));
  return shiftedTicks(event.timestamp, span);
}

uint64_t RecorderModule::columnTicks() const {
  const TriggerSettings& t = triggerSettings_;
  const int64_t perColumn =
      saturatingTruncate<int64_t>(t.duration / (static_cast<double>(t.gridCols) * deviceTimeBase_));
  return static_cast<uint64_t>(std::max<int64_t>(1, perColumn));
}

// --- Node buffers ---

bool RecorderModule::setsLastTimestamp(const OxNode& node) const {
  if (deviceFamily_ != familyKt2) return true;
  return dynamic_cast<const oxData<CoreDemodSample>*>(&node) != nullptr ||
         dynamic_cast<const oxData<CoreImpedanceSample>*>(&node) != nullptr;
}

void RecorderModule::addNodeBuffers(const std::string& path, uint32_t valueType, bool appendEvent) {
  std::shared_ptr<OxNode> input(makeEmptyNode(valueType, session().apiLevel()));
  if (isEquisampledPath(path)) input->setEquisampled(true);
  input->setTimebase(session().getTimeBase(path));
  const std::shared_ptr<OxNode>& record = recordNodes_.insert(path, input->cloneEmpty()).first->second;
  record->setChunkCount(recordChunkCount_);
  record->setModuleNodeFlag(true);
  input->setChunkCount(2);
  if (recordFlags_ & kFlagDetectSampleLoss) input->setDetectSampleLoss(true);
  if (recordFlags_ & kFlagFillHoles) input->setFillHoles(true);
  if (appendEvent) input->appendData(*eventBuffer_);
  if (input->timestamped()) {
    // A node added before its data (the trigger's low-pass) has no time to
    // give: taking its 0 would cut the next frame at the clock's start.
    if (appendEvent) {
      if (setsLastTimestamp(*input)) lastTimestamp_ = input->lastChunkTimestamp();
      noteStreamProgress(path, *input);
    }
  } else {
    input->setLastTimestamp(lastTimestamp_);
  }
  inputNodes_.insert(path, input);
  // The frames cut before the stream came hold nothing of it.
  if (appendEvent && recordChunkCount_ > 0) noteIncompleteFrame(path);
  if (recordFlags_ & kFlagAlign) nodesAligned_ = alignNodes(inputNodes_);
}

bool RecorderModule::alignNodes(CoreNodeTree& tree) {
  uint64_t timestamp = 0;
  for (auto& [path, node] : tree) node->alignToTimestamp(timestamp);
  bool aligned = true;
  for (auto& [path, node] : tree) aligned = node->alignToTimestamp(timestamp) && aligned;
  return aligned;
}

void RecorderModule::noteStreamProgress(const std::string& path, const OxNode& node) {
  StreamProgress& progress = streamProgress_[path];
  progress.timestamp = node.lastChunkTimestamp();
  progress.seen = std::chrono::steady_clock::now();
}

// A stream that sent nothing for a buffer period, and at least a second,
// has stopped (or lost its subscription) and holds up no frame: a busy
// machine may stall a stream's delivery longer than a short buffer period.
bool RecorderModule::streamRunning(const StreamProgress& progress) const {
  const std::chrono::nanoseconds period =
      std::max<std::chrono::nanoseconds>(bufferDuration(bufferSize_), std::chrono::seconds(1));
  return lastStepTime_ - progress.seen <= period;
}

// The streams of one device come on one connection but not in step: the
// newest time stamp of one may lie ahead of another's by what the link or
// the device holds back. A frame cut at the newest time of all would lack
// the last samples of a stream behind it. Every stream counts here, also
// those whose time is not the module's "now" (the auxiliary streams of a
// KT2): their frames are cut from the same ticks.
// A node subscribed that has sent nothing yet (a stream that comes late from
// its start) holds up every frame as one that stopped would, for a buffer
// period and at least a second from the run's first data.
uint64_t RecorderModule::timePassedByEveryStream() const {
  uint64_t passed = newestOfEveryStream();
  for (const auto& [path, progress] : streamProgress_) {
    if (streamRunning(progress)) passed = std::min(passed, progress.timestamp);
  }
  if (runHasData_ && streamRunning(StreamProgress{0, runDataSince_})) {
    forEachSubscribedPath([&](const std::string& path) {
      if (inputNodes_.find(path) == inputNodes_.end()) passed = 0;
    });
  }
  return passed;
}

// A frame holds its samples from the last one before its start to the
// first one at or after its end. It lacks some where the oldest sample held
// is not before its start: data of a stream that ran on left the buffers
// before the frame was cut (a stream ahead of a late one, a trigger stream
// behind the data, or a pre-trigger part longer than the buffers hold), or
// the frame reaches before the run's first sample. It lacks them too where
// the stream had not reached the frame's end. One that stopped is not
// judged. The trigger's low-pass signal follows the trigger's stream.
bool RecorderModule::frameHoldsItsData(const std::string& path, const OxNode& input, uint64_t start,
                                       uint64_t end) {
  const auto lowpass = findLowpassNode();
  const auto found = streamProgress_.find(path == lowpass.first ? triggerSettings_.triggerPath : path);
  if (found == streamProgress_.end() || !streamRunning(found->second)) return true;
  return input.firstRecordTimestamp() < start && found->second.timestamp >= end;
}

void RecorderModule::noteIncompleteFrame(const std::string& path) {
  if (incompleteFrameLogged_) return;
  incompleteFrameLogged_ = true;
  OX_LOG(Severity::warning) << "Frames of " << path
                            << " are cut without all their samples and not flagged complete: its data came "
                               "later than the recorder's buffers can wait for with the 'buffersize' in use, "
                            << bufferSize_ << " s. A larger 'buffersize' waits longer.";
}

uint64_t RecorderModule::newestOfEveryStream() const {
  uint64_t newest = lastTimestamp_;
  for (const auto& [path, progress] : streamProgress_) newest = std::max(newest, progress.timestamp);
  return newest;
}

// A stream whose samples the bound let go is judged as one whose data left
// the buffers: a frame is whole only where its oldest sample held lies
// before the frame's start.
void RecorderModule::keepWithinMemoryBound(bool now, uint64_t bytesTaken) {
  const uint64_t bound = memoryShare().allowance();
  if (!memoryLookout_.due(bytesTaken, bound, std::chrono::steady_clock::now()) && !now) return;
  // The trigger's filtered points wait for the block in the trigger; in the
  // low-pass node's buffer they are held to the bound with the samples. The
  // block stamps the node, as before.
  drainTriggerPoints(false);
  const BufferedDataLetGo letGo = keepWithinBound(recordNodes_, inputNodes_, bound);
  if (letGo.results) noteResultsLetGo();
  if (letGo.samples) {
    samplesLetGo_ = true;
    memoryBoundNotice_.reached(kModuleName, "buffered samples", moduleMemoryBound());
  }
  memoryShare().hold(letGo.held);
}

void RecorderModule::noteResultsLetGo() {
  const std::size_t left = recordNodes_.chunkCount();
  if (recordChunkCount_ > left) recordChunkCount_ = left;
  const char* gone = triggerSettings_.gridMode != 0 ? "finished grids" : "finished frames";
  memoryBoundNotice_.reached(kModuleName, gone, moduleMemoryBound());
}

void RecorderModule::publishHeldBytes() {
  memoryShare().hold(heldBytesOf(recordNodes_) + heldBytesOf(inputNodes_));
}

void RecorderModule::keepWithinSharedBound() {
  if (!finished_) {
    keepWithinMemoryBound(true, 0);
    return;
  }
  const BufferedDataLetGo letGo =
      keepResultsWithin(recordNodes_, memoryShare().allowance(), heldBytesOf(inputNodes_));
  if (letGo.results) noteResultsLetGo();
  memoryShare().hold(letGo.held);
}

void RecorderModule::clearInputNodes() {
  inputNodes_.clear();
  streamProgress_.clear();
  buffersHeld_ = false;
}

std::pair<std::string, CoreNodeTree::iterator> RecorderModule::findLowpassNode() {
  const std::string device = extractDeviceId(triggerSettings_.triggerPath);
  if (device.empty()) return {std::string(), inputNodes_.end()};
  PathPlaceholders placeholders("device", device);
  placeholders.set("index", std::to_string(triggerSettings_.index));
  std::string path = expandPlaceholders(placeholders, "/$device$/trigger/$index$/lowpass");
  const auto found = inputNodes_.find(path);
  return {std::move(path), found};
}

// --- Run step ---

void RecorderModule::run() {
  processCommands();
  clearHistoryIfRequested();
  if (finished_) {
    drainWhileFinished();
    handOver();
    return;
  }
  session().poll(*eventBuffer_, std::chrono::milliseconds(500));
  const bool hasData = eventBuffer_->valueType != 0 && eventBuffer_->count != 0;
  if (hasData) {
    if (!runHasData_) runDataSince_ = std::chrono::steady_clock::now();
    intake();
    runHasData_ = true;
  }
  if (hasData) keepWithinMemoryBound(false, uint64_t{eventBuffer_->count} * BoundLookout::kSampleBytes);
  if (runHasData_ && forcedTriggerPending_.exchange(false))
    pendingTriggerEvents_.push_back({lastTimestamp_, 0});
  if (triggerSettings_.type == 0 && triggerSettings_.gridMode != 0) runFrameClock();
  if (!triggeredFlag_ && !pendingTriggerEvents_.empty()) {
    triggeredFlag_ = true;
    triggeredParam_->setInt(1);
  }
  lastStepTime_ = std::chrono::steady_clock::now();
  if (bufferDeadline_ < lastStepTime_) processBlock();
  if (!hasData) sleepMs(1);
  handOver();
}

void RecorderModule::clearHistoryIfRequested() {
  takeClearHistoryRequest(*clearHistoryParam_, [this] {
    if (recordNodes_.empty()) return;
    for (auto& [path, node] : recordNodes_) node->setChunkCount(0);
    recordChunkCount_ = 0;
    gridBuffers_.clear();
  });
}

void RecorderModule::drainWhileFinished() {
  if (triggeredParam_->value() != 0) {
    triggeredFlag_ = false;
    triggeredParam_->setInt(0);
  }
  // What the run before left in the input buffers, and the triggers it did
  // not cut, lie before the data a next execute records: kept, they would
  // be cut into its first frames from the time the module sat finished (or
  // from nothing, once the buffers have moved on). A forced trigger asked
  // for meanwhile is kept for the next run, which takes it with its first
  // data.
  if (!inputNodes_.empty() || !pendingTriggerEvents_.empty()) {
    clearInputNodes();
    nodesAligned_ = false;
    pendingTriggerEvents_.clear();
  }
  session().poll(*eventBuffer_, std::chrono::milliseconds(5));
  const bool hasData = eventBuffer_->valueType != 0 && eventBuffer_->count != 0;
  sleepMs(hasData ? 1 : 20);
}

void RecorderModule::intake() {
  const auto* raw = reinterpret_cast<const char*>(eventBuffer_->path);
  const std::string path = toLowerCopy(std::string(raw, strnlen(raw, OX_EVENT_PATH_SIZE)));
  bool dropped = false;
  const auto known = inputNodes_.find(path);
  if (known == inputNodes_.end()) {
    if (path.find("raw") != std::string::npos) {
      dropped = true;
    } else {
      addNodeBuffers(path, eventBuffer_->valueType, true);
    }
  } else {
    OxNode& node = *known->second;
    node.appendData(*eventBuffer_);
    if (node.timestamped()) {
      if (setsLastTimestamp(node)) lastTimestamp_ = node.lastChunkTimestamp();
      noteStreamProgress(path, node);
    } else {
      node.setLastTimestamp(lastTimestamp_);
    }
    if (!nodesAligned_ && (recordFlags_ & kFlagAlign)) nodesAligned_ = alignNodes(inputNodes_);
  }
  const auto lowpass = findLowpassNode();
  if (!lowpass.first.empty() && lowpass.second == inputNodes_.end())
    addNodeBuffers(lowpass.first, kValueTypeDouble, false);
  if (dropped || triggerSettings_.type == 0) return;
  feedTrigger(path);
}

void RecorderModule::feedTrigger(const std::string& path) {
  const TriggerSettings& t = triggerSettings_;
  const uint64_t limit = t.count * t.gridRepetitions * t.gridRows;
  const bool isTriggerNode = path == t.triggerPath;
  const auto found = triggerObjects_.find(path);
  if (found == triggerObjects_.end()) {
    const double timeBase = session().getTimeBase(path);
    std::shared_ptr<oxTrigger> trigger =
        isTriggerNode ? std::shared_ptr<oxTrigger>(makeTrigger(eventBuffer_->valueType, TriggerHost::recorder,
                                                               triggerSettings_, timeBase))
                      : std::make_shared<oxTrigger>(triggerSettings_, timeBase);
    if (isTriggerNode) trigger->process(*eventBuffer_, pendingTriggerEvents_, limit, lastTimestamp_);
    triggerObjects_.emplace(path, std::move(trigger));
    return;
  }
  oxTrigger& trigger = *found->second;
  trigger.process(*eventBuffer_, pendingTriggerEvents_, limit, lastTimestamp_);
  if (isTriggerNode && t.findLevel && trigger.consumeFoundLevel()) takeFoundLevel(trigger);
}

void RecorderModule::takeFoundLevel(oxTrigger& trigger) {
  TriggerSettings& t = triggerSettings_;
  t.level = trigger.foundLevel();
  t.setHysteresis(trigger.foundHysteresis());
  t.findLevel = false;
  findLevelParam_->setInt(0);
  levelParam_->setDouble(t.level);
  hysteresisParam_->setDouble(trigger.foundHysteresis());
}

void RecorderModule::runFrameClock() {
  if (!timeBaseKnown()) return;
  if (!gridClockStarted_) {
    gridFramePeriod_ = saturatingProduct(columnTicks(), triggerSettings_.gridCols);
    nextGridFrameTime_ = lastTimestamp_;
    gridClockStarted_ = true;
    return;
  }
  // A jump of more frames than the queue may ever hold is no time to fill:
  // the clock could only give up on it with the pending-events error. It is
  // a break in the device clock (a time stamp out of another clock, or
  // broken on the way), and the clock starts over at the new time stamp.
  const FrameClockStep step =
      stepFrameClock(nextGridFrameTime_, gridFramePeriod_, lastTimestamp_, kMaxPendingFrameEvents);
  if (step.discontinuity) {
    if (!clockBreakLogged_) {
      OX_LOG(Severity::warning) << "The time stamp " << lastTimestamp_ << " lies far from the frame clock at "
                                << nextGridFrameTime_ << " of the recorder; the grid starts over there.";
      clockBreakLogged_ = true;
    }
    // Frames queued before the break would wait for data that never comes,
    // and hold up every frame behind them.
    pendingTriggerEvents_.clear();
    nextGridFrameTime_ = lastTimestamp_;
    return;
  }
  for (uint64_t n = 0; n < step.frames; ++n) {
    if (pendingTriggerEvents_.size() > kMaxPendingFrameEvents)
      OX_THROW(OXException("Too many pending frame events during continuous grid transfer."));
    nextGridFrameTime_ += gridFramePeriod_;
    pendingTriggerEvents_.push_back({nextGridFrameTime_, 0});
  }
}

// --- Processing block ---

std::shared_ptr<ChunkHeader> RecorderModule::makeChunkHeader(uint64_t timestamp) {
  return std::make_shared<ChunkHeader>(timestamp, chunkNames_->name(timestamp));
}

void RecorderModule::drainTriggerPoints(bool stamp) {
  const auto lowpass = findLowpassNode();
  if (lowpass.second != inputNodes_.end() && !triggerObjects_.empty()) {
    OxNode& node = *lowpass.second->second;
    auto* doubles = dynamic_cast<oxData<CoreDouble>*>(&node);
    for (auto& [path, trigger] : triggerObjects_) {
      if (doubles) trigger->drainEvents(doubles->lastChunk());
      if (stamp) node.setLastTimestamp(lastTimestamp_);
    }
  }
}

void RecorderModule::processBlock() {
  const TriggerSettings& t = triggerSettings_;
  drainTriggerPoints(true);

  const bool continuous = t.type == 0 && t.gridMode == 0;
  // A stream behind the others that has not reached the data the oldest
  // buffer holds may still bring a trigger (or the data of one) for them.
  bool holdBuffers = !continuous && !buffersHeld_ && timePassedByEveryStream() < recycledUpTo_;
  if (!pendingTriggerEvents_.empty() && timeBaseKnown()) {
    const int64_t delayTicks = ticks(t.delay);
    const int64_t marginTicks = ticks(bufferMargin_);
    std::size_t ready = 0;
    // Kept within the clock: an event within half a margin of the stream's
    // first tick would otherwise wrap to a start that never comes, and hold
    // up every event behind it. And a frame whose end the data has not
    // reached yet in every stream (data late within its buffer period, or a
    // stream behind the others) waits rather than being cut short. The
    // newest data of the block before are those of the stream ahead,
    // whichever stream's event came last. A frame waiting for a stream
    // behind whose start lies in the data this block's end would recycle
    // keeps the input buffers one block longer, once: after that it is cut,
    // so that the streams on time keep the whole of it.
    const uint64_t passed = timePassedByEveryStream();
    const uint64_t newest = newestOfEveryStream();
    for (const TriggerEvent& event : pendingTriggerEvents_) {
      const uint64_t windowStart =
          shiftedTicks(event.timestamp, saturatingAdd(delayTicks, -(marginTicks / 2)));
      if (windowStart > newestAtBlockEnd_) break;
      const uint64_t end = frameEnd(event);
      if (end > newest) break;
      if (end > passed) {
        if (frameStart(event) > recycledUpTo_) break;
        if (!continuous && !buffersHeld_) {
          holdBuffers = true;
          break;
        }
      }
      ++ready;
    }
    // At least one frame per history entry and grid row: a history length
    // of 0 would otherwise drop every event unrecorded.
    const uint64_t limit = std::max<uint64_t>(1, historyLength_) * std::max<uint64_t>(1, t.gridRows);
    if (ready > limit) {
      const std::size_t drop = ready - static_cast<std::size_t>(limit);
      pendingTriggerEvents_.erase(pendingTriggerEvents_.begin(),
                                  pendingTriggerEvents_.begin() + static_cast<std::ptrdiff_t>(drop));
      ready = static_cast<std::size_t>(limit);
    }
    // A frame cut while a node subscribed has sent nothing yet lacks it.
    if (ready > 0 && runHasData_ && streamRunning(StreamProgress{0, runDataSince_})) {
      forEachSubscribedPath([&](const std::string& path) {
        if (inputNodes_.find(path) == inputNodes_.end()) noteIncompleteFrame(path);
      });
    }
    for (std::size_t n = 0; n < ready; ++n) {
      const TriggerEvent event = pendingTriggerEvents_.front();
      const uint64_t frameStart = this->frameStart(event);
      bool frameFlag = false;
      bool recordFlag = false;
      for (auto& [path, input] : inputNodes_) {
        auto record = recordNodes_.find(path);
        if (record == recordNodes_.end()) {
          std::shared_ptr<OxNode> made = input->cloneEmpty();
          made->setChunkCount(recordChunkCount_);
          made->setModuleNodeFlag(true);
          made->setEquisampled(true);
          record = recordNodes_.insert(path, made).first;
        }
        OxNode& recordNode = *record->second;
        if (t.gridMode == 0) {
          cutFrame(path, *input, recordNode, event, frameStart, n == 0, frameFlag, recordFlag);
        } else {
          assembleGridRow(path, *input, recordNode, event, frameStart, frameFlag, recordFlag);
        }
        if (!recordNode.empty()) recordNode.setLastChunkTimestamp(processedTimestamp_);
      }
      ++gridRowsFilled_;
      pendingTriggerEvents_.pop_front();
      if (recordFlag) {
        ++recordChunkCount_;
        ++nextTriggerNumber_;
      }
      // A block may cut many frames: the bound is looked at between them,
      // with the chunk count of the frames made so far.
      uint64_t cut = 0;
      for (const auto& [path, node] : recordNodes_) cut += node->newestChunkHeldBytes();
      keepWithinMemoryBound(false, cut);
      lastResultTimestamp_ = lastTimestamp_;
      if (frameFlag) {
        if (framesRecorded_ < nextTriggerNumber_) ++framesRecorded_;
        if (!endless_ && framesRecorded_ >= t.count) {
          finished_.exchange(true);
          break;
        }
      }
    }
  }

  buffersHeld_ = holdBuffers;
  if (!holdBuffers) inputNodes_.shiftBuffers();
  if (t.type == 0 && t.gridMode == 0) {
    inputNodes_.transferTo(recordNodes_, 1);
    inputNodes_.addChunk();
    std::shared_ptr<ChunkHeader> header = makeChunkHeader(lastTimestamp_);
    header->triggerNumber = nextTriggerNumber_;
    header->setFlag(ChunkHeader::finishedFlag, !samplesLetGo_);
    header->gridMode = static_cast<int32_t>(t.gridMode);
    header->gridRepetitions = 1;
    for (auto& [path, node] : recordNodes_) node->setLastChunkHeader(header);
    lastResultTimestamp_ = lastTimestamp_;
  }
  bufferStartTime_ = bufferDeadline_;
  bufferDeadline_ = bufferEnd(lastStepTime_, bufferSize_);
  processedTimestamp_ = lastTimestamp_;
  newestAtBlockEnd_ = newestOfEveryStream();
  if (!holdBuffers) recycledUpTo_ = newestAtBlockEnd_;
  triggeredParam_->setInt(triggeredFlag_ ? 1 : 0);
  triggeredFlag_ = false;
  samplesLetGo_ = false;
  keepWithinMemoryBound(true, 0);
}

void RecorderModule::cutFrame(const std::string& path, OxNode& input, OxNode& record,
                              const TriggerEvent& event, uint64_t frameStart, bool firstOfBlock,
                              bool& frameFlag, bool& recordFlag) {
  const TriggerSettings& t = triggerSettings_;
  gridRowsFilled_ = 0;
  const uint64_t end = frameEnd(event);
  const bool newFrame = !t.retrigger || firstOfBlock;
  const bool made = newFrame ? record.makeDataChunk(&input, frameStart, end, event.timestamp, true)
                             : record.appendToDataChunk(&input, frameStart, end, event.timestamp, true);
  frameFlag = true;
  recordFlag = true;
  // A frame joined by a re-trigger is whole only where each of its parts is.
  const bool whole = frameHoldsItsData(path, input, frameStart, end);
  if (!whole) noteIncompleteFrame(path);
  if (!made) {
    if (!whole && !record.empty()) record.lastChunkHeader()->setFlag(ChunkHeader::finishedFlag, false);
    return;
  }
  std::shared_ptr<ChunkHeader> header = makeChunkHeader(frameStart);
  header->triggerNumber = nextTriggerNumber_;
  header->setFlag(ChunkHeader::finishedFlag, whole);
  header->gridMode = static_cast<int32_t>(t.gridMode);
  header->gridRepetitions = 1;
  record.setLastChunkHeader(header);
}

void RecorderModule::assembleGridRow(const std::string& path, OxNode& input, OxNode& record,
                                     const TriggerEvent& event, uint64_t frameStart, bool& frameFlag,
                                     bool& recordFlag) {
  const TriggerSettings& t = triggerSettings_;
  const uint64_t perColumn = columnTicks();
  const double delayColumns =
      static_cast<double>(t.gridCols) * (t.delay / t.duration) * static_cast<double>(perColumn);
  const uint64_t gridStart =
      static_cast<uint64_t>(saturatingTruncate<int64_t>(delayColumns)) + event.timestamp;

  uint64_t row = gridRowsFilled_;
  if (awgControl_) {
    row = event.triggerBits >> 18;
  } else if (record.empty()) {
    row = 0;
  }
  if (t.gridRows != 0 && row >= t.gridRows) row %= t.gridRows;
  gridRowsFilled_ = row;

  auto buffer = gridBuffers_.find(path);
  const bool newBuffer = buffer == gridBuffers_.end();
  if (newBuffer) buffer = gridBuffers_.emplace(path, GridCounters{}).first;
  GridCounters& counters = buffer->second;
  if (row == 0 && counters.maxCount >= t.gridRepetitions) frameFlag = true;
  if (frameFlag) {
    if (!record.empty()) {
      std::shared_ptr<ChunkHeader> last = record.lastChunkHeader();
      last->setFlag(ChunkHeader::finishedFlag, true);
      last->changedTimestamp = frameStart;
    }
    if (!endless_ && framesRecorded_ + 1 >= t.count) return;
  }
  const bool made = record.makeDataChunkResampled(
      &input, counters, gridStart, perColumn, event.timestamp, t.gridCols, static_cast<int32_t>(t.gridMode),
      static_cast<int32_t>(t.gridOperation), frameFlag || newBuffer, row, t.gridRows, t.gridDirection);
  if (made) {
    std::shared_ptr<ChunkHeader> header = makeChunkHeader(frameStart);
    header->triggerNumber = nextTriggerNumber_;
    header->setFlag(ChunkHeader::finishedFlag, false);
    header->gridRows = t.gridRows;
    header->gridCols = t.gridCols;
    header->gridMode = static_cast<int32_t>(t.gridMode);
    header->gridOperation = static_cast<int32_t>(t.gridOperation);
    header->gridDirection = static_cast<int32_t>(t.gridDirection);
    header->gridRepetitions = t.gridRepetitions;
    header->gridColDelta = static_cast<double>(perColumn) * deviceTimeBase_;
    header->gridColOffset = delayColumns * deviceTimeBase_;
    header->gridRowDelta = 1.0;
    header->gridRowOffset = 0.0;
    record.setLastChunkHeader(header);
    recordFlag = true;
  }
  std::shared_ptr<ChunkHeader> last = record.lastChunkHeader();
  last->changedTimestamp = frameStart;
  last->activeRow = static_cast<uint32_t>(row);
}

// --- Hand-over and saving ---

void RecorderModule::handOver() {
  LazyDeviceType type{DeviceType(deviceType_)};
  moduleSave()->saveIfRequested(recordNodes_, type);
  if (!readHandOverPending()) return;
  LazyDeviceType readType{DeviceType(deviceType_)};
  moduleSave()->saveOnReadIfRequested(recordNodes_, readType);
  if (serveReadHandOver([this](CoreNodeTree& transfer) { moveResultsTo(transfer, finished_); }))
    publishHeldBytes();
}

void RecorderModule::moveResultsTo(CoreNodeTree& transfer, bool runEnded) {
  transfer.swap(recordNodes_);
  recordNodes_.clear();
  for (auto& [path, node] : transfer) recordNodes_.insert(path, node->cloneWithLastChunk());
  if (triggerSettings_.gridMode == 0 || runEnded) {
    for (auto& [path, node] : recordNodes_) node->setChunkCount(0);
    recordChunkCount_ = 0;
    gridBuffers_.clear();
  }
}

bool RecorderModule::handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) {
  // Taken as a finished run's: the module keeps no frame of it.
  moveResultsTo(results, true);
  deviceType = DeviceType(deviceType_);
  return true;
}

}  // namespace orvex
