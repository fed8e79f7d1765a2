#include "modules/common/basic_core_module.hpp"

#include "modules/common/buffered_data_bound.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/buffered_data_bound.hpp"
#include "modules/common/core_node_type_visitor.hpp"
#include "modules/common/module_param_setter.hpp"
#include "modules/common/saturating_cast.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text_utils.hpp"

#include <boost/exception_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

using logging::Severity;

namespace {

std::string defaultDirectory(const std::string& directory) {
  if (!directory.empty()) return directory;
  return utils::makeOxPath("WebServer", utils::oxFolder(utils::FolderType::Data)).string();
}

[[noreturn]] void throwIllegalType() {
  OX_THROW(OXAPIException("Illegal data type during processsing of get command."));
}

// The value a typed get reads from a parameter node: the last sample of the
// last chunk, else the node's last value.
template <class T>
const T& lastSample(const oxData<T>& node) {
  const auto& chunks = node.chunks();
  if (!chunks.empty() && !chunks.back()->data.empty()) return chunks.back()->data.back();
  return node.lastValue();
}

// Reads one typed value out of a parameter node.
template <class R>
class TypedValueReader final : public CoreNodeVisitor {
 public:
  explicit TypedValueReader(const std::string& path) : path_(path) {}

  R take() {
    if (!value_) throwIllegalType();
    return std::move(*value_);
  }

  void visit(oxData<CoreInteger>& node) override {
    const int64_t v = lastSample(node).value;
    if constexpr (std::is_same_v<R, int64_t> || std::is_same_v<R, double>) value_ = static_cast<R>(v);
  }
  void visit(oxData<CoreDouble>& node) override {
    const double v = lastSample(node).value;
    if constexpr (std::is_same_v<R, double>) value_ = v;
    if constexpr (std::is_same_v<R, int64_t>) {
      // A double parameter may hold NaN, which has no integer part; others
      // saturate instead of overflowing the conversion.
      if (std::isnan(v)) {
        OX_THROW(OXTypeMismatchException("Cannot get the NaN of the module parameter " + path_ +
                                         " as an integer."));
      }
      value_ = saturatingTruncate<int64_t>(v);
    }
  }
  void visit(oxData<CoreComplex>& node) override {
    if constexpr (std::is_same_v<R, std::complex<double>>) {
      const CoreComplex& v = lastSample(node);
      value_ = std::complex<double>(v.real, v.imag);
    }
  }
  void visit(oxData<std::string>& node) override {
    if constexpr (std::is_same_v<R, std::string>) value_ = lastSample(node);
  }
  void visit(oxData<CoreString>& node) override {
    if constexpr (std::is_same_v<R, std::string>) value_ = lastSample(node).value;
  }
  void visit(oxData<CoreVectorData>& node) override {
    if constexpr (std::is_same_v<R, CoreVectorData>) value_ = lastSample(node);
  }

 private:
  const std::string& path_;
  std::optional<R> value_;
};

// The module thread's failures: kept by the module's handler first, and
// only then does the module read finished, so that a caller whose wait for
// the end sees it finds the failure with it.
class FinishingHandler final : public threading::ExceptionHandler {
 public:
  FinishingHandler(std::shared_ptr<threading::ExceptionHandler> inner, std::function<void()> finish)
      : inner_(std::move(inner)), finish_(std::move(finish)) {}

  void handle(std::exception_ptr e) override {
    inner_->handle(std::move(e));
    finish_();
  }

 private:
  const std::shared_ptr<threading::ExceptionHandler> inner_;
  const std::function<void()> finish_;
};

}  // namespace

BasicCoreModule::BasicCoreModule(const std::string& name,
                                 std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                                 const std::string& directory, std::string subDirectory)
    // A failure that ends the module thread ends the run: the module reads
    // finished after it, as after a lost connection, so that a wait for the
    // end ends. The handler runs on the module thread only, long after the
    // members are made. Without a handler the module is refused as before.
    : CoreModule(name, handler ? std::make_shared<FinishingHandler>(handler, [this] { finished_ = true; })
                               : nullptr),
      exceptionHandler_(std::move(handler)),
      directory_(defaultDirectory(directory)),
      subDirectory_(std::move(subDirectory)),
      session_(session),
      finishCommand_("finish"),
      subscribeCommand_("subscribe", [this] { setQueue_.checkFinishedTasks(); }),
      unsubscribeCommand_("unsubscribe", [this] { setQueue_.checkFinishedTasks(); }),
      executeCommand_("execute", [this] { setQueue_.checkFinishedTasks(); }) {}

std::string BasicCoreModule::directory() const {
  std::lock_guard<std::mutex> lock(paramMapMutex_);
  return directory_;
}

ModuleSaveHost BasicCoreModule::saveHost() {
  if (moduleSave_) OX_THROW(OXInternalException("The module " + name() + " made its save interface twice."));
  return ModuleSaveHost{name(),
                        paramFactory(),
                        &moduleMutex_,
                        &directory_,
                        [this] {
                          if (!finished_) restartKeepingResults();
                        },
                        [this] { wake_.notify(); }};
}

