#include "modules/scope/scope_module.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/session/PollCommands.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;
using scope::NodeDataProcessor;
using scope::ScopeHistoryNode;
using scope::ScopeSettings;

// The windows that makeFftWindow knows.
bool isFftWindow(uint32_t type) { return type <= 4 || (type >= 16 && type <= 18); }

}  // namespace

ScopeModule::ScopeModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                         const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("scopeModule", std::move(handler), session, directory, subDirectory) {
  // Only the record being assembled (the newest chunk of a path) changes in
  // place; the history behind it is trimmed and handed over whole.
  makeModuleSave("scopeModule", "scope").shareOlderChunks();
  settings_.memory.share = &memoryShare();
  using M = ScopeModule;
  const auto reset = [this] { resetIfNotFinished(); };
  // The mode, the resampling mode and the window are checked by their hooks
  // before the settings take them, so they are not bound.
  ScopeSettings& s = settings_;
  makeModuleParams(
      paramFactory(),
      {
          intParam("historylength", static_cast<int64_t>(s.historyLength), kAnyInt)
              .bind(s.historyLength)
              .into(historyLength_),
          intParam("clearhistory", s.clearHistory, kAnyInt)
              .bind(s.clearHistory)
              .hook(this, &M::onClearHistory)
              .into(clearHistory_),
          intParam("records", 0, kAnyInt).readOnly().into(records_),
          intParam("error", 0, kAnyInt).readOnly().into(error_),
          doubleParam("externalscaling", s.externalScaling, kAnyFiniteDouble)
              .bind(s.externalScaling)
              .hook(reset)
              .into(externalScaling_),
          intParam("mode", s.mode, kAnyInt).hook(this, &M::onChangeMode).into(mode_),
          intParam("lastreplace", s.lastReplace, kAnyInt).bind(s.lastReplace).hook(reset).into(lastReplace_),
          intParam("averager/weight", s.averagerWeight, kAnyInt)
              .bind(s.averagerWeight)
              .hook(reset)
              .into(averagerWeight_),
          intParam("averager/restart", s.averagerRestart, kAnyInt)
              .bind(s.averagerRestart)
              .into(averagerRestart_),
          intParam("averager/resamplingmode", s.resamplingMode, kAnyInt)
              .hook(this, &M::onChangeResamplingMode)
              .into(resamplingMode_),
          intParam("fft/window", s.fftWindow, kAnyInt).hook(this, &M::onChangeFftWindow).into(fftWindow_),
          intParam("fft/power", s.fftPower, kAnyInt).bind(s.fftPower).hook(reset).into(fftPower_),
          intParam("fft/spectraldensity", s.fftSpectralDensity, kAnyInt)
              .bind(s.fftSpectralDensity)
              .hook(reset)
              .into(fftSpectralDensity_),
      });
}

ScopeModule::~ScopeModule() = default;

void ScopeModule::onStart() { moduleSave()->attachSaveThread(*this); }

void ScopeModule::run() {
  timeTracker_->update();
  processCommands();
  publishRecords();
  if (settings_.errorChanged) {
    settings_.errorChanged = false;
    error_->updateValue(static_cast<int64_t>(settings_.error));
  }

  // A save or a read that waits for this step is not kept waiting for data
  // that may not come, nor is the end of a save being written: the poll
  // takes what has arrived, and the rest below ends with the save. A
  // finished module drops what arrives, so it does not wait for data
  // either: its rest, unlike the poll, ends at the next command, as the
  // request of a save.
  ModuleSave& save = *moduleSave();
  const bool serving = save.saveAsked() || readCommand_.pending();
  PollNodeData poll(serving || save.saveShown() || finished_ ? 0 : kPollTimeoutMs);
  session().execute(poll);
  std::unique_ptr<NodeData> data = poll.takeResult();
  if (!data) {
    // Idle: a request queued meanwhile, or the end of a save, ends the rest.
    if (!serving) restUntilCommand(std::chrono::milliseconds(kPollTimeoutMs));
  } else if (!finished_) {
    processNodeData(*data);
  }

  updateProgressAndRecords();
  LazyDeviceType type{DeviceType(deviceType_)};
  if (save.saveAsked()) settleHistories();
  save.saveIfRequested(results_, type);
  readCommand_.runIfPending([this](ObserverPtr<CoreNodeTree> destination) { transferResults(destination); });
}

