#pragma once
// The synchronisation procedures of the instrument families, behind one
// interface that the multi-device synchronisation module drives one step at
// a time. Each holds a non-owning pointer to its module, which owns it, and
// works on the module's device entries, families, records and counters.

#include "device/common/device_family.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvex {

class MultiDeviceSyncModule;

namespace mds {

// Every wait of the module and its procedures sleeps through this, so that
// a test can run the procedures on a faster clock; the time limits are
// counted in steps, not read from a clock. An empty function restores the
// real sleep.
void setSleepFunction(std::function<void(int64_t ms)> sleep);
void sleepMs(int64_t ms);

class MultiDeviceSyncStrategyBase {
 public:
  MultiDeviceSyncStrategyBase() = default;
  virtual ~MultiDeviceSyncStrategyBase() = default;
  MultiDeviceSyncStrategyBase(const MultiDeviceSyncStrategyBase&) = delete;
  MultiDeviceSyncStrategyBase& operator=(const MultiDeviceSyncStrategyBase&) = delete;

  // One step: the next module state (1 running, 3 synchronised, 2 failed).
  virtual uint32_t synchronize() = 0;
  // True while the synchronisation holds.
  virtual bool monitor() = 0;
  virtual void stop() = 0;
  virtual void prepare() {}
  virtual void syncOscillatorPhase() = 0;
};

// The family's procedure; null for a family without one.
std::shared_ptr<MultiDeviceSyncStrategyBase> makeStrategy(DeviceFamily family, MultiDeviceSyncModule* module);

// True when the clocks of neighbouring devices agree within `tolerance`
// seconds; otherwise the module's message says why.
bool checkTimestamps(MultiDeviceSyncModule& module, double tolerance);
// The warning about old hardware revisions of an NP group, appended to the
// module's message.
void checkBoardRevisions(MultiDeviceSyncModule& module);

}  // namespace mds
}  // namespace orvex
