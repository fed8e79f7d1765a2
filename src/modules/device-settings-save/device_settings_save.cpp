/*
 * Runs one "read", "save" or "load" per execute on the module thread. The run step splits the
 * device list, calls the matching command, passes a failure to the handler and then marks the
 * module finished, which opens the fetched tree to readSpecifics. Device data gather in
 * `results_`; a save also turns them into sections of an XML document, and a load applies such
 * sections to the devices. Command errors go through reportError or errorOrException, where
 * "throwonerror" decides whether they become exceptions.
 */
#include "modules/device-settings-save/device_settings_save.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/settings/DeviceSettings.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/filesystem/xml_file.hpp"
#include "utils/numeric/version.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

#include <boost/filesystem.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Carries an error out of a catch block, so that reportError, which may throw, runs outside the
// try and its exception is not caught by the same function again.
struct Report {
  std::string title;
  std::string details;
};

const char* const kSection = "deviceSettings";

}  // namespace

DeviceSettingsSave::DeviceSettingsSave(std::shared_ptr<threading::ExceptionHandler> handler,
                                       ClientSession& session, const std::string& directory,
                                       const std::string& subDirectory)
    : BasicCoreModule("deviceSettings", handler, session, directory, subDirectory),
      handler_(std::move(handler)) {
  const std::string folder = defaultSettingsFolder();
  using M = DeviceSettingsSave;
  makeModuleParams(
      paramFactory(),
      {
          stringParam("device", "").bind(deviceList_).hook(this, &M::onChangeDevice).into(device_),
          intParam("finished", 0, kZeroOrOne).readOnly().into(finishedParam_),
          stringParam("path", folder).bind(folder_).hook(this, &M::onChangeFilePath).into(path_),
          stringParam("filename", "settings")
              .bind(fileName_)
              .hook(this, &M::onChangeFilePath)
              .into(fileNameParam_),
          stringParam("command", "").bind(command_).into(commandParam_),
          intParam("throwonerror", 1, {0, 2}).into(throwOnError_),
          stringParam("errortext", "").readOnly().into(errorText_),
      });
  // Joins the initial folder and file name, so that the full path is set before the first command.
  onChangeFilePath();
}

std::string DeviceSettingsSave::defaultSettingsFolder() {
  return utils::makeOxPath("WebServer", utils::oxFolder(utils::FolderType::Settings), "setting").string();
}

std::string DeviceSettingsSave::settingsFilePath(const std::string& folder, const std::string& fileName) {
  std::string name = fileName + ".xml";
  // Decoding comes before escaping so that a name given with references is not escaped twice:
  // "a&amp;b" and "a&b" both end as "a&amp;b.xml".
  xmlUnescapeEntities(name);
  xmlEscape(name);
  stripParentReferences(name);
  // Adds a slash just where none is present: "/data" and "/data/" both give "/data/settings.xml",
  // and an empty folder gives "settings.xml".
  if (folder.empty() || folder.back() == '/' || (!name.empty() && name.front() == '/')) return folder + name;
  return folder + "/" + name;
}

void DeviceSettingsSave::onChangeFilePath() { fullFilePath_ = settingsFilePath(folder_, fileName_); }

void DeviceSettingsSave::onChangeDevice() {
  if (!isDeviceList(deviceList_)) {
    OX_THROW(OXAPIException("One or more device serials in device list '" + deviceList_ + "' is ill formed"));
  }
}

void DeviceSettingsSave::resetState() {
  // Checked before anything is changed: when this throws, "finished" keeps its value.
  if (device_->value().empty()) {
    OX_THROW(OXAPIException("Device has not been set. The parameter " + device_->path() +
                            " must be set to a device ID in order for the device settings module to work."));
  }
  finishedParam_->setInt(0);
}

// The count of ended commands serves as the time stamp, so a client sees an update after a command
// has ended.
bool DeviceSettingsSave::doHasUpdate(uint64_t& lastTimestamp) { return checkUpdate(lastTimestamp, updates_); }

void DeviceSettingsSave::onStart() { setPriority(1); }

void DeviceSettingsSave::readSpecifics(CoreNodeTree& tree) {
  // The command step fills the results while the module is not finished;
  // an execute clears the flag under this mutex, so the tree is either
  // handed over whole or left alone.
  std::lock_guard<std::mutex> lock(moduleMutex_);
  if (!finished_) return;
  tree.clear();
  // Leaves `results_` empty, so a second read with no command in between gets an empty tree.
  std::swap(tree, results_);
}

void DeviceSettingsSave::markFinished() {
  std::lock_guard<std::mutex> lock(moduleMutex_);
  finished_ = true;
  ++updates_;
  // Comes last: if setting the parameter throws, `finished_` is already true and the next run step
  // does not repeat the command.
  finishedParam_->setInt(1);
}

