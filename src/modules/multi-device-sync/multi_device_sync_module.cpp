/*
 * Runs the claim, the synchronisation and the supervision of one numbered device group as a state
 * machine that advances with each call of run(). While idle, controlGroup() reads the group's
 * LOCKED and STATUS nodes and then mirrors a foreign session, takes over an abandoned group or
 * claims a free one. After a claim the family's strategy does the work, and run() adds the
 * keep-alive writes between its steps. kError is handled in the step after the failure: it
 * reports, clears "start" and releases the group. The group paths depend on holdsGroup_, so status
 * writes have to come before releaseGroup().
 */
#include "modules/multi-device-sync/multi_device_sync_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace orvex {

namespace {

using logging::Severity;

constexpr ModuleParamLimits<long long> kGroupRange{-1, std::numeric_limits<long long>::max()};

// Pause at the end of an unfinished step. The step counts below build on it: 21 steps make a
// monitor check about every 2.1 s and 11 steps a keep-alive about every 1.1 s, longer when the
// steps themselves take time.
constexpr int64_t kStepMs = 100;
constexpr int64_t kFinishedStepMs = 10;
constexpr int64_t kMirrorPauseMs = 2000;
constexpr uint16_t kMonitorSteps = 21;
constexpr uint16_t kKeepAliveSteps = 11;
// The claim waits for LOCKED in polls of 10 ms, for three keep-alive
// periods at most: a server that grants the group does so at once, and an
// unbounded wait would keep the module thread from seeing a stop.
constexpr int64_t kLockPollMs = 10;
constexpr int kLockPolls = 330;

const char* kNoGroupMessage = "Select a synchronization group (0 or more) to start.";

const char* statusName(int64_t status) {
  switch (status) {
    case MultiDeviceSyncModule::kStatusError:
      return "STATUS_ERROR";
    case MultiDeviceSyncModule::kStatusNew:
      return "STATUS_NEW";
    case MultiDeviceSyncModule::kStatusSync:
      return "STATUS_SYNC";
    case MultiDeviceSyncModule::kStatusAlive:
      return "STATUS_ALIVE";
    default:
      return "unknown status";
  }
}

}  // namespace

MultiDeviceSyncModule::MultiDeviceSyncModule(std::shared_ptr<threading::ExceptionHandler> handler,
                                             ClientSession& session, const std::string& directory,
                                             const std::string& subDirectory)
    : BasicCoreModule("multiDeviceSyncModule", std::move(handler), session, directory, subDirectory) {
  using M = MultiDeviceSyncModule;
  // The devices handler parses devicesText_ and not the parameter, so the bound text must be up to
  // date when that hook runs.
  makeModuleParams(
      paramFactory(),
      {
          intParam("group", -1, kGroupRange).hook(this, &M::onGroupChanged).into(group_),
          stringParam("devices", "").bind(devicesText_).hook(this, &M::onDevicesChanged).into(devices_),
          intParam("start", 0, kZeroOrOne).bind(start_).into(startParam_),
          intParam("status", 0, kAnyInt).readOnly().into(status_),
          stringParam("message", "").readOnly().into(message_),
          intParam("recover", 0, kZeroOrOne).into(recover_),
          intParam("phasesync", 0, kZeroOrOne).bind(phaseSync_).into(phaseSyncParam_),
      });
}

MultiDeviceSyncModule::~MultiDeviceSyncModule() {
  // A module thread that ended by a failure never ran onStop.
  releaseGroupAsItEnds();
}

// An index beyond the parsed entries throws std::out_of_range from at().
NodePath MultiDeviceSyncModule::devicePath(std::size_t index, const std::string& pathTemplate) const {
  return NodePath(expandPlaceholders(entries_.at(index).placeholders, pathTemplate));
}

NodePath MultiDeviceSyncModule::groupPath(const char* leaf) const {
  // While the group is held its nodes are those of the group claimed, even
  // when the client has named another group since.
  return NodePath(expandPlaceholders(holdsGroup_ ? heldGroup_ : groupPlaceholders_,
                                     std::string("/OX/MDS/GROUPS/$group$/") + leaf));
}

void MultiDeviceSyncModule::setMessage(const std::string& text) {
  OX_LOG(Severity::debug) << text;
  message_->set(text);
}

void MultiDeviceSyncModule::appendMessage(const std::string& text) {
  OX_LOG(Severity::debug) << text;
  message_->set(message_->value() + text);
}

void MultiDeviceSyncModule::onStart() { setPriority(1); }

void MultiDeviceSyncModule::onStop() {
  releaseGroupAsItEnds();
  BasicCoreModule::onStop();
}

