// The trigger-line procedures: VRX, chained in the order of the device
// list, and PXAWG, whose trigger loop is discovered first and which locks
// to a reference clock.

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/multi-device-sync/mds_procedures.hpp"
#include "modules/multi-device-sync/multi_device_sync_module.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include <algorithm>
#include <vector>

namespace orvex::mds {

namespace {

using logging::Severity;

// kReady and kDeviceError are single bits of the "ready" node and can be set together: a value of
// 12 means ready and in error.
constexpr int64_t kReady = 4;
constexpr int64_t kDeviceError = 8;
constexpr uint64_t kTimestampLead = 137438953472ULL;  // 2^37 ticks
// The two lock limits count calls of synchronize, whereas kReferenceClockPasses counts passes of a
// loop inside one call.
constexpr uint64_t kExternalLockSteps = 51;
constexpr uint64_t kReferenceLockSteps = 201;
constexpr int kReferenceClockPasses = 102;
constexpr int64_t kHopDelay = 3333;

const char* kStart = "/$device$/raw/mds/start";
const char* kTrigger = "/$device$/raw/mds/trigger";
const char* kTrigDelay = "/$device$/raw/mds/trigdelay";
const char* kLoopMessagePrefix = "Error: Check if devices are correctly connected! ";

}  // namespace

// --- Shared steps ---

std::size_t MultiDeviceSyncStrategyVRX::deviceCount() const { return module_.entries().size(); }

ClientSession& MultiDeviceSyncStrategyVRX::session() const { return module_.session(); }

// The index is a position in the module's entries. Once discoverLoopOrder has reordered them, the
// same index can address another device.
int64_t MultiDeviceSyncStrategyVRX::read(std::size_t index, const char* pathTemplate) const {
  return session().getInt(module_.devicePath(index, pathTemplate));
}

void MultiDeviceSyncStrategyVRX::set(std::size_t index, const char* pathTemplate, int64_t value) const {
  session().setInt(module_.devicePath(index, pathTemplate), value);
}

void MultiDeviceSyncStrategyVRX::syncSet(std::size_t index, const char* pathTemplate, int64_t value) const {
  session().syncSetInt(module_.devicePath(index, pathTemplate), value);
}

// Writes in list order, device 0 first. Steps in which device 0 must come last write the values
// themselves.
void MultiDeviceSyncStrategyVRX::writeStartAll(int64_t value) {
  for (std::size_t i = 0; i < deviceCount(); ++i) syncSet(i, kStart, value);
}

bool MultiDeviceSyncStrategyVRX::allDevicesHaveState(int64_t mask, bool includeFirst) {
  // The loop goes on after a device that isn't ready, because it also collects error bits:
  // stopping early would hide an error reported by a later device until another call.
  bool all = true;
  for (std::size_t i = includeFirst ? 0 : 1; i < deviceCount(); ++i) {
    const int64_t ready = read(i, "/$device$/raw/mds/ready");
    const std::string& name = module_.entries()[i].name;
    // Only the low byte counts, and one matching bit is enough if the mask has several. With mask
    // 4, a value of 260 passes, since 260 is 256 + 4.
    if ((ready & mask & 255) == 0) {
      OX_LOG(Severity::debug) << name << " does not have the state " << mask << " - has " << (ready & 255)
                              << " (" << ready << ")";
      all = false;
    }
    if ((ready & kDeviceError) != 0) {
      OX_LOG(Severity::debug) << "Error received from " << name;
      deviceError_ = true;
    }
  }
  return all;
}

void MultiDeviceSyncStrategyVRX::waitForReady(uint32_t errorStep) {
  // Readiness is tested before the limit, so devices that become ready in the very last call still
  // succeed.
  if (allDevicesHaveState(kReady, true)) {
    step_ = waitNextStep_;
    return;
  }
  // The limit assumes one call per 100 ms. For 5000 ms it is 50, and as the counter starts at 0
  // the 52nd unsuccessful call is the one that gives up.
  if (module_.waitCounter() > waitTimeoutMs_ / 100) {
    module_.setMessage(timeoutMessage_);
    // Without a device error this call still reports the running state; the next one enters the
    // error step and returns the error.
    step_ = errorStep;
  }
  ++module_.waitCounter();
}

void MultiDeviceSyncStrategyVRX::beginWait(uint32_t timeoutMs, uint32_t nextStep,
                                           std::string timeoutMessage) {
  // Called after the commands of a step, never before, as the next call of synchronize already
  // checks for readiness. The counter is shared with the other waits and must restart at 0 here,
  // or an earlier wait would shorten this one.
  timeoutMessage_ = std::move(timeoutMessage);
  waitTimeoutMs_ = timeoutMs;
  waitNextStep_ = nextStep;
  // This number must match the case in synchronize that calls waitForReady: 10 for VRX and 11 for
  // PXAWG.
  step_ = waitStep_;
  module_.waitCounter() = 0;
}

bool MultiDeviceSyncStrategyVRX::isLockedToExternalClock(std::size_t index) {
  // A PXAWG device has to report both status 0 and source 1; source alone shows only what was
  // requested.
  if (module_.families().at(index) == familyPxawg) {
    return read(index, "/$device$/system/clocks/referenceclock/status") == 0 &&
           read(index, "/$device$/system/clocks/referenceclock/source") == 1;
  }
  return read(index, "/$device$/system/extclk") == 1;
}

bool MultiDeviceSyncStrategyVRX::externalClockWait(uint64_t limit, uint32_t nextStep, uint32_t errorStep) {
  uint64_t& counter = module_.waitCounter();
  // With a limit of 51, 51 calls check the devices and the 52nd reports the time-out. The caller
  // must have set the counter to 0 beforehand.
  if (counter < limit) {
    ++counter;
    for (std::size_t i = 0; i < deviceCount(); ++i) {
      if (!isLockedToExternalClock(i)) return false;
    }
    step_ = nextStep;
    // True is returned only by the call that moves on, which lets a caller attach work to be done
    // once. False covers both waiting and failure; step_ tells them apart.
    return true;
  }
  module_.setMessage("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (!isLockedToExternalClock(i)) module_.appendMessage("\nDevice " + module_.entries()[i].name);
  }
  step_ = errorStep;
  return false;
}

void MultiDeviceSyncStrategyVRX::setRingTriggerDelays() {
  const std::size_t n = deviceCount();
  // Walks from the last device back to device 0 while adding up delays. For three VRX devices with
  // measured delays 10, 20 and 30, device 2 gets 10, device 1 gets 10 + 30 = 40, and device 0 gets
  // 0.
  int64_t sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t j = n - 1 - k;
    // In a group of PXAWG devices nothing is written here, so the delays from setLoopTriggerDelays
    // stay in force and only the start value follows.
    if (module_.families().at(k) == familyVrx) {
      // The modulo turns n into 0 in the first pass; without it the access would lie one past the
      // last record and throw.
      sum += module_.records().at((n - k) % n).measuredDelay;
      if (j == 0) {
        set(0, kTrigDelay, 0);
      } else {
        OX_LOG(Severity::status) << "Setting delay for device " << j << " to " << sum;
        set(j, kTrigDelay, sum);
      }
    }
    syncSet(j, kStart, 10);
  }
}

