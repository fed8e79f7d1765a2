#pragma once
// The four family procedures. KT2 loads one start time and pulses a reset;
// NP lets the first device drive a pulse and loads a common future
// timestamp; VRX and PXAWG walk a trigger-line calibration step by step,
// each step issuing its commands and then waiting, one module step at a
// time, for every device to report ready.

#include "modules/multi-device-sync/mds_strategies.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;

namespace mds {

class MultiDeviceSyncStrategyKT2 : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyKT2(MultiDeviceSyncModule* module) : module_(*module) {}
  uint32_t synchronize() override;
  bool monitor() override;
  void stop() override {}
  void syncOscillatorPhase() override;

 private:
  MultiDeviceSyncModule& module_;
};

class MultiDeviceSyncStrategyNP : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyNP(MultiDeviceSyncModule* module) : module_(*module) {}
  uint32_t synchronize() override;
  bool monitor() override;
  void stop() override;
  void syncOscillatorPhase() override;

 private:
  MultiDeviceSyncModule& module_;
  uint32_t step_ = 0;
};

class MultiDeviceSyncStrategyVRX : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyVRX(MultiDeviceSyncModule* module)
      : MultiDeviceSyncStrategyVRX(module, 10) {}
  uint32_t synchronize() override;
  bool monitor() override;
  void stop() override { writeStartAll(0); }
  void prepare() override;
  void syncOscillatorPhase() override;

 protected:
  MultiDeviceSyncStrategyVRX(MultiDeviceSyncModule* module, uint32_t waitStep)
      : module_(*module), waitStep_(waitStep) {}

  // The steps shared with the PXAWG procedure.
  void writeStartAll(int64_t value);
  bool allDevicesHaveState(int64_t mask, bool includeFirst);
  void waitForReady(uint32_t errorStep);
  void beginWait(uint32_t timeoutMs, uint32_t nextStep, std::string timeoutMessage);
  bool isLockedToExternalClock(std::size_t index);
  // One call per step for at most `limit` steps: `nextStep` once every
  // device is locked, else the time-out message and `errorStep`.
  bool externalClockWait(uint64_t limit, uint32_t nextStep, uint32_t errorStep);
  void setRingTriggerDelays();
  void armTimestampSync();
  void startMonitoring() { writeStartAll(9); }
  // The steps both procedures take, each with its message, its commands and
  // the wait that follows.
  void beginCalibration(uint32_t nextStep);
  void beginMeasurement(uint32_t nextStep);
  void beginTimestampPreparation(uint32_t nextStep);
  void beginArming(uint32_t nextStep);
  void beginFinalization(uint32_t nextStep);
  uint32_t synchronized();
  // The result of a step: the error state when a device reported an error.
  uint32_t endOfStep(uint32_t errorStep);
  // Every device's "raw/mds/measure" into its record, each shown.
  std::vector<int32_t> readMeasuredDelays();
  // The largest device clock plus 2^37 ticks.
  uint64_t timestampBase();

  std::size_t deviceCount() const;
  ClientSession& session() const;
  int64_t read(std::size_t index, const char* pathTemplate) const;
  void set(std::size_t index, const char* pathTemplate, int64_t value) const;
  void syncSet(std::size_t index, const char* pathTemplate, int64_t value) const;

  MultiDeviceSyncModule& module_;
  uint32_t step_ = 0;
  std::string timeoutMessage_;
  uint32_t waitTimeoutMs_ = 0;
  uint32_t waitNextStep_ = 0;
  const uint32_t waitStep_;
  // A device reported its error bit during this call of synchronize.
  bool deviceError_ = false;

 private:
  void readDelays();
  void loadTimestamps();
};

class MultiDeviceSyncStrategyPXAWG : public MultiDeviceSyncStrategyVRX {
 public:
  explicit MultiDeviceSyncStrategyPXAWG(MultiDeviceSyncModule* module)
      : MultiDeviceSyncStrategyVRX(module, 11) {}
  uint32_t synchronize() override;
  bool monitor() override;
  void stop() override;
  void prepare() override {}
  void syncOscillatorPhase() override;

 private:
  void waitReferenceClock();
  void waitReferenceLock();
  void discoverLoopOrder();
  void setLoopTriggerDelays();
  void loadTimestamps();
  // Sends a trigger from `sender` and returns the devices that saw it.
  std::vector<std::size_t> sendTrigger(std::size_t sender, bool synchronous);
  void clearTriggers();
};

}  // namespace mds
}  // namespace orvex