// Sleeps in slices of 10 ms and checks for a stop before each: 25 ms become 10, 10 and 5. Zero or
// a negative time returns at once.
void MultiDeviceSyncModule::pause(int64_t ms) {
  constexpr int64_t kSliceMs = 10;
  for (int64_t left = ms; left > 0 && !stopping(); left -= kSliceMs) mds::sleepMs(std::min(left, kSliceMs));
}

// heldGroup_ is left alone here, so a group already claimed is still kept alive and released under
// its own number.
void MultiDeviceSyncModule::onGroupChanged() {
  groupPlaceholders_ = PathPlaceholders("group", std::to_string(group_->value()));
}

void MultiDeviceSyncModule::onDevicesChanged() { parseDevices(); }

void MultiDeviceSyncModule::parseDevices() {
  if (state_ != kIdle) {
    // The procedure works on its entries and their families step by step;
    // a list changed under it would leave them apart. The running list
    // stays, and the parameter reads it again.
    devicesText_ = entriesText_;
    devices_->set(entriesText_);
    OX_THROW(
        OXAPIException("The devices cannot change while a synchronization runs; set 'start' to 0 first."));
  }
  // entries_, records_ and deviceNames_ are rebuilt together, because one index has to mean the
  // same device in all three.
  entriesText_ = devicesText_;
  entries_.clear();
  records_.clear();
  deviceNames_.clear();
  const bool wasRefused = !refusedName_.empty();
  refusedName_.clear();
  std::vector<std::string> names;
  boost::split(names, devicesText_, boost::is_any_of(","), boost::token_compress_on);
  // Compressing the separators still leaves an empty token at either end: ",dev1,,dev2" splits
  // into "", "dev1" and "dev2" and gives two entries. An empty text gives none.
  for (const std::string& name : names) {
    if (name.empty()) continue;
    // Taken as written: a name with a blank or a wildcard would reach the
    // server as another node path, so it is refused rather than used.
    if (refusedName_.empty() && !isDeviceName(name)) refusedName_ = name;
    deviceNames_.push_back(name);
    entries_.push_back(DeviceEntry{PathPlaceholders("device", name), name});
    records_.push_back(DeviceSyncRecord{});
  }
  if (state_ != kIdle) return;
  if (!refusedName_.empty()) {
    reportOwnFailure(refusedMessage());
  } else if (wasRefused) {
    // The list is acceptable again, so the error that the previous list had caused is withdrawn.
    message_->set("");
    status_->setInt(kStatusNew);
  }
}

std::string MultiDeviceSyncModule::refusedMessage() const {
  return "Error: '" + refusedName_ + "' is not a device name.";
}

void MultiDeviceSyncModule::reportOwnFailure(const std::string& text) {
  setMessage(text);
  status_->setInt(kStatusError);
}

void MultiDeviceSyncModule::run() {
  processCommands();
  if (finished_) {
    pause(kFinishedStepMs);
    return;
  }

  const uint32_t stateAtStart = state_;
  bool watchStart = false;
  switch (stateAtStart) {
    case kIdle:
      controlGroup();
      break;
    case kSynchronizing:
      state_ = strategy_->synchronize();
      watchStart = true;
      break;
    case kError:
      if (holdsGroup_) {
        setStatus(kStatusError);
      } else {
        // The group may be another session's by now: only this module's
        // own status tells of the failure.
        status_->setInt(kStatusError);
      }
      // There is no strategy when selectStrategy() itself failed, since it drops the old one
      // before its checks.
      if (strategy_) strategy_->stop();
      startParam_->setInt(0);
      state_ = kIdle;
      releaseGroup();
      break;
    case kMonitoring:
      // The check is spread over many short steps so that commands and keep-alives are still
      // served in between.
      if (++monitorCounter_ >= kMonitorSteps) {
        monitorCounter_ = 0;
        if (strategy_->monitor()) {
          setStatus(kStatusAlive);
        } else if (state_ == kMonitoring) {
          state_ = kError;
        }
      }
      watchStart = true;
      break;
    default:
      break;
  }

  bool stopped = false;
  // A cleared "start" ends the run here, whatever state the strategy has just returned. The status
  // is written first, while groupPath() still names the held group.
  if (watchStart && !start_) {
    message_->set("");
    setStatus(kStatusNew);
    if (strategy_) strategy_->stop();
    releaseGroup();
    state_ = kIdle;
    stopped = true;
  }
  if (!stopped && (state_ == kSynchronizing || state_ == kMonitoring)) {
    // claimGroup() sets the counter to 0 along with its own KEEPALIVE write, so the next one is
    // due 11 steps after the claim.
    if (++keepAliveCounter_ >= kKeepAliveSteps) {
      session().setInt(groupPath("KEEPALIVE"), 1);
      keepAliveCounter_ = 0;
    }
  }
  // A one-shot command, served in whatever state the step ends. Without a strategy it is merely
  // reset.
  if (phaseSync_) {
    if (strategy_) strategy_->syncOscillatorPhase();
    phaseSyncParam_->setInt(0);
  }
  pause(kStepMs);
}