void MultiDeviceSyncStrategyVRX::armTimestampSync() {
  // Device 0 takes another value than the rest, as it does in the phase and timestamp steps.
  syncSet(0, kStart, 11);
  for (std::size_t i = 1; i < deviceCount(); ++i) syncSet(i, kStart, 12);
}

// The next step is a parameter because the two procedures number their steps differently.
void MultiDeviceSyncStrategyVRX::beginCalibration(uint32_t nextStep) {
  module_.setMessage("Trigger line delay calibration...");
  writeStartAll(2);
  beginWait(5000, nextStep,
            "Timeout during trigger cable delay calibration. Please check the trigger cables.");
}

void MultiDeviceSyncStrategyVRX::beginMeasurement(uint32_t nextStep) {
  module_.setMessage("Measuring trigger line delay...");
  writeStartAll(3);
  beginWait(5000, nextStep, "Timeout during delay measurement.");
}

void MultiDeviceSyncStrategyVRX::beginTimestampPreparation(uint32_t nextStep) {
  module_.setMessage("Preparing to synchronize timestamps...");
  // Relies on the records that readMeasuredDelays has filled, so the delays must have been read in
  // an earlier step.
  setRingTriggerDelays();
  beginWait(5000, nextStep, "Timeout during prepare timestamp sync.");
}

void MultiDeviceSyncStrategyVRX::beginArming(uint32_t nextStep) {
  module_.setMessage("Arming trigger...");
  armTimestampSync();
  beginWait(5000, nextStep, "Timeout during arming of timestamp synchronization.");
}