void DeviceSettingsSave::run() {
  processCommands();
  // No command is pending; the short sleep keeps the idle thread from spinning.
  if (finished_) {
    sleepMs(10);
    return;
  }

  // The serials are compared and used in lower case: " DEV1,DEV2 " becomes "dev1" and "dev2".
  std::string list = trimCopy(toLowerCopy(deviceList_));
  const std::vector<std::string> devices = splitTokens(list, ",", false);
  // A failing command must not end the module thread: its exception goes
  // to the handler, which the client's next module call reports, and the
  // module waits for the next execute.
  std::exception_ptr failure;
  try {
    // A text that matches none of the three names does nothing, yet the module still becomes
    // finished.
    if (command_ == "read") {
      readSettings(devices);
    } else if (command_ == "save") {
      saveSettings(devices);
    } else if (command_ == "load") {
      loadSettings(devices);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Handed over before "finished" reads 1, so that a client that saw the
  // command end finds its failure at the next call.
  if (failure && handler_) handler_->handle(failure);
  try {
    markFinished();
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Device settings: " << e.what();
  }
  sleepMs(10);
}

void DeviceSettingsSave::reportError(const std::string& title, const std::string& details) {
  // Set before the policy is applied, as errorOrException may throw: the title "Error saving
  // settings" reads "Error saving settings." here, while the message goes on with ": " and the
  // details.
  errorText_->set(title + ".");
  errorOrException(title + ": " + details);
}

// Throws with 1 and returns with 0 or 2, so a caller that must not go on after an error has to
// return by itself.
void DeviceSettingsSave::errorOrException(const std::string& message) {
  switch (throwOnError_->value()) {
    case 1:
      OX_THROW(OXAPIException(message));
    case 0:
      OX_LOG(Severity::error) << message;
      break;
    default:
      break;
  }
}

// Gathers the devices one after the other in `results_` and ends at the first that fails, even
// when the policy does not throw. An exception other than OXException passes through to run, which
// gives it to the handler whatever "throwonerror" says.
void DeviceSettingsSave::readSettings(const std::vector<std::string>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    std::optional<Report> report;
    try {
      OX_LOG(Severity::status) << "Getting device settings of /" << devices[i];
      fetchDeviceSettings(session(), results_, devices[i]);
      errorText_->set("");
    } catch (const OXException& e) {
      report = Report{"Error during device settings read-out", describeCurrentException(e)};
    }
    if (report) {
      reportError(report->title, report->details);
      return;
    }
    // Tested after the fetch: an interrupted read keeps the devices fetched so far.
    if (interruptRequested_) return;
  }
}

void DeviceSettingsSave::saveSettings(const std::vector<std::string>& devices) {
  std::optional<Report> report;
  try {
    ptree document = readSettingsFile(fullFilePath_);
    // An empty document passes and is filled below; one with content but neither of the two keys
    // is refused, and the file stays as it is.
    if (!document.empty() && !document.get_child_optional("settings") &&
        !document.get_child_optional(kSection)) {
      const std::string message =
          "Settings file " + fullFilePath_ + " is an old format file containing only ui settings.";
      errorText_->set(message);
      errorOrException(message);
      return;
    }
    ptree& holder = document.get_child_optional("settings") ? document.get_child("settings") : document;
    // Removes every device section at this level, also those of devices not in the list, and keeps
    // the other children. Without it each save would append further sections to the old ones.
    holder.erase(kSection);
    for (const std::string& device : devices) {
      if (interruptRequested_) {
        // A file with only some of the devices would lose the sections of
        // the others: the save ends without writing.
        OX_LOG(Severity::warning) << "Saving of settings interrupted";
        return;
      }
      fetchDeviceSettings(session(), results_, device);
      ptree& root = ensureSettingsRoot(document, ownVersion());
      // `add` appends a new child even if the key exists, which gives each device its own section;
      // `put` would overwrite the first one.
      ptree& section = root.add(kSection, "");
      const DeviceType type = queryDeviceType(session(), device);
      writeDeviceHeader(section, type, device);
      writeDeviceNodes(section, results_, device);
    }
    // Reached after all devices have been fetched, so a failure at any of them leaves the file on
    // disk unchanged.
    ptreeToFile(document, fullFilePath_);
    errorText_->set("");
  } catch (const OXException& e) {
    report = Report{"Error during saving of settings", describeCurrentException(e)};
  } catch (const std::exception& e) {
    report = Report{"Error saving settings", e.what()};
  }
  if (report) reportError(report->title, report->details);
}

void DeviceSettingsSave::loadSettings(const std::vector<std::string>& devices) {
  std::optional<Report> report;
  try {
    if (!boost::filesystem::exists(fullFilePath_)) {
      const std::string message = "Settings file " + fullFilePath_ + " does not exist.";
      errorText_->set(message);
      errorOrException(message);
      return;
    }
    // Trimming keeps the indentation and line breaks of the file out of the node values.
    ptree document = utils::readXml(fullFilePath_, boost::property_tree::xml_parser::trim_whitespace);
    // A single device is matched by type, so settings saved from one device can be loaded into
    // another of the same type. Several devices are matched by serial, since the type could not
    // tell two alike devices apart.
    if (devices.size() == 1) {
      const std::string& device = devices.front();
      const std::string type = queryDeviceType(session(), device).toString();
      const auto section = findDeviceSettings(document, kSection, "deviceType", type);
      if (section) {
        applyDeviceSettings(session(), *section, device);
        errorText_->set("");
      } else {
        const std::string message = "Settings file " + fullFilePath_ +
                                    " does not contain suitable device settings for device " + device;
        errorText_->set(message);
        errorOrException(message);
      }
    } else {
      // Works device by device: settings already applied stay when a later device fails or an
      // interrupt ends the loop. A missing section ends the loop if the policy throws; otherwise
      // the next device follows.
      for (const std::string& device : devices) {
        if (interruptRequested_) return;
        const auto section = findDeviceSettings(document, kSection, "deviceSerial", device);
        if (section) {
          applyDeviceSettings(session(), *section, device);
          errorText_->set("");
        } else {
          const std::string message =
              "Settings file " + fullFilePath_ + " does not contain device settings for device " + device;
          errorText_->set(message);
          errorOrException(message);
        }
      }
    }
  } catch (const OXException& e) {
    report = Report{"Error during loading of settings", describeCurrentException(e)};
  } catch (const std::exception& e) {
    report = Report{"Error loading settings", e.what()};
  }
  if (report) reportError(report->title, report->details);
}

}  // namespace orvex