// Does the idle step: decides from LOCKED, STATUS, "start" and "recover" whether to mirror, take
// over, start or do nothing. It leaves kIdle by setting state_, which run() acts on in the next
// step.
void MultiDeviceSyncModule::controlGroup() {
  if (group_->value() < 0) {
    // The group paths would be no node paths yet.
    if (message_->value() != kNoGroupMessage) setMessage(kNoGroupMessage);
    return;
  }
  // A group the server does not have is reported once, not asked for again
  // every step, until the client names another group or starts anew.
  if (group_->value() == absentGroup_ && !start_ && recover_->value() == 0) return;
  ClientSession& s = session();
  int64_t locked = 0;
  try {
    locked = s.getInt(groupPath("LOCKED"));
  } catch (const ApiNotFoundException&) {
    reportAbsentGroup();
    return;
  }
  absentGroup_ = -1;
  // The module is idle and holds nothing, so a lock belongs to another session. A "start" given
  // meanwhile is not cleared and takes effect once LOCKED reads 0.
  if (locked != 0) {
    const int64_t groupStatus = s.getInt(groupPath("STATUS"));
    takeDevicesFromGroup();
    if (refusedName_.empty()) {
      setMessage("Devices are synchronized by another session.");
      status_->setInt(groupStatus);
    } else {
      reportOwnFailure(refusedMessage());
    }
    pause(kMirrorPauseMs);
    return;
  }

  const int64_t groupStatus = s.getInt(groupPath("STATUS"));
  // STATUS says that a synchronisation is under way or done, yet nobody holds the lock: the group
  // was abandoned and can be taken over.
  if (recover_->value() != 0 && (groupStatus == kStatusSync || groupStatus == kStatusAlive)) {
    // The device list is checked before the claim, so that a refused list
    // writes no node at all.
    takeDevicesFromGroup();
    if (!refusedName_.empty()) {
      reportOwnFailure(refusedMessage());
      recover_->setInt(0);
      return;
    }
    if (!claimGroup()) {
      if (!stopping()) reportNotGranted();
      return;
    }
    OX_LOG(Severity::debug) << "Regaining group control.";
    // A procedure abandoned half way cannot be resumed, as its progress is not stored in the
    // group. The next step writes the error to the group, which is held by now, and releases it.
    if (groupStatus == kStatusSync) {
      setMessage("Error during synchronization.");
      state_ = kError;
      return;
    }
    if (!selectStrategy()) {
      state_ = kError;
      return;
    }
    // Monitoring lasts only while "start" is set, so a takeover has to raise it itself.
    startParam_->setInt(1);
    setStatus(kStatusAlive);
    setMessage("Multi-Device Sync done. Monitoring...");
    state_ = kMonitoring;
    // Far above kMonitorSteps, so the next step checks the synchronisation at once instead of
    // after 21 steps.
    monitorCounter_ = 1000;
    return;
  }

  // A message that outlived a finished synchronisation goes; one that tells
  // of this module's own failure stays until the next start.
  if (groupStatus == kStatusNew && !start_ && !message_->value().empty() &&
      status_->value() != kStatusError) {
    message_->set("");
  }
  if (!start_) return;
  if (!refusedName_.empty()) {
    setMessage(refusedMessage());
    state_ = kError;
    return;
  }
  // Resets what an abandoned group left behind. groupStatus keeps the value read earlier: with 2
  // on the server this step writes 0 and returns below, and the next step reads 0 and makes the
  // claim.
  if (groupStatus == kStatusSync || groupStatus == kStatusAlive) setStatus(kStatusNew);
  // Done before the claim, so a single device or mixed families end in kError without the group
  // held, and the failure shows in this module's own status.
  if (!selectStrategy()) {
    state_ = kError;
    return;
  }
  setMessage("Starting Multi-Device Sync.");
  if (groupStatus != kStatusError && groupStatus != kStatusNew) return;
  if (!claimGroup()) {
    if (!stopping()) reportNotGranted();
    return;
  }
  setStatus(kStatusSync);
  // Tells sessions that mirror this group which devices it consists of; takeDevicesFromGroup()
  // reads the same node.
  s.setString(groupPath("DEVICES"), devicesText_);
  state_ = kSynchronizing;
  strategy_->prepare();
}