void MultiDeviceSyncStrategyVRX::beginFinalization(uint32_t nextStep) {
  module_.setMessage("Starting monitoring...");
  startMonitoring();
  beginWait(5000, nextStep, "Timeout during finalization.");
}

uint32_t MultiDeviceSyncStrategyVRX::synchronized() {
  module_.setMessage("Synchronization done. Monitoring...");
  // step_ is left alone, so a further call of synchronize would report the monitoring state again.
  module_.monitorCounter() = 1000;
  return MultiDeviceSyncModule::kMonitoring;
}

uint32_t MultiDeviceSyncStrategyVRX::endOfStep(uint32_t errorStep) {
  // A device error overrides whatever next step was just chosen, even when all devices were ready.
  // With step_ at the error step, later calls keep returning the error.
  if (!deviceError_) return MultiDeviceSyncModule::kSynchronizing;
  step_ = errorStep;
  return MultiDeviceSyncModule::kError;
}

std::vector<int32_t> MultiDeviceSyncStrategyVRX::readMeasuredDelays() {
  std::vector<int32_t> delays;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    // The node value is taken as a signed 32-bit number, so 4294967286 is read as -10.
    const auto delay = static_cast<int32_t>(read(i, "/$device$/raw/mds/measure"));
    // Stored as well as returned: setRingTriggerDelays needs the records in a later call, when the
    // returned vector is gone.
    module_.records().at(i).measuredDelay = delay;
    delays.push_back(delay);
    const std::string text = "Got delay of " + std::to_string(delay) + " for device " + std::to_string(i);
    module_.setMessage(text);
    OX_LOG(Severity::status) << text;
  }
  return delays;
}

uint64_t MultiDeviceSyncStrategyVRX::timestampBase() {
  uint64_t largest = 0;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    const auto time = static_cast<uint64_t>(read(i, "/$device$/status/time"));
    OX_LOG(Severity::debug) << "Timestamp device " << module_.entries()[i].name << ":" << time;
    largest = std::max(largest, time);
  }
  // Starting from the largest clock keeps the result ahead of every device, not only of device 0.
  return largest + kTimestampLead;
}

// --- VRX ---

void MultiDeviceSyncStrategyVRX::prepare() {
  // All devices are cleared before the first index is written. The index is the place in the list,
  // so the list has to follow the cabling; PXAWG finds this order itself and writes the index in
  // discoverLoopOrder.
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    syncSet(i, "/$device$/raw/mds/ready", 0);
    syncSet(i, kStart, 0);
  }
  for (std::size_t i = 0; i < deviceCount(); ++i) set(i, "/$device$/raw/mds/index", static_cast<int64_t>(i));
}

void MultiDeviceSyncStrategyVRX::readDelays() {
  const std::vector<int32_t> delays = readMeasuredDelays();
  // Running sum that leaves out device 0: measured delays 5, 7 and 9 give device 1 a delay of 7
  // and device 2 a delay of 16. The phase step works with these values before setRingTriggerDelays
  // replaces them.
  int64_t sum = 0;
  for (std::size_t i = 1; i < delays.size(); ++i) {
    sum += delays[i];
    syncSet(i, kTrigDelay, sum);
  }
}

void MultiDeviceSyncStrategyVRX::loadTimestamps() {
  const std::size_t n = deviceCount();
  const uint64_t base = timestampBase();
  for (std::size_t i = 0; i < n; ++i) {
    // Spreads the targets 8 ticks apart, with device 1 earliest and device 0 latest: for three
    // devices the offsets are 16, 0 and 8. Adding n first avoids an unsigned wrap for device 0.
    const uint64_t value = base + 8 * ((i + n - 1) % n);
    const NodePath path = module_.devicePath(i, "/$device$/raw/mds/timestamp");
    session().syncSetInt(path, static_cast<int64_t>(value));
    OX_LOG(Severity::debug) << path.str() << " = " << value;
    if (i >= 1) syncSet(i, kStart, 8);
  }
  // Device 0 is started last, when the others have both their timestamp and their start value.
  syncSet(0, kStart, 7);
}