void ScopeModule::settleHistories() noexcept {
  for (const auto& [path, processor] : processors_) processor->settleHistory();
}

void ScopeModule::keepWithinSharedBound() {
  // What a read took leaves the count first; then the oldest records go,
  // path by path, a sixteenth of the bound beyond the excess, as at an
  // append.
  settleHistories();
  scope::ScopeMemory& memory = settings_.memory;
  const uint64_t bound = memory.allowance();
  if (memory.held <= bound) return;
  const uint64_t target = bound - std::min(bound, bound / 16);
  const uint64_t before = memory.held;
  for (const auto& [path, processor] : processors_) {
    if (memory.held <= target) break;
    processor->settleHistory(memory.held - target);
  }
  if (memory.held < before) memory.notice.reached("scopeModule", "finished records", memory.named());
}

void ScopeModule::updateProgressAndRecords() {
  double progress = 0.0;
  uint64_t records = 0;
  for (const auto& [path, processor] : processors_) {
    progress += processor->progress();
    records = std::max(records, processor->records());
  }
  if (!processors_.empty()) progress /= static_cast<double>(processors_.size());
  progress_ = progress;
  if (records != settings_.records) {
    settings_.records = records;
    settings_.recordsChanged = true;
  }
}

void ScopeModule::publishRecords() {
  if (!settings_.recordsChanged) return;
  settings_.recordsChanged = false;
  records_->setInt(static_cast<int64_t>(settings_.records));
}

bool ScopeModule::doHasUpdate(uint64_t& lastTimestamp) {
  return checkUpdate(lastTimestamp, lastUpdateTimestamp_.load());
}

void ScopeModule::readSpecifics(CoreNodeTree& tree) {
  if (takeResultsOfStoppedThread(tree)) return;
  // The thread's transfer replaces what the tree held; a thread that stops
  // before it takes the read must not leave the reader an earlier read's
  // shots either, but what the stopped thread left.
  tree.clear();
  execLocked(readCommand_, ObserverPtr<CoreNodeTree>(&tree));
  if (tree.empty()) takeResultsOfStoppedThread(tree);
}

bool ScopeModule::handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) {
  // The shots of the lost connection are the cut run's: the run after the
  // connection came back starts without them, and without the records
  // half assembled from them.
  settleHistories();
  results.swap(results_);
  results_.clear();
  processors_.clear();
  progress_ = 0.0;
  deviceType = DeviceType(deviceType_);
  return true;
}

void ScopeModule::onFinish() {
  processors_.clear();
  // Without processors the count is 0: published before the finish returns,
  // a read of records right after it does not depend on whether the next
  // run step has come yet.
  updateProgressAndRecords();
  publishRecords();
}

std::pair<bool, std::shared_ptr<ModuleSigInfo>> ScopeModule::onSubscribe(const PathSignalPair& pair,
                                                                         bool internal) {
  if (internal || session().apiLevel() > 1) return {true, nullptr};
  const std::string device = extractDeviceId(pair.path);
  if (device.empty()) {
    // Without a device there is no device clock to follow: old-layout waves
    // of this path keep the time stamps they came with.
    OX_LOG(Severity::warning) << "Scope module: " << pair.path
                              << " names no device; its scope waves get no approximate time stamps.";
    return {true, nullptr};
  }
  deviceType_ = getDeviceType(device);
  const std::string timePath =
      expandPlaceholders(PathPlaceholders("device", device), "/$device$/status/time");
  subscribeImpl(timePath, true);
  approximateTimestamps_[device] = static_cast<uint64_t>(session().getInt(NodePath(timePath)));
  return {true, nullptr};
}

void ScopeModule::resetState() {
  settings_.memory.notice.newRun();
  processors_.clear();
  if (settings_.clearHistory) {
    for (auto& [path, node] : results_) node->setChunkCount(0);
    settings_.clearHistory = false;
  }
  progress_ = 0.0;
}