ModuleSave& BasicCoreModule::makeModuleSave(const std::string& fileName, const std::string& label) {
  moduleSave_ = std::make_unique<ModuleSave>(exceptionHandler_, subDirectory_, saveHost(), fileName, label);
  return *moduleSave_;
}

ModuleSave& BasicCoreModule::makeModuleSave(const std::string& fileName, const std::string& label,
                                            detail::SaveBackground::Writer writer) {
  moduleSave_ =
      std::make_unique<ModuleSave>(exceptionHandler_, std::move(writer), saveHost(), fileName, label);
  return *moduleSave_;
}

void BasicCoreModule::saveNodesImpl(const CoreNodeTree& nodes, const std::string& fileName,
                                    const SaveSettings& settings, const DeviceType& deviceType) {
  if (!moduleSave_) OX_THROW(OXAPIException("The module " + name() + " cannot save nodes."));
  // A copy of the type, so that the queued save does not follow later
  // device changes.
  LazyDeviceType type{DeviceType(deviceType)};
  moduleSave_->queueSave(nodes, fileName, settings, type);
}

bool BasicCoreModule::onModuleThread() const noexcept {
  return moduleThread_.load() == std::this_thread::get_id();
}

void BasicCoreModule::stop() {
  // Ending the module must not depend on a busy module draining its queue:
  // the sets still queued are dropped with the module.
  if (!onModuleThread()) {
    try {
      flushSetQueue();
    } catch (const OXException& e) {
      OX_LOG(Severity::warning) << e.what();
    }
  } else if (threw()) {
    // A step failed (the end of memory, say): the failure goes to the
    // session and the thread ends, but what the run held is the next
    // read's, as at a lost connection.
    keepCutRun();
  }
  interruptRequested_ = true;
  Runnable::stop();
  wake_.notify();
}

void BasicCoreModule::join() {
  Runnable::join();
  if (running()) return;
  // The ended thread released a reader that might have been waiting; with
  // none waiting, that release would answer the next read at once, with
  // the reader's own old tree, and the results served for it would go to
  // no one.
  std::lock_guard<std::mutex> lock(readMutex_);
  readRequested_ = false;
  readReady_ = false;
  readTransfer_.clear();
}

void BasicCoreModule::keepCutRun() {
  CoreNodeTree results;
  DeviceType type;
  bool kept = false;
  try {
    kept = handOverCutRun(results, type);
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "The " << name()
                            << " module could not keep the results of the run that the lost "
                            << "connection cut: " << e.what();
  }
  std::lock_guard<std::mutex> lock(readMutex_);
  cutRun_.swap(results);
  cutRunType_ = type;
  cutRunKept_ = kept;
  // Held until a read takes it, it counts among what the modules hold.
  memoryShare_.hold(heldBytesOf(cutRun_));
}

void BasicCoreModule::joinEndedThread() {
  // A lost connection stops the thread before it says the loss; at most
  // it is on its way out. Its save thread ends with it.
  if (stopped()) join();
}

void BasicCoreModule::settleAfterLoss() {
  joinEndedThread();
  // No thread takes the sets queued before the loss until an execute, and
  // a save or a format among them would wait unseen behind the one asked
  // now: they apply here, in their order, and a failing one is reported by
  // the caller's next call, as the thread's would be. Those made after the
  // loss wait for the thread of the next execute.
  setQueue_.runFirst(setsBeforeLoss_.exchange(0));
  if (!moduleSave_) return;
  moduleSave_->afterSets();
  std::lock_guard<std::mutex> lock(readMutex_);
  settleSaveAfterLoss();
}

void BasicCoreModule::settleSaveAfterLoss() {
  if (moduleSave_->saveAsked()) {
    if (cutRunKept_) {
      moduleSave_->saveNow(cutRun_, cutRunType_);
      return;
    }
    moduleSave_->dropRequest();
    OX_THROW(ApiConnectionException("Nothing was saved: the " + name() +
                                    " module lost its connection to the data server, and its thread, which "
                                    "saves its results, has ended. An execute starts it again."));
  }
  // A save that the module thread had queued was written by the save
  // thread as it ended (or failed, which its next caller learns); the pass
  // that would have shown save/save 0 again never came.
  if (moduleSave_->saveShown() && moduleSave_->saver()->pendingCount() == 0) moduleSave_->dropRequest();
}

void BasicCoreModule::applySaveSetAfterLoss(std::unique_ptr<threading::Task> set) {
  settleAfterLoss();
  set->run();
  moduleSave_->afterSets();
  std::lock_guard<std::mutex> lock(readMutex_);
  settleSaveAfterLoss();
}