// False means either that the polls ran out or that the module is stopping, so callers ask
// stopping() before they report a refusal.
bool MultiDeviceSyncModule::claimGroup() {
  ClientSession& s = session();
  s.setInt(groupPath("KEEPALIVE"), 1);
  for (int poll = 0; poll < kLockPolls && !stopping(); ++poll) {
    if (s.getInt(groupPath("LOCKED")) != 0) {
      // Keeps the number claimed, so that later group paths do not follow a change of "group".
      heldGroup_ = groupPlaceholders_;
      holdsGroup_ = true;
      keepAliveCounter_ = 0;
      return true;
    }
    pause(kLockPollMs);
  }
  return false;
}

// Both requests are cleared, otherwise the next idle step would try the claim again.
void MultiDeviceSyncModule::reportNotGranted() {
  reportOwnFailure("Error: The data server did not grant control of group " +
                   std::to_string(group_->value()) + ".");
  startParam_->setInt(0);
  recover_->setInt(0);
}

// Remembers the number for the guard in controlGroup(). If group 7 is absent, idle steps return
// early until the client names another group or sets "start" or "recover" again.
void MultiDeviceSyncModule::reportAbsentGroup() {
  absentGroup_ = group_->value();
  reportOwnFailure("Error: The data server has no synchronization group " + std::to_string(absentGroup_) +
                   " (no node " + groupPath("LOCKED").str() + ").");
  startParam_->setInt(0);
  recover_->setInt(0);
}

// The flag falls only after the write has succeeded. If the write throws, the group still counts
// as held and the destructor tries once more.
void MultiDeviceSyncModule::releaseGroup() {
  if (!holdsGroup_) return;
  session().setInt(groupPath("LOCKED"), 0);
  holdsGroup_ = false;
}

// Called from onStop() and from the destructor; after a successful release the second call does
// nothing. No exception may leave it, as it runs during destruction.
void MultiDeviceSyncModule::releaseGroupAsItEnds() noexcept {
  try {
    releaseGroup();
  } catch (const std::exception& e) {
    OX_LOG(Severity::warning) << "The " << name() << " could not release its group: " << e.what();
  } catch (...) {
  }
}

void MultiDeviceSyncModule::takeDevicesFromGroup() {
  devices_->set(session().getString(groupPath("DEVICES")));
}

// Sets the module's status and the group's STATUS together. When the module already has the value,
// the group node is read first and the write is skipped if it agrees; an error is written again
// while "start" is set.
void MultiDeviceSyncModule::setStatus(int64_t status) {
  if (status_->value() == status) {
    const int64_t groupStatus = session().getInt(groupPath("STATUS"));
    if (groupStatus == status && (status != kStatusError || !start_)) return;
  }
  std::lock_guard<std::mutex> lock(moduleMutex_);
  OX_LOG(Severity::debug) << "New Status " << statusName(status);
  status_->setInt(status);
  session().setInt(groupPath("STATUS"), status);
}

// Checks the device list and creates the procedure for its family. On false the message names the
// reason and strategy_ is empty.
bool MultiDeviceSyncModule::selectStrategy() {
  strategy_.reset();
  if (entries_.size() < 2) {
    setMessage("Error: Too few devices detected!");
    return false;
  }
  families_.clear();
  bool mixed = false;
  try {
    for (const DeviceEntry& entry : entries_) {
      const DeviceFamily family = getDeviceType(entry.name).family();
      families_.push_back(family);
      // One device that differs from the first settles the matter, so the remaining types are not
      // queried and families_ stays shorter than entries_.
      if (family != families_.front()) {
        mixed = true;
        break;
      }
    }
  } catch (const std::exception& e) {
    OX_LOG(Severity::debug) << "Device type query failed: " << e.what();
    setMessage("Error: Could not connect all devices.");
    return false;
  }
  if (mixed) {
    setMessage("Error: Devices are of incompatible types!");
    return false;
  }
  family_ = families_.front();
  // The first device's time base stands for the whole family. The read is outside the try block,
  // so its failure leaves this method as an exception and not as false.
  timebase_ = session().getDouble(devicePath(0, "/$device$/system/properties/timebase"));
  strategy_ = mds::makeStrategy(family_, this);
  if (!strategy_) {
    setMessage("Error: Unkown device family " + deviceFamilyToString(family_));
    return false;
  }
  return true;
}

}  // namespace orvex
