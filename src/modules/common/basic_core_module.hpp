#pragma once
// What every module shares: the parameter map, the queue of parameter sets,
// the commands that a client thread hands to the module thread and waits
// for, and the hooks that concrete modules override.
//
// Sets are checked on the caller's thread and queued; the module thread
// applies them in order at its next command pass (processCommands, which a
// module's run step calls on every pass). A set that fails while it is
// applied surfaces at the caller's next set, get or read, or after its next
// execute, subscribe or unsubscribe. Gets first wait for the queued sets.
//
// A module whose session finds its connection lost ends: its thread stops
// without passing the failure to the exception carrier (where any other
// module's next call would take it), the module reports finished, keeps the
// failure for its next read or progress call, and refuses execute until its
// session is connected again, which an execute tries once. Every module
// watches its connection, also one that has nothing to ask the server or
// that takes the failures of its own requests in its stride: the command
// pass looks at the link every kLinkCheckPeriod.
//
// A module that is not measuring keeps nothing of what its subscriptions
// stream: while takesPolledData() says no, every command pass throws away
// what the session has received (at most kIdleDrainBudget of it per pass),
// so that an idle module's memory stays flat however long it waits, and an
// execute starts from data that arrives after it rather than from a backlog.
//
// Lock order: the call mutex, a command's mutex, moduleMutex, paramMapMutex.
// Nothing takes moduleMutex while it holds paramMapMutex; the module thread
// never takes the call mutex. The rest's lock (ModuleWake) is taken last.

#include "device/types/device_type.hpp"
#include "logging/logging.hpp"
#include "modules/common/chunk_name_generator.hpp"
#include "modules/common/core_module.hpp"
#include "modules/common/exec_locked_command.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_param_listing.hpp"
#include "modules/common/module_save.hpp"
#include "modules/common/module_wake.hpp"
#include "modules/common/subscribed_node.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "threading/task_queue.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

class ClientSession;

class BasicCoreModule : public CoreModule {
 public:
  static constexpr std::chrono::seconds kCommandTimeout{5};
  static constexpr std::chrono::milliseconds kCommandSlice{10};
  static constexpr uint64_t kSetQueueTimeoutMs = 5000;
  static constexpr std::chrono::milliseconds kLinkCheckPeriod{100};
  static constexpr std::chrono::milliseconds kIdleDrainBudget{20};
  // A set's value as showRequestWhileLost gets it: the text of a text set,
  // or the whole number that a number set gives an integer parameter.
  using QueuedValue = std::variant<std::monostate, std::string_view, int64_t>;

  // An empty `directory` means the folder WebServer of the library's
  // per-user folder. Does not start the module thread.
  BasicCoreModule(const std::string& name, std::shared_ptr<threading::ExceptionHandler> handler,
                  ClientSession& session, const std::string& directory, std::string subDirectory);

  // Waits for the queued sets (a time-out is logged, not thrown), then asks
  // the module thread to end; does not wait for it.
  void stop() override;
  // Once the module thread has ended, what it left for a reader goes too:
  // a thread started again (an execute after a lost connection or a
  // failure) serves its readers as a new module's does.
  void join() override;

  ClientSession& session() const noexcept { return session_; }
  // The type of a device ("dev" and its serial), read through the module's
  // own session.
  DeviceType getDeviceType(const std::string& device) const;
  // The save folder; "save/directory" edits it on the module thread.
  std::string directory() const;
  const std::string& subDirectory() const noexcept { return subDirectory_; }