void BasicCoreModule::saveCutRunOnRead() {
  settleAfterLoss();
  std::lock_guard<std::mutex> lock(readMutex_);
  const bool anyChunk = std::any_of(cutRun_.begin(), cutRun_.end(), [](const auto& entry) {
    return entry.second && entry.second->chunkCount() > 0;
  });
  if (cutRunKept_ && anyChunk && moduleSave_) moduleSave_->saveOnReadNow(cutRun_, cutRunType_);
}

void BasicCoreModule::dropCutRun() {
  std::lock_guard<std::mutex> lock(readMutex_);
  cutRun_.clear();
  cutRunKept_ = false;
  memoryShare_.hold(0);
}

void BasicCoreModule::handOutCutRun(CoreNodeTree& tree) {
  // The reader's tree held an earlier read's results: handed out again
  // they would pass for this run's.
  tree.clear();
  tree.swap(cutRun_);
  if (stopped()) memoryShare_.hold(0);
}

bool BasicCoreModule::takeCutRun(CoreNodeTree& tree) {
  std::lock_guard<std::mutex> lock(readMutex_);
  if (!stopped() || !cutRunKept_) return false;
  handOutCutRun(tree);
  return true;
}

bool BasicCoreModule::takeResultsOfStoppedThread(CoreNodeTree& tree) {
  std::lock_guard<std::mutex> lock(readMutex_);
  if (!stopped()) return false;
  handOutCutRun(tree);
  return true;
}

void BasicCoreModule::onStop() {
  std::lock_guard<std::mutex> lock(readMutex_);
  readCondition_.notify_one();
  readReady_ = true;
}

namespace {

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

// A failure of its own for the reader, sharing nothing with the one the
// module thread is handling: that one the module thread frees, this one the
// reader. One of the library's own is a clone, so that the reader's report
// keeps its class and where it was thrown; only this thread has held the
// clone when it is handed on. Any other goes on as its code and text.
std::exception_ptr keptCopy(const std::exception_ptr& failure, const std::string& text) {
  OXResult_enum code = 0x8000;
  try {
    std::rethrow_exception(failure);
  } catch (const OXException& e) {
    code = e.getErrorCode();
    try {
      boost::rethrow_exception(boost::current_exception());
    } catch (const boost::unknown_exception&) {
      // Not thrown with its location, so not cloned: its text and code are
      // all there is to keep.
    } catch (...) {
      return std::current_exception();
    }
  } catch (...) {
  }
  return std::make_exception_ptr(OXException(text, code));
}

}  // namespace

void BasicCoreModule::translateRethrow(std::exception_ptr e) {
  std::exception_ptr failure = std::current_exception();
  if (!failure) failure = std::move(e);
  if (session_.isConnected()) return CoreModule::translateRethrow(std::move(failure));
  const std::string text = failureText(failure);
  // The run ends here: what it received is its result, and goes to the
  // next reader before anything says the loss, so that a reader that sees
  // the loss finds it.
  keepCutRun();
  // Ends the loop quietly: stopped, so that an execute starts the thread
  // anew. Stopped before anything says the loss: a caller that sees it and
  // executes at once must find the module stopped, and so join this thread
  // before it connects the session again, even while this thread is still
  // on its way out.
  stop();
  // Said all at once: whichever a caller sees first (the finished flag, the
  // kept failure), it sees the others with it. The flag is set last, so
  // that a caller that sees it finds the failure too.
  {
    std::lock_guard<std::mutex> lock(lostMutex_);
    lostText_ = text;
    lostFailure_ = keptCopy(failure, text);
    setsBeforeLoss_ = setQueue_.size();
    connectionLost_ = true;
    finished_ = true;
  }
  // A reader waiting for this thread is released only now, so that it
  // finds the failure kept and reports it, rather than an empty read.
  BasicCoreModule::onStop();
  OX_LOG(Severity::warning) << "The " << name()
                            << " module lost its connection to the data server and ends: " << text;
}

void BasicCoreModule::doCheckCanRun() {
  if (!connectionLost_) {
    // A thread that failed left what its run held for a read; the new run
    // starts without it, as after a loss.
    if (threw()) dropCutRun();
    return;
  }
  if (!session_.isConnected() && !running()) {
    // The module thread has ended: the session is the caller's to use.
    try {
      session_.connect();
    } catch (const std::exception& e) {
      OX_LOG(Severity::debug) << "Connecting the session of the " << name()
                              << " module again failed: " << e.what();
    }
  }
  if (!session_.isConnected()) {
    std::lock_guard<std::mutex> lock(lostMutex_);
    OX_THROW(ApiConnectionException("The " + name() + " module lost its connection to the data server (" +
                                    lostText_ + ") and runs again once its session is connected."));
  }
  {
    std::lock_guard<std::mutex> lock(lostMutex_);
    lostFailure_ = nullptr;
  }
  // A new run: nothing of the lost connection goes into it, also not the
  // cut run's results that no read took.
  dropCutRun();
  resubscribe_ = true;
  setsBeforeLoss_ = 0;
  connectionLost_ = false;
}

