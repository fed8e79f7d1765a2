#pragma once
// A module's saving: the seven "save/" parameters, the module-thread steps
// that copy results into save requests, and the save thread that writes
// them. The module thread never writes files itself.

#include "modules/common/module_param.hpp"
#include "modules/common/save_background.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvex {

// What ModuleSave needs of its module: where its parameters go, its mutex
// and save directory, and the restart that a new name or folder asks for.
struct ModuleSaveHost {
  std::string threadName;  // the module's runnable name
  ModuleParamFactory paramFactory;
  std::mutex* moduleMutex;
  std::string* directory;  // edited in place by save/directory
  // The measurement in progress starts again, unless the module has
  // finished; the finished results stay.
  std::function<void()> restartIfNotFinished;
  // Ends the module thread's rest: the save thread has written a save.
  std::function<void()> wake = {};
};

class ModuleSave {
 public:
  ModuleSave(std::shared_ptr<threading::ExceptionHandler> handler, std::string subFolder, ModuleSaveHost host,
             std::string fileName, std::string moduleName);
  // With a writer of its own instead of the file writers.
  ModuleSave(std::shared_ptr<threading::ExceptionHandler> handler, detail::SaveBackground::Writer writer,
             ModuleSaveHost host, std::string fileName, std::string moduleName);
  ~ModuleSave();
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  // Starts the save thread as a child of the module's runnable.
  void attachSaveThread(threading::Runnable& module);
  // Module thread, every pass: queues a save asked for through save/save,
  // under save/filename as it is now (or the name that the save carries),
  // and shows save/save = 0 once the save thread has nothing left. Results
  // without a chunk are not queued: the failure that nothing was saved goes
  // to the module's exception handler and the log. Then the restart that a
  // set of save/filename or save/directory asked for with the save
  // (afterSets).
  void saveIfRequested(const CoreNodeTree& results, LazyDeviceType& deviceType);
  // Module thread, before results are handed to a reading client.
  void saveOnReadIfRequested(const CoreNodeTree& results, LazyDeviceType& deviceType);
  // Module thread, once a batch of queued sets has been applied: a set of
  // save/filename or save/directory resets the module (when it is not
  // finished), but not before a save asked for in the same batch has taken
  // the results: saveIfRequested resets after it.
  void afterSets();
  // Module thread: the save asked for keeps save/filename as it is now (a
  // save that carries its own name); a save asked for through save/save
  // alone is named at the pass that queues it.
  void nameAskedSave();
  // A module's own save order; an ordinary one while another save is
  // outstanding is refused with a warning.
  void queueSave(const CoreNodeTree& nodes, const std::string& fileName, SaveSettings settings,
                 LazyDeviceType& deviceType);

  // For a module that changes only the newest chunk of each result node in
  // place (and drops or hands over the older ones whole): its saves share
  // the older chunks with the results, read-only until they are written, and
  // copy only the newest, so that a save holds no second copy of the
  // history. Module thread, before the first save.
  void shareOlderChunks() noexcept { shareOlderChunks_ = true; }

  const std::shared_ptr<detail::SaveBackground>& saver() const { return saver_; }
  // Module thread: a save asked for through save/save that the next
  // saveIfRequested queues; and whether save/save still reads 1 (asked for,
  // queued or being written).
  bool saveAsked() const noexcept { return saveRequested_; }
  bool saveShown() const noexcept { return !idle_.load(); }
  // save/saveonread as the module thread last applied it.
  bool saveOnRead() const noexcept { return saveOnRead_; }
  const std::string& fileName() const { return fileName_; }

  // Whether `param` is one of the "save/" parameters.
  bool owns(const ModuleParam& param) const noexcept;
  // Client thread, once the module thread and the save thread have ended
  // (a lost connection ended them): a save asked for through save/save
  // writes `results` here, the writer's failure going to the caller, or,
  // when they hold no chunk, fails as a save without results does; either
  // way save/save reads 0 after it.
  void saveNow(const CoreNodeTree& results, const DeviceType& deviceType);
  // The same for save/saveonread, with the results that a read takes.
  void saveOnReadNow(const CoreNodeTree& results, const DeviceType& deviceType);
  // A save asked for is dropped: save/save reads 0.
  void dropRequest();

 private:
  ModuleSave(std::shared_ptr<threading::ExceptionHandler> handler,
             std::shared_ptr<detail::SaveBackground> saver, ModuleSaveHost& host, std::string fileName,
             std::string moduleName);
  void makeParams(ModuleParamFactory factory);
  void onFileNameChanged();
  void onSaveChanged();
  // An ordinary save's settings as the "save/" parameters give them now.
  SaveSettings currentSettings() const;
  void enqueueResults(const CoreNodeTree& results, const std::string& fileName, LazyDeviceType& deviceType);
  void resetAfterSave();
  void reportNothingToSave();
  [[noreturn]] void throwNothingToSave() const;
  void writeNow(const CoreNodeTree& results, const std::string& fileName, const DeviceType& deviceType);
  static std::string saveThreadName(std::string moduleName);
  // The folder as "save/directory" last set it; a client thread's save
  // reads it while the module thread may be setting it.
  std::string directory() const;

  CoreNodeTree nodes_;
  std::shared_ptr<threading::ExceptionHandler> handler_;
  std::shared_ptr<detail::SaveBackground> saver_;
  std::shared_ptr<ModuleParamInt> fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> csvSeparatorParam_;
  std::shared_ptr<ModuleParamString> csvLocaleParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> saveOnReadParam_;
  bool saveRequested_ = false;
  // The name that the save asked for carries (nameAskedSave); none when it
  // takes save/filename as the pass that queues it finds it.
  std::optional<std::string> askedName_;
  // A set of save/filename or save/directory asked for a reset.
  bool resetAsked_ = false;
  std::atomic<bool> idle_{true};
  bool saveOnRead_ = false;
  bool shareOlderChunks_ = false;
  uint32_t fileFormat_ = 0;
  std::mutex* moduleMutex_;
  std::mutex* paramMutex_;
  std::string* directory_;
  std::function<void()> restartIfNotFinished_;
  std::string fileName_;
  std::string moduleName_;
  std::string csvSeparator_ = ";";
  std::string csvLocale_ = "C";
};

}  // namespace orvex