 protected:
  void doExecute() override;
  // A device path (or a wildcard pattern) goes to the module thread; any
  // other path tracks or untracks the module parameters it selects.
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  void doTrigger() override {}
  void doFinish() override;
  bool doFinished() override { return finished_; }
  bool doHasUpdate(uint64_t& /*lastTimestamp*/) override { return true; }
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;
  void doSet(const std::string& path, std::complex<double> value) override;
  void doSet(const std::string& path, const CoreVectorData& value) override;
  CoreNodeTree doGetParams(const std::string& path) override;
  int64_t doGetInt(const std::string& path) override;
  double doGetDouble(const std::string& path) override;
  std::complex<double> doGetComplex(const std::string& path) override;
  std::string doGetString(const std::string& path) override;
  CoreVectorData doGetVector(const std::string& path) override;
  void doSave(const std::string& fileName) override { saveToFile(fileName); }
  void doSaveNodes(const CoreNodeTree& nodes, const std::string& fileName, const SaveSettings& settings,
                   const DeviceType& deviceType) override {
    saveNodesImpl(nodes, fileName, settings, deviceType);
  }
  PointerRepository& doPointerRepository() override { return pointerRepository_; }
  std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) override;
  std::string doListNodesJson(const std::string& path, uint32_t flags) override;
  // The module's results (readSpecifics) and the tracked parameters that
  // changed since the previous read.
  void doReadInto(CoreNodeTree& tree) override;
  // An empty path adds the results to the read tree; a parameter path
  // replaces the read tree by those parameters. Either starts a new walk.
  void doRead(const std::string& path) override;
  void doSelectNextNode(std::string& path, uint32_t& valueType, uint64_t& chunkCount) override;
  ModuleResultEntry doCurrentNode() override;

  void onStop() override;
  // A failure while the session's connection is lost ends the module as a
  // lost connection (see above); any other goes on as Runnable's.
  void translateRethrow(std::exception_ptr e) override;
  // Refuses a module whose connection was lost, after one attempt to
  // connect its session again; a module that may run again subscribes its
  // nodes anew when its thread takes the next commands.
  void doCheckCanRun() override;
  bool doExecuteEndedByLoss() override { return executeEndedByLoss_; }
  void doReportKeptFailure() override;

  // Hooks.
  virtual void readSpecifics(CoreNodeTree& /*tree*/) {}
  virtual void onFinish() {}
  virtual void resetState() {}
  // The restart that a new save name or folder asks for: the measurement in
  // progress starts again, as at a reset, and the finished results stay for
  // the next read or save, which were asked for under the new name. By
  // default the reset, for the modules whose reset keeps them.
  virtual void restartKeepingResults() { resetState(); }
  // A module with "save/" parameters sets save/filename to `fileName` and
  // save/save to 1, both in one batch of sets; others ignore it.
  virtual void saveToFile(const std::string& fileName);
  // Queues `nodes` on the module's save thread (made by makeModuleSave); a
  // module without one refuses, rather than dropping the save unseen.
  virtual void saveNodesImpl(const CoreNodeTree& nodes, const std::string& fileName,
                             const SaveSettings& settings, const DeviceType& deviceType);
  // The work of the subscribe and unsubscribe commands, on the module thread
  // (internal: for the module itself rather than a client): the session's
  // subscription and the records of the listed nodes.
  virtual void subscribeImpl(const std::string& path, bool internal);
  // The node paths subscribed, lower-case; module thread only.
  template <class Visit>
  void forEachSubscribedPath(Visit visit) const {
    for (const auto& entry : subscriptions_) visit(entry.first);
  }
  virtual void unsubscribeImpl(const std::string& path, bool internal);
  // Subscription hooks, on the module thread: before a subscription; whether
  // the module takes a node (and the signal's handler); after a signal or a
  // node was given up.
  virtual void flush(const std::string& /*path*/, bool /*internal*/) {}
  virtual std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& /*pair*/,
                                                                      bool /*internal*/) {
    return {true, nullptr};
  }
  virtual void onUnsubscribe(const PathSignalPair& /*pair*/, std::shared_ptr<ModuleSigInfo>& /*handler*/,
                             bool /*internal*/) {}
  // Client thread, while the connection is lost and the module thread has
  // ended: `param`'s set waits, queued, for the thread of the next execute,
  // and gets show the value before it. A module whose set asks for work
  // that this execute does (a compile, a design) shows the request as asked
  // here, as its thread would on taking it, so that no get reads the
  // outcome of the request before as this one's.
  virtual void showRequestWhileLost(ModuleParam& /*param*/, const QueuedValue& /*value*/) {}
  // The parameter description list; made on first use.
  virtual const ModuleParamListing& paramListing();
  // Module thread, at the first command pass after an execute connected the
  // session again following a lost connection, before the commands of that
  // pass (the execute among them): what the module keeps of the lost
  // connection's streams (buffers, their last time stamps, parts of
  // transfers) goes, as a module made anew has none. The server that
  // answers now may have started again: its clocks count from their start,
  // and it knows none of the subscriptions, which the pass makes anew.
  virtual void onSessionRestored() {}
  // Module thread, as a lost connection ends it: the results of the run it
  // cut go into `results`, as a reader would take them from a finished run
  // (a grid or frame still being filled as it is, not marked finished), with
  // the device type their saves take, and the module keeps none of them;
  // true then. The next read takes them, once, and a save before that
  // writes them; the run after the connection came back starts without
  // them. A module that keeps its results instead (its reads serve a
  // stopped thread themselves) returns false.
  virtual bool handOverCutRun(CoreNodeTree& /*results*/, DeviceType& /*deviceType*/) { return false; }
  // Module thread, at a command pass that finds the module holding more
  // than its share of the modules' memory bound allows now (another module
  // grew): it lets its oldest results go as at its own bound, also while it
  // does not measure, so that what the modules hold together comes back
  // within the bound. A module that keeps results overrides it.
  virtual void keepWithinSharedBound() {}
  // What this module holds, counted into the process's sum; the module's
  // counts of what it keeps tell it (HistoryBytes, keepWithinBound).
  ModuleMemoryShare& memoryShare() noexcept { return memoryShare_; }

  // Module thread, at every command pass: whether a later pass of the run
  // step polls, and uses, what the session receives now. By default a
  // measuring module does and a finished one does not; a module that reads
  // its session in other states (or only within one step) says so.
  virtual bool takesPolledData() { return !finished_; }

  // Module thread, on every pass of the run step: looks at the connection
  // (see above; a lost one throws), drops what an idle module's session
  // received, runs the pending commands and applies the queued sets.
  void processCommands();
  // Module thread: rests up to `limit` between passes, less when a client
  // queues a set or posts a command after the last command pass, when the
  // save thread has written a save, or when the module stops.
  void restUntilCommand(std::chrono::milliseconds limit);
  // Client thread: waits until the module thread has applied every queued
  // set (at most 5000 ms), or has ended.
  void flushSetQueue();
  // Client thread: hands the subscribe or unsubscribe command over.
  void postSubscribe(const std::string& path);
  void postUnsubscribe(const std::string& path);
  // Client thread: the change report of every tracked parameter.
  void readParamsInto(CoreNodeTree& tree);
  // Updates `lastTimestamp`; true when it grew or a tracked parameter has an
  // unread change.
  bool checkUpdate(uint64_t& lastTimestamp, uint64_t currentTimestamp);
  void resetIfNotFinished();
  // A restartKeepingResults of a module whose reset clears `results`: the
  // last chunk of every node for which `inProgress` holds (a grid or
  // spectrum still being made) goes, with the nodes left without a chunk;
  // then the reset, after which, and after its failure, `results` holds the
  // rest again.
  void resetKeeping(CoreNodeTree& results, const std::function<bool(const OxNode&)>& inProgress);
  // Module thread, in the run step: when "clearhistory" (bound to
  // clearHistory_) asks for it, `clear` empties the results under
  // moduleMutex_, and the request and `param` go back to 0.
  void takeClearHistoryRequest(ModuleParamInt& param, const std::function<void()>& clear);

  // The module's saving: the "save/" parameters over this module's save
  // folder, and the save thread, which the module's onStart attaches with
  // moduleSave().attachSaveThread(*this). Made once, in the constructor;
  // `fileName` is the default of "save/filename", `label` the module's
  // short name that an HDF5 file records. The second form writes through
  // `writer` instead of the file writers.
  ModuleSave& makeModuleSave(const std::string& fileName, const std::string& label);
  ModuleSave& makeModuleSave(const std::string& fileName, const std::string& label,
                             detail::SaveBackground::Writer writer);
  // Null until makeModuleSave.
  ModuleSave* moduleSave() const noexcept { return moduleSave_.get(); }

  ModuleParamFactory paramFactory() noexcept { return ModuleParamFactory(&params_, &paramMapMutex_); }
  const ModuleParamMap& params() const noexcept { return params_; }

  // The read hand-over between a reading client and the module thread.
  // Client side: hands the module thread the request and waits for it, at
  // most readSlice_ on the steady clock. True when the module thread served
  // it: `tree` then holds what the module put into the transfer tree, also
  // when the thread stopped after it served (the cut run then holds only
  // what came later). False when the module thread has stopped without
  // serving it, before the request or during the wait (the latter logged as
  // "Thread exited during transfer lock of <what>."); `tree` then holds
  // what the module handed over before it stopped, if anything, else its
  // own content. A request not served in time
  // is withdrawn, so the results stay with the module for the next read,
  // and "Timeout during read." is thrown; one served just as the wait ends
  // counts as served.
  // Once the module thread has stopped, `tree` never holds again what an
  // earlier read took: it holds the results of the run a lost connection
  // cut (handOverCutRun), the first time, and nothing after.
  bool requestReadHandOver(CoreNodeTree& tree, const std::string& what);
  // Client thread, for a module whose reads do not go through the
  // hand-over: once the module thread has stopped, `tree` becomes what
  // requestReadHandOver gives then, and true; false while it runs.
  bool takeResultsOfStoppedThread(CoreNodeTree& tree);
  // Client thread, for a module whose reads of a stopped thread serve its
  // own results: once the module thread has stopped after it handed over
  // a cut run, `tree` becomes what requestReadHandOver gives then, and
  // true; false otherwise, the module's own read then serves.
  bool takeCutRun(CoreNodeTree& tree);
  // Module thread: whether a client waits for results.
  bool readHandOverPending();
  // Module thread: when a client waits, `fill` puts the results into the
  // (empty) transfer tree and the client is woken. Runs under readMutex_,
  // so that a client cannot withdraw while the tree is being filled.
  bool serveReadHandOver(const std::function<void(CoreNodeTree& transfer)>& fill);

  std::chrono::milliseconds readSlice_{8000};
  std::atomic<bool> finished_{true};
  bool readRequested_ = false;
  bool readReady_ = false;
  std::atomic<bool> interruptRequested_{false};
  bool clearHistory_ = false;
  uint64_t historyLength_ = 100000;
  std::mutex moduleMutex_;
  std::mutex readMutex_;
  std::condition_variable readCondition_;
  std::shared_ptr<ChunkNameGenerator> chunkNames_ = std::make_shared<ChunkNameGenerator>();
  mutable std::mutex paramMapMutex_;
  // By node path; touched only on the module thread.
  std::unordered_map<std::string, SubscribedNode> subscriptions_;

  // Client thread: hands `command` to the module thread and waits for it, at
  // most kCommandTimeout (postWhileRunning). Nothing happens once the module
  // thread has stopped; a stop during the wait is logged; a time-out
  // withdraws the command and throws.
  template <class... Args>
  void execLocked(ExecLockedCommand<Args...>& command, Args... args);
  // Client thread: posts `command` and waits for it in slices of
  // kCommandSlice, until the module thread has run it (true), has ended, or
  // kCommandTimeout has passed: a thread that a lost connection ends takes
  // no command, and a wait for it would sleep out the time-out.
  template <class... Args>
  bool postWhileRunning(ExecLockedCommand<Args...>& command, Args... args);

 private:
  // Rethrows the failure of a set that the module thread already applied.
  void checkFinishedSets();
  std::shared_ptr<ModuleParam> findParam(const std::string& path) const;
  template <class V>
  void setIfPathIsNotReadOnly(const std::shared_ptr<ModuleParam>& param, const std::string& path, V value);
  bool onModuleThread() const noexcept;
  void dispatchSubscription(const std::string& path, bool subscribe);

  ModuleSaveHost saveHost();
  // Module thread: after a lost connection came back, the module drops
  // what it kept of it, and subscribes its nodes anew (the server knows
  // none of them).
  void resubscribeIfReconnected();
  // Module thread: throws the lost connection's failure once the link of a
  // session that was connected is gone; watchConnection looks every
  // kLinkCheckPeriod, checkLinkNow at once (`beforeRun`: for a run about
  // to start, ClientConnection::checkLinkBeforeWork).
  void watchConnection();
  void checkLinkNow(bool beforeRun);
  // Module thread, as a lost connection ends it: handOverCutRun into
  // cutRun_.
  void keepCutRun();
  // Under readMutex_: `tree` takes the cut run's results, or nothing.
  void handOutCutRun(CoreNodeTree& tree);
  // Client thread, before a new run: the cut run no read took goes.
  void dropCutRun();
  // Client thread, while the connection is lost: the module thread has
  // ended, or is made to end; the module's state is then the caller's.
  void joinEndedThread();
  // Client thread, while the connection is lost: the ended thread's part
  // is done here, once it has ended. The sets queued before the loss are
  // applied; a save asked for and not yet queued writes the cut run's
  // results (or says why nothing was written), and a save the thread had
  // queued, which its save thread wrote as it ended, shows save/save 0.
  void settleAfterLoss();
  // The save part of it, under readMutex_.
  void settleSaveAfterLoss();
  // Client thread, while the connection is lost: a set of a "save/"
  // parameter applies at once, as no thread takes the queued sets before an
  // execute, and a save asked for writes the cut run's results, or says why
  // nothing was written.
  void applySaveSetAfterLoss(std::unique_ptr<threading::Task> set);
  // Client thread, while the connection is lost, before a read: with
  // save/saveonread 1, the cut run's results that the read takes are saved.
  void saveCutRunOnRead();

  const std::shared_ptr<threading::ExceptionHandler> exceptionHandler_;
  // Written under paramMapMutex_ by "save/directory".
  std::string directory_;
  const std::string subDirectory_;
  ModuleParamMap params_;
  ClientSession& session_;
  PointerRepository pointerRepository_;
  std::unique_ptr<ModuleParamListing> nodeList_;
  // The walk of the results: touched only by public calls.
  enum class ReadState { none, read, walking };
  CoreNodeTree readTree_;
  // What the module thread hands a reader; guarded by readMutex_.
  CoreNodeTree readTransfer_;
  // What a run cut by a lost connection received, until a read takes it or
  // the next execute starts a new run; guarded by readMutex_.
  CoreNodeTree cutRun_;
  DeviceType cutRunType_;
  // Whether the module handed its cut run over (handOverCutRun).
  bool cutRunKept_ = false;
  ReadState readState_ = ReadState::none;
  CoreNodeTree::iterator readCursor_;
  // Stop may be called on the module thread itself (a failing loop is
  // stopped there); it must not wait for its own queue then.
  std::atomic<std::thread::id> moduleThread_{};
  ExecLockedCommand<> finishCommand_;
  ExecLockedCommand<std::string> subscribeCommand_;
  ExecLockedCommand<std::string> unsubscribeCommand_;
  ExecLockedCommand<> executeCommand_;
  threading::TaskQueue setQueue_;
  // The lost connection: set on the module thread as it ends, read and
  // cleared by clients while the thread does not run.
  std::atomic<bool> connectionLost_{false};
  // Set on the module thread when the execute command found the link gone
  // and the thread ends with the loss instead of starting the run.
  std::atomic<bool> executeMetLoss_{false};
  // Client side: the last execute found its thread ended by the loss
  // before the run started.
  bool executeEndedByLoss_ = false;
  // The sets the ended thread left queued when it ended with the loss: the
  // next call applies them in its stead (settleAfterLoss). Sets made later
  // wait, queued, for the thread of the next execute.
  std::atomic<std::size_t> setsBeforeLoss_{0};
  std::atomic<bool> resubscribe_{false};
  // Touched only on the module thread.
  std::chrono::steady_clock::time_point nextLinkCheck_{};
  bool linkSeen_ = false;
  mutable std::mutex lostMutex_;
  std::string lostText_;
  // Until a read or progress call reported it.
  std::exception_ptr lostFailure_;
  ModuleWake wake_;
  ModuleMemoryShare memoryShare_;
  // Last: it refers to the members above, and its destruction ends the save
  // thread before they go.
  std::unique_ptr<ModuleSave> moduleSave_;
};

template <class... Args>
bool BasicCoreModule::postWhileRunning(ExecLockedCommand<Args...>& command, Args... args) {
  const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
  const std::function<void()> wake = [this] { wake_.notify(); };
  for (;;) {
    if (command.postAndWake(kCommandSlice, wake, args...)) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
  }
}

template <class... Args>
void BasicCoreModule::execLocked(ExecLockedCommand<Args...>& command, Args... args) {
  if (stopped()) return;
  const bool complete = postWhileRunning(command, std::move(args)...);
  if (stopped()) {
    OX_LOG(logging::Severity::warning)
        << "Thread exited during locked " << command.name() << " of " << name() << " module.";
    return;
  }
  if (!complete) OX_THROW(OXAPIException("Timeout during " + command.name() + " in " + name() + " module."));
}

}  // namespace orvex