void BasicCoreModule::doReportKeptFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(lostMutex_);
    failure.swap(lostFailure_);
  }
  if (failure) std::rethrow_exception(failure);
}

void BasicCoreModule::watchConnection() {
  const auto now = std::chrono::steady_clock::now();
  if (now < nextLinkCheck_) return;
  nextLinkCheck_ = now + kLinkCheckPeriod;
  checkLinkNow(false);
}

void BasicCoreModule::checkLinkNow(bool beforeRun) {
  // A session that never was connected (a module made for a test on a
  // connection of its own) has no link to lose.
  if (session_.isConnected()) {
    linkSeen_ = true;
  } else if (!linkSeen_) {
    return;
  }
  // The connection's own failure when it finds the link gone or knows it
  // lost; a connection that only knows says so here. Before a run, a
  // server that has closed its end is gone although what it sent before
  // still waits in the socket: the run would read that, then the end, and
  // end after its caller was told that it started.
  if (beforeRun) {
    session_.checkLinkBeforeWork();
  } else {
    session_.checkLink();
  }
  if (!session_.isConnected()) {
    OX_THROW(ApiConnectionException("Connection lost. The connection to the data server is gone."));
  }
}

void BasicCoreModule::resubscribeIfReconnected() {
  if (!resubscribe_.exchange(false)) return;
  onSessionRestored();
  for (const auto& [path, node] : subscriptions_) session_.subscribe(NodePath(path));
}

bool BasicCoreModule::requestReadHandOver(CoreNodeTree& tree, const std::string& what) {
  std::unique_lock<std::mutex> lock(readMutex_);
  if (stopped()) {
    handOutCutRun(tree);
    return false;
  }
  // The reader's old content goes to the transfer tree, which the module
  // thread replaces; swapped back, the reader holds what it was given.
  tree.swap(readTransfer_);
  readRequested_ = true;
  wake_.notify();
  const auto deadline = std::chrono::steady_clock::now() + readSlice_;
  readCondition_.wait_until(lock, deadline, [this] { return readReady_; });
  // Served, the request is no longer pending (a stop releases the reader
  // with it still pending): what the transfer holds was taken out of the
  // results, and is this reader's even when the thread has ended since,
  // as the cut run holds only what came after it.
  if (readReady_ && !readRequested_) {
    readReady_ = false;
    tree.swap(readTransfer_);
    readTransfer_.clear();
    return true;
  }
  if (stopped()) {
    OX_LOG(Severity::warning) << "Thread exited during transfer lock of " << what << ".";
    readRequested_ = false;
    readReady_ = false;
    readTransfer_.clear();
    handOutCutRun(tree);
    return false;
  }
  // Withdrawn before the module thread saw it: the results stay where
  // they are, and the reader keeps its own tree.
  readRequested_ = false;
  tree.swap(readTransfer_);
  OX_THROW(OXAPIException("Timeout during read."));
}

bool BasicCoreModule::readHandOverPending() {
  std::lock_guard<std::mutex> lock(readMutex_);
  return readRequested_;
}

bool BasicCoreModule::serveReadHandOver(const std::function<void(CoreNodeTree& transfer)>& fill) {
  std::lock_guard<std::mutex> lock(readMutex_);
  if (!readRequested_) return false;
  readTransfer_.clear();
  fill(readTransfer_);
  readRequested_ = false;
  readReady_ = true;
  readCondition_.notify_all();
  return true;
}

void BasicCoreModule::doExecute() {
  executeEndedByLoss_ = false;
  doCheckCanRun();
  flushSetQueue();
  executeMetLoss_ = false;
  execLocked(executeCommand_);
  // A loss that the thread had not seen when the call came ended it before
  // it started the run: it took the loss (or found it as it took the
  // command), and the run waits for a thread that connects again.
  if (!executeMetLoss_.exchange(false) && !stopped()) return;
  join();
  executeEndedByLoss_ = connectionLost_;
}

void BasicCoreModule::doFinish() {
  if (finished_) return;
  flushSetQueue();
  execLocked(finishCommand_);
}

void BasicCoreModule::doSubscribe(const std::string& path) { dispatchSubscription(path, true); }

void BasicCoreModule::doUnsubscribe(const std::string& path) { dispatchSubscription(path, false); }

namespace {

const boost::regex& moduleDevicePathRegex() {
  static const boost::regex& expression =
      orvex::utils::lastingRegex("^/dev[0-9]+/", boost::regex::perl | boost::regex::icase);
  return expression;
}

}  // namespace