uint32_t MultiDeviceSyncStrategyVRX::synchronize() {
  // Cleared for every call, so that endOfStep judges only what was read during this one.
  deviceError_ = false;
  const std::size_t n = deviceCount();
  switch (step_) {
    case 0:
      module_.setMessage("Wait until all devices are locked to external clock...");
      for (std::size_t i = 0; i < n; ++i) syncSet(i, "/$device$/system/extclk", 1);
      module_.waitCounter() = 0;
      step_ = 1;
      break;
    case 1:
      externalClockWait(kExternalLockSteps, 3, 13);
      break;
    case 2:
    case 3:
      beginCalibration(4);
      break;
    case 4:
      beginMeasurement(5);
      break;
    case 5:
      // Needs no wait, because nothing here has to be confirmed by the devices, so the step is
      // advanced directly.
      readDelays();
      step_ = 6;
      break;
    case 6:
      module_.setMessage("Synchronizing slower clocks...");
      syncSet(0, kStart, 5);
      for (std::size_t i = 1; i < n; ++i) syncSet(i, kStart, 6);
      // A longer limit than in the other steps: 12000 ms allow the counter to reach 120 instead of
      // 50.
      beginWait(12000, 7, "Timeout during phase synchronization.");
      break;
    case 7:
      beginTimestampPreparation(8);
      break;
    case 8:
      beginArming(9);
      break;
    case 9:
      module_.setMessage("Synchronizing timestamps...");
      loadTimestamps();
      beginWait(5000, 11, "Timeout during timestamp synchronization.");
      break;
    case 10:
      // All waits share this case; beginWait has stored where to go on and what to say on a
      // time-out. Step 13 has no case, so it ends in the default branch.
      waitForReady(13);
      break;
    case 11:
      beginFinalization(12);
      break;
    case 12:
      return synchronized();
    default:
      return MultiDeviceSyncModule::kError;
  }
  return endOfStep(13);
}

bool MultiDeviceSyncStrategyVRX::monitor() {
  if (!checkTimestamps(module_, 0.5)) return false;
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (read(i, "/$device$/system/extclk") != 1) {
      module_.setMessage("Lost external clock with " + module_.entries()[i].name + ".");
      return false;
    }
  }
  return true;
}

void MultiDeviceSyncStrategyVRX::syncOscillatorPhase() {
  module_.setMessage("Osc sync not supported on VRX.");
}

// --- PXAWG ---

uint32_t MultiDeviceSyncStrategyPXAWG::synchronize() {
  // Steps mostly follow the VRX pattern, but steps 0, 2 and 10 pause inside the call and choose
  // the next step themselves. Step 14 is the error step and ends in the default branch.
  deviceError_ = false;
  switch (step_) {
    case 0:
      module_.setMessage("Wait until all devices are locked to external clock...");
      waitReferenceClock();
      break;
    case 1:
      waitReferenceLock();
      break;
    case 2:
      discoverLoopOrder();
      break;
    case 3:
      break;
    case 4:
      beginCalibration(5);
      break;
    case 5:
      beginMeasurement(6);
      break;
    case 6:
      setLoopTriggerDelays();
      break;
    case 7:
      step_ = 8;
      break;
    case 8:
      beginTimestampPreparation(9);
      break;
    case 9:
      beginArming(10);
      break;
    case 10:
      module_.setMessage("Synchronizing timestamps...");
      loadTimestamps();
      break;
    case 11:
      waitForReady(14);
      break;
    case 12:
      beginFinalization(13);
      break;
    case 13:
      return synchronized();
    default:
      return MultiDeviceSyncModule::kError;
  }
  return endOfStep(14);
}

void MultiDeviceSyncStrategyPXAWG::waitReferenceClock() {
  const std::size_t n = deviceCount();
  // Unlike the other waits this one loops within a single call. The source is switched only after
  // every device has shown status 0 in the same pass.
  for (int pass = 1;; ++pass) {
    bool busy = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (read(i, "/$device$/system/clocks/referenceclock/status") != 0) {
        OX_LOG(Severity::debug) << "Waiting for reference clock to finish.";
        busy = true;
        break;
      }
    }
    module_.pause(100);
    // Checked right after the pause, so a stop request made meanwhile prevents the switch of the
    // source; step_ then stays at 0.
    if (module_.stopping()) return;
    if (!busy) {
      for (std::size_t i = 0; i < n; ++i) syncSet(i, "/$device$/system/clocks/referenceclock/source", 1);
      module_.waitCounter() = 0;
      step_ = 1;
      return;
    }
    // Reached only by a busy pass, so devices that finish in the 102nd pass still succeed. At 100
    // per pause the limit is about 10200 in the unit of pause.
    if (pass >= kReferenceClockPasses) {
      module_.setMessage("Timeout while waiting for extclk to be ready.");
      step_ = 14;
      return;
    }
  }
}

