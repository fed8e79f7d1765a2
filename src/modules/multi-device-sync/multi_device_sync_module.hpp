#pragma once
// The multi-device synchronisation module ("multiDeviceSyncModule"): brings
// two or more instruments of one family to a common time base. It claims a
// numbered group on the data server (KEEPALIVE written, LOCKED read back
// non-zero), runs the family's procedure one module step at a time, then
// monitors the group and reports a lost synchronisation. A module that finds
// the group held by another session only mirrors its status and devices.
//
// Everything runs on the module thread: the client's sets are applied by
// processCommands at the start of a step, so change handlers, the state
// machine and the procedures never overlap.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/multi-device-sync/mds_strategies.hpp"
#include "utils/mem/shared_maker.hpp"
#include "utils/text/path_placeholders.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;
class NodePath;

class MultiDeviceSyncModule : public BasicCoreModule, public SharedMaker<MultiDeviceSyncModule> {
 public:
  enum State : uint32_t { kIdle = 0, kSynchronizing = 1, kError = 2, kMonitoring = 3 };
  enum GroupStatus : int64_t { kStatusError = -1, kStatusNew = 0, kStatusSync = 1, kStatusAlive = 2 };

  struct DeviceEntry {
    PathPlaceholders placeholders;
    std::string name;
  };
  struct DeviceSyncRecord {
    int32_t measuredDelay = 0;
  };

  MultiDeviceSyncModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                        const std::string& directory, const std::string& subDirectory);
  ~MultiDeviceSyncModule() override;

  // What the procedures work on (module thread only).
  std::vector<DeviceEntry>& entries() noexcept { return entries_; }
  const std::vector<DeviceFamily>& families() const noexcept { return families_; }
  std::vector<DeviceSyncRecord>& records() noexcept { return records_; }
  double timebase() const noexcept { return timebase_; }
  uint64_t& waitCounter() noexcept { return waitCounter_; }
  uint16_t& monitorCounter() noexcept { return monitorCounter_; }
  int64_t& pulseTimestamp() noexcept { return pulseTimestamp_; }
  // The node of device `index` from a template beginning "/$device$/".
  NodePath devicePath(std::size_t index, const std::string& pathTemplate) const;
  void setMessage(const std::string& text);
  void appendMessage(const std::string& text);
  // Every wait of the module and its procedures: `ms` in slices, ending
  // early once the module is asked to stop, so that a clear or a destroy
  // never waits behind one. A procedure's loop that waits ends its step
  // when stopping() says so.
  void pause(int64_t ms);
  bool stopping() const { return stopped(); }

 protected:
  double doProgress() override { return 0.0; }
  void onStart() override;
  void run() override;
  // Only a synchronisation waits, over several passes, for a polled pulse.
  bool takesPolledData() override { return !finished_ && state_ == kSynchronizing; }
  // A group this module holds is released as it ends: left locked, it would
  // keep every other client out until its keep-alives lapse.
  void onStop() override;

 private:
  void onGroupChanged();
  void onDevicesChanged();
  void parseDevices();
  void controlGroup();
  // Writes KEEPALIVE and waits, for a bounded time, until the server
  // reports LOCKED non-zero; false when it never does.
  bool claimGroup();
  void releaseGroup();
  // The same where a failure can only be logged.
  void releaseGroupAsItEnds() noexcept;
  void reportNotGranted();
  // The server has no nodes of the group named: the module's own failure.
  void reportAbsentGroup();
  void setStatus(int64_t status);
  // A failure of this module alone: its own "status" and "message", never
  // the group's nodes.
  void reportOwnFailure(const std::string& text);
  bool selectStrategy();
  void takeDevicesFromGroup();
  std::string refusedMessage() const;
  NodePath groupPath(const char* leaf) const;

  uint32_t state_ = kIdle;
  std::shared_ptr<mds::MultiDeviceSyncStrategyBase> strategy_;
  std::vector<std::string> deviceNames_;
  uint64_t waitCounter_ = 0;
  bool start_ = false;
  PathPlaceholders groupPlaceholders_{"group", "-1"};
  std::string devicesText_;
  DeviceFamily family_ = 0;
  std::vector<DeviceFamily> families_;
  double timebase_ = 1.0;
  uint16_t monitorCounter_ = 0;
  uint16_t keepAliveCounter_ = 0;
  int64_t pulseTimestamp_ = 0;
  bool phaseSync_ = false;
  std::vector<DeviceEntry> entries_;
  std::vector<DeviceSyncRecord> records_;
  // The devices text the entries were made from.
  std::string entriesText_;
  // Set from the claim (LOCKED seen non-zero) until this module writes
  // LOCKED 0: the group's nodes are written only meanwhile.
  bool holdsGroup_ = false;
  PathPlaceholders heldGroup_{"group", "-1"};
  // The first name of the devices text that is no device name; empty when
  // every name is one.
  std::string refusedName_;
  // The group whose LOCKED node the server refused, -1 for none.
  int64_t absentGroup_ = -1;

  std::shared_ptr<ModuleParamInt> group_;
  std::shared_ptr<ModuleParamString> devices_;
  std::shared_ptr<ModuleParamInt> startParam_;
  std::shared_ptr<ModuleParamInt> status_;
  std::shared_ptr<ModuleParamString> message_;
  std::shared_ptr<ModuleParamInt> recover_;
  std::shared_ptr<ModuleParamInt> phaseSyncParam_;
};

}  // namespace orvex