void BasicCoreModule::dispatchSubscription(const std::string& path, bool subscribe) {
  checkFinishedSets();
  flushSetQueue();
  const std::string key = normalizeModuleParamPath(name(), path);
  if (isWildcardPattern(key) || boost::regex_search(key, moduleDevicePathRegex())) {
    if (subscribe) {
      postSubscribe(key);
    } else {
      postUnsubscribe(key);
    }
    return;
  }
  // Module parameters: the map does not change after construction.
  const char* prefix = subscribe ? "Module: subscribed to " : "Module: unsubscribed to ";
  const auto apply = [subscribe](ModuleParam& param) {
    if (subscribe) {
      param.track();
    } else {
      param.untrack();
    }
  };
  if (!hasWildcard(key)) {
    const auto found = params_.find(key);
    if (found == params_.end()) return;
    OX_LOG(Severity::debug) << prefix << key;
    apply(*found->second);
    return;
  }
  const boost::regex pattern = wildcardToRegex(key, true);
  for (const auto& [paramPath, param] : params_) {
    if (!boost::regex_match(paramPath, pattern)) continue;
    OX_LOG(Severity::debug) << prefix << paramPath;
    apply(*param);
  }
}

void BasicCoreModule::subscribeImpl(const std::string& path, bool internal) {
  flush(path, internal);
  OX_LOG(Severity::debug) << "Module: subscribed to " << path;
  const PathSignalPair request(toLowerCopy(path));
  session_.subscribe(NodePath(request.path));
  bool changed = false;
  for (std::string nodePath : session_.listNodes(NodePaths(request.path), 0x22)) {
    nodePath = toLowerCopy(nodePath);
    auto [at, inserted] = subscriptions_.try_emplace(nodePath, nodePath);
    changed = changed || inserted;
    SubscribedNode& node = at->second;
    const PathSignalPair pair(nodePath, request.signalText);
    auto [accepted, handler] = onSubscribe(pair, internal);
    if (!accepted) {
      OX_LOG(Severity::warning) << "Subscription to " << joinPathSignal(request)
                                << " rejected by the module.";
      continue;
    }
    const auto [signal, stateChanged] = node.addSubscriber(request.signalText, internal);
    if (stateChanged) {
      changed = true;
      signal->handler = std::move(handler);
    }
    node.rebuild();
  }
  if (changed && !finished_) resetState();
}

void BasicCoreModule::unsubscribeImpl(const std::string& path, bool internal) {
  OX_LOG(Severity::debug) << "Module: unsubscribed to " << path;
  const PathSignalPair request(toLowerCopy(path));
  if (isMatchAll(joinPathSignal(request))) {
    session_.unsubscribe(NodePath(request.path));
    subscriptions_.clear();
    std::shared_ptr<ModuleSigInfo> none;
    onUnsubscribe(request, none, internal);
    if (!finished_) resetState();
    return;
  }
  bool changed = false;
  for (std::string nodePath : session_.listNodes(NodePaths(request.path), 0x02)) {
    nodePath = toLowerCopy(nodePath);
    const auto found = subscriptions_.find(nodePath);
    if (found == subscriptions_.end()) continue;
    SubscribedNode& node = found->second;
    std::shared_ptr<ModuleSigInfo> handler;
    const auto signal = node.signals.find(request.signalText);
    if (signal != node.signals.end()) {
      handler = signal->second.handler;
      const uint32_t state = SubscribedNode::stateAfterUnsubscribe(signal->second.state, internal);
      if (state != signal->second.state) {
        signal->second.state = state;
        onUnsubscribe(PathSignalPair(nodePath, request.signalText), signal->second.handler, internal);
      }
    }
    if (node.anySignalSubscribed()) {
      node.rebuild();
    } else {
      if (!internal) onUnsubscribe(PathSignalPair(nodePath, ""), handler, false);
      session_.unsubscribe(NodePath(nodePath));
      subscriptions_.erase(found);
    }
    changed = true;
  }
  if (changed && !finished_) resetState();
}

void BasicCoreModule::postSubscribe(const std::string& path) { execLocked(subscribeCommand_, path); }

void BasicCoreModule::postUnsubscribe(const std::string& path) { execLocked(unsubscribeCommand_, path); }

void BasicCoreModule::processCommands() {
  moduleThread_ = std::this_thread::get_id();
  wake_.markTaken();
  failStepIfAskedForTesting(name());
  if (memoryShare_.over()) keepWithinSharedBound();
  watchConnection();
  resubscribeIfReconnected();
  // A session that never was connected has nothing to drop.
  if (!takesPolledData() && session_.isConnected()) session_.discardPolled(kIdleDrainBudget);
  finishCommand_.runIfPending([this] {
    finished_ = true;
    onFinish();
  });
  interruptRequested_ = false;
  setQueue_.runAll([this] {
    if (moduleSave_) moduleSave_->afterSets();
  });
  subscribeCommand_.runIfPending([this](const std::string& path) { subscribeImpl(path, false); });
  unsubscribeCommand_.runIfPending([this](const std::string& path) { unsubscribeImpl(path, false); });
  // An execute taken on a link that is gone would start a run that the
  // next look at the link ends at once, after the caller was told it
  // started: the loss is taken first, and the caller, which finds the
  // thread ended by it, connects the module again.
  std::exception_ptr lossAtExecute;
  executeCommand_.runIfPending([this, &lossAtExecute] {
    try {
      checkLinkNow(true);
    } catch (const std::exception&) {
      if (session_.isConnected()) throw;
      lossAtExecute = std::current_exception();
      executeMetLoss_ = true;
      return;
    }
    std::lock_guard<std::mutex> lock(moduleMutex_);
    resetState();
    finished_ = false;
  });
  if (lossAtExecute) std::rethrow_exception(lossAtExecute);
}

