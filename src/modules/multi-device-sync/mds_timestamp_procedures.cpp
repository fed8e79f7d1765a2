// The timestamp check shared by the monitors, and the KT2 and NP
// procedures, which need no trigger-line calibration.

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/multi-device-sync/mds_procedures.hpp"
#include "modules/multi-device-sync/multi_device_sync_module.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/process/fork_locks.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex::mds {

namespace {

// The mutex is made on the first call and the reference kept in a function-local static, so it
// exists whatever the order in which static objects are initialised.
std::mutex& sleepMutex() {
  static std::mutex& mutex = process::makeForkSafeMutex(process::ForkLockOrder::mdsTimeStamps);
  return mutex;
}
// Registered at load, before any thread of the library runs.
[[maybe_unused]] const std::mutex& sleepMutexAtLoad = sleepMutex();

// Never destroyed: the library's threads may still synchronise as the
// process exits.
std::function<void(int64_t)>& sleepFunction() {
  // Starts out empty, which sleepMs takes as the real sleep. The caller must hold sleepMutex while
  // it uses the returned reference.
  static auto* sleep = new std::function<void(int64_t)>;
  return *sleep;
}

// Converts device ticks to seconds: with a timebase of 1e-6, 2500000 ticks give 2.5. An exception
// from the read passes through to the caller.
double clockSeconds(MultiDeviceSyncModule& module, std::size_t index) {
  return module.timebase() *
         static_cast<double>(module.session().getInt(module.devicePath(index, "/$device$/status/time")));
}

// A whole decimal integer, or nothing.
bool parseInt(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so the end pointer must be checked
  // too: "4b" yields 4 but is refused. Empty text and numbers too large for an int fail through
  // ec. A refused text may still have changed value.
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

void setSleepFunction(std::function<void(int64_t ms)> sleep) {
  std::lock_guard<std::mutex> lock(sleepMutex());
  sleepFunction() = std::move(sleep);
}

void sleepMs(int64_t ms) {
  // The function is copied under the lock and called after its release. A long sleep therefore
  // doesn't block other threads, and a replacement set meanwhile can't destroy the function being
  // run.
  std::function<void(int64_t)> sleep;
  {
    std::lock_guard<std::mutex> lock(sleepMutex());
    sleep = sleepFunction();
  }
  if (sleep) return sleep(ms);
  // Zero and negative times return at once here, whereas an installed function receives them as
  // they are.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The procedures keep a reference made from module, so it must not be null for a supported family
// and must outlive the returned object.
std::shared_ptr<MultiDeviceSyncStrategyBase> makeStrategy(DeviceFamily family,
                                                          MultiDeviceSyncModule* module) {
  switch (family) {
    case familyKt2:
      return std::make_shared<MultiDeviceSyncStrategyKT2>(module);
    case familyVrx:
      return std::make_shared<MultiDeviceSyncStrategyVRX>(module);
    case familyNp:
      return std::make_shared<MultiDeviceSyncStrategyNP>(module);
    case familyPxawg:
      return std::make_shared<MultiDeviceSyncStrategyPXAWG>(module);
    default:
      return nullptr;
  }
}

bool checkTimestamps(MultiDeviceSyncModule& module, double tolerance) {
  try {
    // Only neighbours are compared, so offsets can add up along the list: with a tolerance of 0.5,
    // clocks at 0.0, 0.4 and 0.8 pass. Writing the condition as i + 1 < size keeps an empty list
    // from wrapping below zero; no device or a single one passes.
    for (std::size_t i = 0; i + 1 < module.entries().size(); ++i) {
      const double a = clockSeconds(module, i);
      const double b = clockSeconds(module, i + 1);
      const double difference = std::fabs(a - b);
      // The clocks are read one after the other, so the difference includes the time between the
      // two reads. A difference equal to the tolerance still passes.
      if (difference > tolerance) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", difference);
        module.setMessage(std::string("Timestamp mismatch detected (") + text + "). ");
        return false;
      }
    }
  } catch (const std::exception&) {
    // A failed read counts as a failed check, so the monitors get false and a message instead of
    // an exception.
    module.setMessage("Unable to get timestamp from all devices.");
    return false;
  }
  return true;
}

void checkBoardRevisions(MultiDeviceSyncModule& module) {
  const std::size_t n = module.entries().size();
  std::vector<std::string> revisions;
  for (std::size_t i = 0; i < n; ++i) {
    revisions.push_back(
        module.session().getString(module.devicePath(i, "/$device$/system/boardrevisions/0")));
  }
  // Warns only about a mixed group. Revisions "1.3" and "1.5" give "1 out of 2", while two devices
  // at "1.3" give no warning although both count as old.
  std::size_t old = 0;
  bool allEqual = true;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> parts;
    boost::split(parts, revisions[i], boost::is_any_of("."), boost::token_compress_on);
    int major = -1;
    int minor = -1;
    // Both numbers are reset together, as a refused text can leave one of them half parsed. A
    // revision that can't be read thus becomes -1 and counts as old.
    if (parts.size() < 2 || !parseInt(parts[0], major) || !parseInt(parts[1], minor)) major = minor = -1;
    // Compared as numbers, so 1.10 is newer than 1.4, which a text comparison would get wrong.
    if (major < 1 || (major == 1 && minor < 4)) ++old;
    if (i > 0 && revisions[i] != revisions[i - 1]) allEqual = false;
  }
  if (old > 0 && !allEqual) {
    module.appendMessage("\nWarning: found " + std::to_string(old) + " out of " + std::to_string(n) +
                         " devices with hardware revision < 1.4. Degraded precision is expected.");
  }
}

// --- KT2 ---

uint32_t MultiDeviceSyncStrategyKT2::synchronize() {
  // The whole procedure runs in a single call and returns the monitoring state without checking
  // the result; the first call of monitor does that.
  ClientSession& s = module_.session();
  const std::size_t n = module_.entries().size();
  const auto path = [&](std::size_t i, const char* t) { return module_.devicePath(i, t); };
  s.setInt(path(0, "/$device$/system/extclk"), 0);
  s.setInt(path(0, "/$device$/system/syncenable"), 0);
  s.sync();
  double start = 0.0;
  // The start is taken from the most advanced clock, so that it lies ahead of all of them: clocks
  // at 12.0, 12.5 and 11.8 give 13.5. Taken from device 0 alone it could already have passed on
  // another device.
  for (std::size_t i = 0; i < n; ++i) start = std::max(start, clockSeconds(module_, i));
  start += 1.0;
  for (std::size_t i = 1; i < n; ++i) {
    s.setInt(path(i, "/$device$/system/extclk"), 1);
    s.setInt(path(i, "/$device$/system/syncenable"), 1);
    s.setDouble(path(i, "/$device$/system/synctime"), start);
  }
  s.sync();
  // Device 0 gets the start time and the reset last, once the others have been enabled and given
  // the same time. The sync between writing 1 and 0 keeps the two edges of the pulse apart.
  s.setDouble(path(0, "/$device$/system/synctime"), start);
  s.setInt(path(0, "/$device$/system/syncreset"), 1);
  s.sync();
  s.setInt(path(0, "/$device$/system/syncreset"), 0);
  s.sync();
  module_.setMessage("Sync Done. Monitoring...");
  module_.monitorCounter() = 100;
  return MultiDeviceSyncModule::kMonitoring;
}

bool MultiDeviceSyncStrategyKT2::monitor() { return checkTimestamps(module_, 0.1); }

void MultiDeviceSyncStrategyKT2::syncOscillatorPhase() {
  module_.setMessage("Osc sync not supported on KT2.");
}

// --- NP ---

uint32_t MultiDeviceSyncStrategyNP::synchronize() {
  ClientSession& s = module_.session();
  const std::size_t n = module_.entries().size();
  const auto path = [&](std::size_t i, const char* t) { return module_.devicePath(i, t); };
  // One step per call. Steps 1 and 2 leave step_ unchanged until their condition is met, so the
  // module repeats them by calling again. Nothing in this class sets step_ back to 0, so a new run
  // starts from a new object.
  switch (step_) {
    case 0:
      // Disabled on every device before source and drive change, and enabled again only in the
      // last loop of this step.
      for (std::size_t i = 0; i < n; ++i) {
        s.setInt(path(i, "/$device$/raw/mds/enable"), 0);
        s.setInt(path(i, "/$device$/raw/mds/source"), 1);
      }
      for (std::size_t i = 1; i < n; ++i) s.setInt(path(i, "/$device$/system/extclk"), 1);
      s.setInt(path(0, "/$device$/raw/mds/drive"), 1);
      for (std::size_t i = 0; i < n; ++i) {
        s.setInt(path(i, "/$device$/raw/mds/enable"), 1);
        s.setInt(path(i, "/$device$/raw/mds/epsilonlow"), 15);
        s.setInt(path(i, "/$device$/raw/mds/epsilonhigh"), 15);
      }
      module_.setMessage("Waiting for sync pulse on all devices.");
      step_ = 1;
      break;
    case 1: {
      bool allValid = true;
      for (std::size_t i = 0; i < n; ++i) {
        if (s.getInt(path(i, "/$device$/raw/mds/syncvalid")) != 1) allValid = false;
      }
      if (!allValid) break;
      int64_t largest = 0;
      for (std::size_t i = 0; i < n; ++i)
        largest = std::max(largest, s.getInt(path(i, "/$device$/raw/mds/timestamp")));
      // Kept in the module because the next step, a later call, computes the target from it.
      module_.pulseTimestamp() = largest;
      s.subscribe(path(0, "/$device$/raw/mds/timestamp"));
      module_.setMessage("Waiting for pulse to start sync.");
      step_ = 2;
      break;
    }
    case 2: {
      CoreNodeTree received;
      s.pollAndAppend(20, received, 0, 0.02);
      // No value has arrived yet, so the subscription stays and the next call polls again. Only
      // the arrival matters; the content isn't used.
      if (received.empty()) break;
      // Ends before the target is written, since that write goes to the very node subscribed to.
      s.unsubscribe(path(0, "/$device$/raw/mds/timestamp"));
      // Two seconds expressed in ticks: with a timebase of 1e-6 and a stored timestamp of 5000000,
      // the target is 7000000. All devices receive it before the first dspreset is written.
      const int64_t target = module_.pulseTimestamp() + static_cast<int64_t>(2.0 / module_.timebase());
      for (std::size_t i = 0; i < n; ++i) s.setInt(path(i, "/$device$/raw/mds/timestamp"), target);
      for (std::size_t i = 0; i < n; ++i) s.setInt(path(i, "/$device$/raw/mds/dspreset"), 1);
      module_.setMessage("Waiting for synchronization to complete.");
      module_.waitCounter() = 0;
      step_ = 3;
      break;
    }
    default:
      // Lets 51 calls pass and finishes in the 52nd; the real time depends on how often the module
      // calls.
      if (module_.waitCounter() < 51) {
        ++module_.waitCounter();
        break;
      }
      module_.setMessage("Sync Done. Monitoring...");
      module_.monitorCounter() = 100;
      // Must follow setMessage, which would otherwise replace the appended warning.
      checkBoardRevisions(module_);
      return MultiDeviceSyncModule::kMonitoring;
  }
  return MultiDeviceSyncModule::kSynchronizing;
}

bool MultiDeviceSyncStrategyNP::monitor() {
  // Compares the clocks first, so a mismatch is reported in preference to a device that is no
  // longer armed.
  if (!checkTimestamps(module_, 0.5)) return false;
  try {
    for (std::size_t i = 0; i < module_.entries().size(); ++i) {
      if (module_.session().getInt(module_.devicePath(i, "/$device$/raw/mds/armed")) != 1) {
        module_.setMessage("Device " + module_.entries()[i].name + " not able to synchronize.");
        return false;
      }
    }
  } catch (const std::exception&) {
    module_.setMessage("Unable to get armed state from all devices.");
    return false;
  }
  return true;
}

void MultiDeviceSyncStrategyNP::stop() {
  ClientSession& s = module_.session();
  // Clears drive on every device, though only device 0 had it set. The extclk setting from step 0
  // is left as it is.
  for (std::size_t i = 0; i < module_.entries().size(); ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/enable"), 0);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/source"), 0);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/drive"), 0);
  }
}

void MultiDeviceSyncStrategyNP::syncOscillatorPhase() {
  ClientSession& s = module_.session();
  for (std::size_t i = 0; i < module_.entries().size(); ++i) {
    // The value is 2^32 - 1, a mask with all 32 bits set, and is written before the reset that
    // follows it.
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/oscresetmask"), 4294967295LL);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/oscreset"), 1);
  }
  module_.pause(1000);
}

}  // namespace orvex::mds
