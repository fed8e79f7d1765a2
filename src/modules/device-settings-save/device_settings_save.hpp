#pragma once
// The device settings module ("deviceSettings"): copies the setting nodes of
// one or more devices between the data server and a device settings file.
// The client names the devices ("device"), the folder ("path") and the file
// ("filename", always given the extension ".xml"), chooses "read", "save" or
// "load" ("command") and executes; the module thread runs that command once
// and sets "finished" to 1.
//
// Errors of a command land in "errortext"; "throwonerror" chooses what else
// happens: 1 hands an exception to the module's exception handler (the
// client's next module call reports it), 0 logs the message, 2 does nothing
// more. The module goes on running commands after any of them.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;

class DeviceSettingsSave : public BasicCoreModule, public SharedMaker<DeviceSettingsSave> {
 public:
  DeviceSettingsSave(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                     const std::string& directory, const std::string& subDirectory);

  // The file that "save" writes and "load" reads: the folder joined with the
  // cleaned file name. Module thread (or before the module runs a command).
  const std::string& fullFilePath() const noexcept { return fullFilePath_; }

  // "<folder of the user's settings>/Vantorix/Kelvane/WebServer/setting".
  static std::string defaultSettingsFolder();
  // The name "filename" gives on disk: ".xml" appended, references decoded,
  // XML-escaped, parent references removed; joined to `folder`.
  static std::string settingsFilePath(const std::string& folder, const std::string& fileName);

 protected:
  double doProgress() override { return 0.0; }
  bool doHasUpdate(uint64_t& lastTimestamp) override;
  void onStart() override;
  void run() override;
  // Settings are read and written by request: nothing is ever polled.
  bool takesPolledData() override { return false; }
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;

 private:
  void onChangeDevice();
  void onChangeFilePath();
  void markFinished();

  void readSettings(const std::vector<std::string>& devices);
  void saveSettings(const std::vector<std::string>& devices);
  void loadSettings(const std::vector<std::string>& devices);

  // "errortext" becomes the title and "."; the policy gets title, ": " and
  // the details.
  void reportError(const std::string& title, const std::string& details);
  void errorOrException(const std::string& message);

  const std::shared_ptr<threading::ExceptionHandler> handler_;
  std::string deviceList_;
  // Fetched by "read" and "save"; handed over whole to the client's read
  // while the module is finished. Guarded by the module mutex whenever the
  // module is finished; the command step alone uses it otherwise.
  CoreNodeTree results_;
  std::string folder_;
  std::string fileName_;
  std::string command_;
  std::string fullFilePath_;
  std::shared_ptr<ModuleParamString> device_;
  std::shared_ptr<ModuleParamInt> finishedParam_;
  std::shared_ptr<ModuleParamString> path_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> commandParam_;
  std::shared_ptr<ModuleParamInt> throwOnError_;
  std::shared_ptr<ModuleParamString> errorText_;
  // Ended commands; advanced under the module mutex.
  std::atomic<uint64_t> updates_{0};
};

}  // namespace orvex