void BasicCoreModule::restUntilCommand(std::chrono::milliseconds limit) {
  wake_.rest(limit, [this] { return stopped(); });
}

void BasicCoreModule::flushSetQueue() {
  if (setQueue_.empty() || stopped()) return;
  // A thread that a lost connection ends leaves the sets that its last pass
  // did not take queued (the call after the loss applies them): the wait
  // looks at the thread between slices, rather than sleep out its time-out
  // on a queue that nothing drains, and ends with the thread, whose end
  // says whether the connection was lost.
  const auto slice = static_cast<uint64_t>(kCommandSlice.count());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSetQueueTimeoutMs);
  while (!setQueue_.waitUntilEmpty(slice)) {
    if (!running()) {
      OX_LOG(Severity::warning) << "Thread exited during locked set of " << name() << " module.";
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      OX_THROW(OXAPIException("Timeout during set in " + name() + " module."));
    }
  }
}

void BasicCoreModule::checkFinishedSets() {
  std::lock_guard<std::mutex> lock(moduleMutex_);
  setQueue_.checkFinishedTasks();
}

std::shared_ptr<ModuleParam> BasicCoreModule::findParam(const std::string& path) const {
  // The map does not change after construction: no lock for the lookup.
  const auto found = params_.find(normalizeModuleParamPath(name(), path));
  if (found == params_.end()) OX_THROW(OXAPIException("Path " + path + " not found."));
  return found->second;
}

namespace {

// A set's value as a request reads it: text, or the whole number that an
// integer parameter takes (a double's integer part, as its set takes it).
template <class V>
BasicCoreModule::QueuedValue queuedValue(const ModuleParam& param, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    return std::string_view(value);
  } else if constexpr (std::is_same_v<V, long long>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_same_v<V, double>) {
    if (dynamic_cast<const ModuleParamInt*>(&param)) return saturatingTruncate<int64_t>(value);
  }
  return std::monostate{};
}

}  // namespace

template <class V>
void BasicCoreModule::setIfPathIsNotReadOnly(const std::shared_ptr<ModuleParam>& param,
                                             const std::string& path, V value) {
  if (param->isReadOnly()) OX_THROW(OXAPIException("Path " + path + " is read-only."));
  if (connectionLost_ && moduleSave_ && moduleSave_->owns(*param)) {
    applySaveSetAfterLoss(detail::makeModuleParamSetter(param, std::move(value)));
    return;
  }
  if (connectionLost_) {
    // The set waits for the thread of the next execute, and gets show the
    // value before it; a request among such sets shows as asked meanwhile.
    joinEndedThread();
    showRequestWhileLost(*param, queuedValue(*param, value));
  }
  interruptRequested_.exchange(true);
  setQueue_.addTask(detail::makeModuleParamSetter(param, std::move(value)));
  wake_.notify();
}

const ModuleParamListing& BasicCoreModule::paramListing() {
  if (!nodeList_) {
    // Parameters registered later do not appear: the map is complete once
    // the module is constructed.
    std::vector<ModuleParamListing::Entry> entries;
    entries.reserve(params_.size());
    for (const auto& [path, param] : params_)
      entries.push_back({path, param->typeName(), param->isReadOnly()});
    nodeList_ = std::make_unique<ModuleParamListing>(name(), std::move(entries));
  }
  return *nodeList_;
}

std::vector<std::string> BasicCoreModule::doListNodes(const std::string& path, uint32_t flags) {
  return paramListing().listNodes(path, flags);
}

std::string BasicCoreModule::doListNodesJson(const std::string& path, uint32_t flags) {
  return paramListing().listNodesJson(path, flags);
}

void BasicCoreModule::doSet(const std::string& path, const std::string& value) {
  checkFinishedSets();
  const auto param = findParam(path);
  if (dynamic_cast<ModuleParamString*>(param.get())) {
    setIfPathIsNotReadOnly(param, path, value);
  } else if (dynamic_cast<ModuleParamInt*>(param.get())) {
    const auto keyword = paramListing().resolveKeywordValue(path, value);
    if (!keyword) {
      OX_LOG(Severity::debug) << "no matching keyword found";
      OX_THROW(ApiInvalidKeywordException(value));
    }
    OX_LOG(Severity::debug) << "calling set with value = " << *keyword;
    setIfPathIsNotReadOnly(param, path, static_cast<long long>(*keyword));
  } else {
    OX_THROW(OXAPIException("Path " + path + " is not a string parameter."));
  }
}