void MultiDeviceSyncStrategyPXAWG::waitReferenceLock() {
  // Runs the loop below exactly once, in the call in which all devices are found locked. stop sets
  // the mode back to 0.
  if (!externalClockWait(kReferenceLockSteps, 2, 14)) return;
  for (std::size_t i = 0; i < deviceCount(); ++i) syncSet(i, "/$device$/raw/system/mds/mode", 1);
}

void MultiDeviceSyncStrategyPXAWG::clearTriggers() {
  // The second round begins only after every device has been written once.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < deviceCount(); ++i) set(i, kTrigger, 0);
  }
}

std::vector<std::size_t> MultiDeviceSyncStrategyPXAWG::sendTrigger(std::size_t sender, bool synchronous) {
  if (synchronous) {
    syncSet(sender, kTrigger, 1);
  } else {
    set(sender, kTrigger, 1);
  }
  // Leaves time for the trigger to arrive before the nodes are read. The same node sends when 1 is
  // written and shows in its lowest bit that a trigger was seen.
  module_.pause(500);
  std::vector<std::size_t> seen;
  // The sender isn't left out, which a group of one device needs, as its loop leads back to
  // itself. The indices come out in ascending order.
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if ((read(i, kTrigger) & 1) != 0) seen.push_back(i);
  }
  return seen;
}

void MultiDeviceSyncStrategyPXAWG::discoverLoopOrder() {
  const std::size_t n = deviceCount();
  const std::string severalMessage =
      std::string(kLoopMessagePrefix) + "(activity found at more than 1 device)";
  const std::string notClosedMessage = std::string(kLoopMessagePrefix) + "(loop not closed)";
  // Follows the cables from device 0, one hop per pass. If the trigger goes from 0 to 2, from 2 to
  // 1 and from 1 to 0, the order becomes 0, 2, 1 and the last trigger is sent from 1.
  std::vector<std::size_t> order{0};
  std::size_t last = 0;
  while (order.size() < n) {
    if (module_.stopping()) return;
    // Clears what the previous hop left behind; an old trigger bit would otherwise look like a
    // second receiver.
    for (std::size_t i = 0; i < n; ++i) {
      set(i, kStart, 17);
      set(i, kTrigger, 0);
    }
    for (std::size_t i = 0; i < n; ++i) set(i, kTrigger, 0);
    const std::vector<std::size_t> seen = sendTrigger(last, false);
    if (seen.empty()) {
      module_.setMessage(std::string(kLoopMessagePrefix) + "(no activity found)");
      step_ = 14;
      return;
    }
    // With two receivers the successor can't be determined, so the search ends instead of picking
    // one.
    if (seen.size() > 1) {
      module_.setMessage(severalMessage);
      step_ = 14;
      return;
    }
    // A device reached twice closes a loop that leaves others out; taken
    // into the order it would stand there twice and another device not at
    // all.
    if (std::find(order.begin(), order.end(), seen.front()) != order.end()) {
      module_.setMessage(notClosedMessage);
      step_ = 14;
      return;
    }
    order.push_back(seen.front());
    last = seen.front();
  }

  // The loop must lead from the last device found back to the first one.
  clearTriggers();
  const std::vector<std::size_t> seen = sendTrigger(last, true);
  // An index other than 0 means that the trigger ended at a device already in the order, not at
  // the start of the loop.
  if (!seen.empty() && seen.front() != 0) {
    module_.setMessage(notClosedMessage);
    step_ = 14;
  }
  // Tested second, so its message replaces the one above when both apply, as with devices 1 and 2
  // seen together.
  if (seen.size() > 1) {
    module_.setMessage(severalMessage);
    step_ = 14;
  }
  if (step_ == 14) return;

  // Must come before the entries are reordered, since order holds positions in the old list.
  // Afterwards position k is the device that got index k.
  for (std::size_t k = 0; k < n; ++k) set(order[k], "/$device$/raw/mds/index", static_cast<int64_t>(k));
  std::vector<MultiDeviceSyncModule::DeviceEntry> ordered;
  for (std::size_t k : order) ordered.push_back(module_.entries()[k]);
  // From here on the index passed to read and set follows the loop, which the delay steps depend
  // on.
  module_.entries() = std::move(ordered);
  step_ = 4;
  module_.pause(100);
}