void ScopeModule::onClearHistory() {
  if (settings_.clearHistory) resetIfNotFinished();
  // A finished module keeps its history: the request is dropped.
  settings_.clearHistory = false;
  clearHistory_->setInt(0);
}

void ScopeModule::onChangeMode() {
  const auto v = static_cast<int32_t>(mode_->value());
  const int32_t old = settings_.mode;
  if (v == 2) {
    // The parameter must keep reading the mode that runs.
    mode_->setInt(old);
    OX_THROW(OXAPIException("Unsupported scope module mode."));
  }
  settings_.mode = v;
  if (static_cast<uint32_t>(v) >= 4) {
    settings_.mode = old;
    mode_->setInt(old);
  }
  if (settings_.mode != old) resetIfNotFinished();
}

void ScopeModule::onChangeResamplingMode() {
  const auto v = static_cast<uint32_t>(resamplingMode_->value());
  const uint32_t old = settings_.resamplingMode;
  settings_.resamplingMode = v;
  if (v >= 2) {
    settings_.resamplingMode = old;
    resamplingMode_->setInt(old);
  }
  if (settings_.resamplingMode != old) resetIfNotFinished();
}

void ScopeModule::onChangeFftWindow() {
  const auto v = static_cast<int32_t>(fftWindow_->value());
  const int32_t old = settings_.fftWindow;
  settings_.fftWindow = v;
  // Only the window types exist; any other value would fail every spectrum.
  if (!isFftWindow(static_cast<uint32_t>(v))) {
    settings_.fftWindow = old;
    fftWindow_->setInt(old);
  }
  if (settings_.fftWindow != old) resetIfNotFinished();
}

void ScopeModule::processNodeData(NodeData& data) {
  const std::shared_ptr<ScopeHistoryNode> node = resultNode(data.path());
  const uint64_t before = node->empty() ? 0 : node->lastChunkTimestamp();
  const bool segmentEnded = processorFor(data.path(), node).process(data);
  if (!segmentEnded) return;
  averagerRestart_->setInt(0);
  if (!node->empty() && node->lastChunkTimestamp() != before)
    lastUpdateTimestamp_ = node->lastChunkTimestamp();
}

std::shared_ptr<ScopeHistoryNode> ScopeModule::resultNode(const std::string& path) {
  const auto found = results_.find(path);
  if (found != results_.end()) return std::static_pointer_cast<ScopeHistoryNode>(found->second);
  auto node = std::make_shared<ScopeHistoryNode>(true);
  node->setTimebase(session().getTimeBase(path));
  node->setModuleNodeFlag(true);
  node->setName(path);
  results_.insert(path, node);
  return node;
}

NodeDataProcessor& ScopeModule::processorFor(const std::string& path,
                                             const std::shared_ptr<ScopeHistoryNode>& node) {
  auto& slot = processors_[path];
  if (!slot) {
    slot = std::make_unique<NodeDataProcessor>(node, &settings_, &approximateTimestamps_,
                                               static_cast<uint32_t>(session().apiLevel()), timeTracker_,
                                               chunkNames_, session().getTimeBase(node->name()));
  }
  return *slot;
}

void ScopeModule::transferResults(ObserverPtr<CoreNodeTree> destination) {
  settleHistories();
  LazyDeviceType type{DeviceType(deviceType_)};
  moduleSave()->saveOnReadIfRequested(results_, type);
  destination->clear();
  if (finished_) {
    destination->swap(results_);
    return;
  }
  for (auto& [path, node] : results_) {
    if (node->empty()) continue;
    const std::size_t keep = node->lastChunkHeader()->isFinished() ? (settings_.lastReplace ? 1 : 0) : 1;
    auto clone = node->cloneEmpty();
    destination->insert(path, clone);
    const std::size_t count = node->chunkCount();
    if (count > keep) node->transfer(clone, count - keep);
    node->copyTo(clone, node->chunkCount());
  }
  // The ledgers forget what the read took: the module's count is what it
  // still holds.
  settleHistories();
}

}  // namespace orvex