void BasicCoreModule::doSet(const std::string& path, int64_t value) {
  checkFinishedSets();
  setIfPathIsNotReadOnly(findParam(path), path, static_cast<long long>(value));
}

void BasicCoreModule::doSet(const std::string& path, double value) {
  checkFinishedSets();
  const auto param = findParam(path);
  // An integer has no NaN: refused here rather than on the module thread,
  // so that the set itself fails and the value stays. A double parameter
  // stores the NaN; whatever writes a parameter to an instrument refuses a
  // value that is not finite there.
  if (std::isnan(value) && !param->isReadOnly() && dynamic_cast<ModuleParamInt*>(param.get())) {
    refuseNotANumber(*param);
  }
  setIfPathIsNotReadOnly(param, path, value);
}

void BasicCoreModule::doSet(const std::string& path, std::complex<double> value) {
  checkFinishedSets();
  setIfPathIsNotReadOnly(findParam(path), path, value);
}

namespace {

// Sets applied one after the other in one batch of the module thread, and
// then `done`.
class SetsInOneBatch final : public threading::Task {
 public:
  SetsInOneBatch(std::vector<std::unique_ptr<threading::Task>> sets, std::function<void()> done)
      : sets_(std::move(sets)), done_(std::move(done)) {}
  void run() override {
    for (const auto& set : sets_) set->run();
    done_();
  }

 private:
  std::vector<std::unique_ptr<threading::Task>> sets_;
  std::function<void()> done_;
};

}  // namespace

void BasicCoreModule::saveToFile(const std::string& fileName) {
  if (!moduleSave_) return;
  checkFinishedSets();
  const std::string namePath = "save/filename";
  const std::string savePath = "save/save";
  const auto nameParam = findParam(namePath);
  const auto saveParam = findParam(savePath);
  if (connectionLost_) {
    setIfPathIsNotReadOnly(nameParam, namePath, fileName);
    setIfPathIsNotReadOnly(saveParam, savePath, 1LL);
    return;
  }
  // The name and the request in one batch: the restart that the name asks
  // for waits for the save (ModuleSave::afterSets), which a module thread
  // that took the name alone would not know was coming. The save keeps the
  // name it was asked with, whatever name is set after it.
  std::vector<std::unique_ptr<threading::Task>> sets;
  sets.push_back(detail::makeModuleParamSetter(nameParam, fileName));
  sets.push_back(detail::makeModuleParamSetter(saveParam, 1LL));
  interruptRequested_.exchange(true);
  setQueue_.addTask(
      std::make_unique<SetsInOneBatch>(std::move(sets), [this] { moduleSave_->nameAskedSave(); }));
  wake_.notify();
}

void BasicCoreModule::doSet(const std::string& path, const CoreVectorData& value) {
  checkFinishedSets();
  setIfPathIsNotReadOnly(findParam(path), path, value);
}

CoreNodeTree BasicCoreModule::doGetParams(const std::string& path) {
  CoreNodeTree tree;
  // Flushed before the check, so that a get reports the failure of a set
  // queued just before it, not some later call.
  flushSetQueue();
  if (connectionLost_) settleAfterLoss();
  checkFinishedSets();
  const std::string key = normalizeModuleParamPath(name(), path);
  if (!hasWildcard(key)) {
    std::lock_guard<std::mutex> lock(paramMapMutex_);
    const auto found = params_.find(key);
    if (found != params_.end()) tree.insert(found->first, found->second->makeNode());
    return tree;
  }
  // "/*" takes every parameter: every key is "/" and a name.
  const bool all = isMatchAll(key);
  const boost::regex pattern = all ? boost::regex() : wildcardToRegex(key, true);
  std::lock_guard<std::mutex> lock(paramMapMutex_);
  for (const auto& [paramPath, param] : params_) {
    if (all || boost::regex_match(paramPath, pattern)) tree.insert(paramPath, param->makeNode());
  }
  return tree;
}

namespace {

template <class R>
R typedGet(const CoreNodeTree& tree, const std::string& moduleName, const std::string& path) {
  const auto found = tree.find(normalizeModuleParamPath(moduleName, path));
  if (found == tree.end() || !found->second) OX_THROW(ApiNotFoundException(path));
  TypedValueReader<R> reader(path);
  found->second->accept(reader);
  return reader.take();
}

}  // namespace

int64_t BasicCoreModule::doGetInt(const std::string& path) {
  return typedGet<int64_t>(getParams(path), name(), path);
}

double BasicCoreModule::doGetDouble(const std::string& path) {
  return typedGet<double>(getParams(path), name(), path);
}

std::complex<double> BasicCoreModule::doGetComplex(const std::string& path) {
  return typedGet<std::complex<double>>(getParams(path), name(), path);
}