void MultiDeviceSyncStrategyPXAWG::setLoopTriggerDelays() {
  const std::size_t n = deviceCount();
  const std::vector<int32_t> delays = readMeasuredDelays();
  // Summed in 64 bits, so that many large delays can't overflow before the final cut to 32 bits.
  int64_t total = 0;
  for (const int32_t delay : delays) total += delay;
  syncSet(0, kTrigDelay, 0);
  OX_LOG(Severity::status) << "Set delay of " << 0 << " for device " << 0;
  int64_t prefix = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // Adds the measured delays of device 0 and of all devices after i, and kHopDelay for each hop
    // left to device 0. For delays 10, 20 and 30, device 1 gets 2 * 3333 + 40 = 6706 and device 2
    // gets 3333 + 10 = 3343.
    prefix += delays[i];
    // 32-bit arithmetic, as the device register holds it.
    const auto value = static_cast<int32_t>(
        static_cast<uint32_t>(kHopDelay * static_cast<int64_t>(n - i) + (total - prefix)));
    syncSet(i, kTrigDelay, value);
    OX_LOG(Severity::status) << "Set delay of " << value << " for device " << i;
  }
  step_ = 7;
}

void MultiDeviceSyncStrategyPXAWG::loadTimestamps() {
  const std::size_t n = deviceCount();
  // All devices get the same timestamp, without the 8-tick offsets of the VRX procedure.
  const auto base = static_cast<int64_t>(timestampBase());
  for (std::size_t i = 0; i < n; ++i) {
    if (module_.families().at(i) == familyVrx) {
      syncSet(i, "/$device$/raw/mds/timestamp", base);
    } else {
      const NodePath path = module_.devicePath(i, "/$device$/RAW/SYSTEM/MDS/TIMESTAMP");
      session().syncSetInt(path, base);
      OX_LOG(Severity::debug) << path.str() << " = " << base;
    }
    if (i >= 1) syncSet(i, kStart, 8);
  }
  module_.pause(500);
  // Sent after the pause, when the other devices have had time to act on their start value.
  syncSet(0, kStart, 7);
  module_.pause(500);
  // Goes straight to finalization: the two pauses take the place of a wait for readiness.
  step_ = 12;
}

bool MultiDeviceSyncStrategyPXAWG::monitor() {
  // Checks only the clock source; unlike the VRX monitor it doesn't compare the timestamps.
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    if (read(i, "/$device$/system/clocks/referenceclock/source") != 1) {
      module_.setMessage("Lost external clock with " + module_.entries()[i].name + ".");
      return false;
    }
  }
  return true;
}

void MultiDeviceSyncStrategyPXAWG::stop() {
  for (std::size_t i = 0; i < deviceCount(); ++i) syncSet(i, "/$device$/raw/system/mds/mode", 0);
  writeStartAll(0);
}

void MultiDeviceSyncStrategyPXAWG::syncOscillatorPhase() {
  const std::size_t n = deviceCount();
  module_.setMessage("");
  bool allMonitoring = true;
  for (std::size_t i = 0; i < n; ++i) {
    // 9 is the value startMonitoring writes, so linking is refused unless every device is still in
    // that state.
    if (read(i, kStart) != 9) allMonitoring = false;
  }
  if (!allMonitoring) {
    module_.setMessage("Not all devices were ready for oscillator linking, stopped\n");
    return;
  }
  syncSet(0, kStart, 13);
  for (std::size_t i = 1; i < n; ++i) syncSet(i, kStart, 14);
  module_.pause(500);
  // Device 0 starts the pulse only after the others have been given 14 and a pause to act on it.
  syncSet(0, kStart, 15);
  module_.pause(500);
  bool allReceived = true;
  for (std::size_t i = 0; i < n; ++i) {
    // Tests the second bit of the trigger node; loop discovery uses the lowest one.
    if ((read(i, kTrigger) & 2) == 0) allReceived = false;
  }
  if (allReceived) {
    module_.setMessage("Osc phase sync done.\n");
  } else {
    module_.setMessage("Not all devices received sync. pulse, review cabling and retry!\n");
    for (std::size_t i = 0; i < n; ++i) syncSet(i, kStart, 18);
  }
  // Done after success and failure alike. Without it the check at the top would refuse the next
  // call.
  for (std::size_t i = 0; i < n; ++i) syncSet(i, kStart, 9);
  // Appended so that the result set above stays visible.
  module_.appendMessage("Monitoring...");
}

}  // namespace orvex::mds