std::string BasicCoreModule::doGetString(const std::string& path) {
  return typedGet<std::string>(getParams(path), name(), path);
}

CoreVectorData BasicCoreModule::doGetVector(const std::string& path) {
  return typedGet<CoreVectorData>(getParams(path), name(), path);
}

void BasicCoreModule::doReadInto(CoreNodeTree& tree) {
  // One look at the failed sets, before the flush: a set that fails while
  // the read waits for it is reported by the caller's next call.
  checkFinishedSets();
  flushSetQueue();
  // A thread on its way out may be ending with the loss, which decides
  // whether a save asked for before this read writes what it takes first.
  if (stopped()) joinEndedThread();
  if (connectionLost_) saveCutRunOnRead();
  readSpecifics(tree);
  readParamsInto(tree);
}

void BasicCoreModule::doRead(const std::string& path) {
  // A read that fails leaves the walk in progress: the caller walks on
  // through the nodes of the read before. A failure may come after the
  // module's part of the read changed the tree (the scope's time-out after
  // it emptied it), so the cursor is found again by its path instead of
  // kept: where that node is gone, the walk is over.
  const bool walking = readState_ == ReadState::walking && readCursor_ != readTree_.end();
  const std::string walkedTo = walking ? readCursor_->first : std::string();
  try {
    if (path.empty()) {
      readInto(readTree_);
    } else {
      readTree_ = getParams(path);
    }
  } catch (...) {
    if (readState_ == ReadState::walking) readCursor_ = walking ? readTree_.find(walkedTo) : readTree_.end();
    throw;
  }
  // A path that names no parameter (a group such as "save", a misspelt
  // path) leaves the read tree empty: the walk's first step says so.
  readState_ = ReadState::read;
}

void BasicCoreModule::doSelectNextNode(std::string& path, uint32_t& valueType, uint64_t& chunkCount) {
  switch (readState_) {
    case ReadState::none:
      OX_THROW(ApiNotFoundException(path));
    case ReadState::read:
      readState_ = ReadState::walking;
      readCursor_ = readTree_.begin();
      break;
    case ReadState::walking:
      if (readCursor_ == readTree_.end()) OX_THROW(ApiNotFoundException(path));
      ++readCursor_;
      break;
  }
  if (readCursor_ == readTree_.end()) OX_THROW(ApiNotFoundException(path));
  path = readCursor_->first;
  const std::shared_ptr<OxNode>& node = readCursor_->second;
  valueType = node ? static_cast<uint32_t>(nodeValueTypeOf(*node)) : 0;
  chunkCount = node ? node->chunkCount() : 0;
}

ModuleResultEntry BasicCoreModule::doCurrentNode() {
  if (readState_ != ReadState::walking || readCursor_ == readTree_.end()) {
    OX_THROW(ApiNotFoundException("no current result node"));
  }
  return {readCursor_->first, readCursor_->second};
}

void BasicCoreModule::readParamsInto(CoreNodeTree& tree) {
  std::lock_guard<std::mutex> lock(paramMapMutex_);
  for (const auto& entry : params_) entry.second->readInto(tree);
}

bool BasicCoreModule::checkUpdate(uint64_t& lastTimestamp, uint64_t currentTimestamp) {
  if (lastTimestamp < currentTimestamp) {
    lastTimestamp = currentTimestamp;
    if (finished_) OX_LOG(Severity::debug) << "Measurement finished. Timestamp change.";
    return true;
  }
  lastTimestamp = currentTimestamp;
  for (const auto& entry : params_) {
    if (entry.second->isTracked() && entry.second->hasUnreadChange()) return true;
  }
  return false;
}

DeviceType BasicCoreModule::getDeviceType(const std::string& device) const {
  return queryDeviceType(session_, device);
}

void BasicCoreModule::resetIfNotFinished() {
  if (!finished_) resetState();
}

void BasicCoreModule::resetKeeping(CoreNodeTree& results,
                                   const std::function<bool(const OxNode&)>& inProgress) {
  for (auto it = results.begin(); it != results.end();) {
    OxNode* node = it->second.get();
    // The chunk being made is the newest, and none is flagged finished
    // while it is made; the finished ones before it stay, in their order.
    if (node && node->chunkCount() > 0 && inProgress(*node)) node->removeUnfinishedChunks();
    if (!node || node->chunkCount() == 0) {
      it = results.erase(it);
    } else {
      ++it;
    }
  }
  CoreNodeTree finished = results;
  try {
    resetState();
  } catch (...) {
    results.swap(finished);
    throw;
  }
  results.swap(finished);
}

void BasicCoreModule::takeClearHistoryRequest(ModuleParamInt& param, const std::function<void()>& clear) {
  if (!clearHistory_) return;
  std::lock_guard<std::mutex> lock(moduleMutex_);
  clear();
  clearHistory_ = false;
  param.setInt(0);
}

}  // namespace orvex
