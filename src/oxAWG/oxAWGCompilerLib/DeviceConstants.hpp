#pragma once
// The six kinds of AWG core the sequencer compiler serves and the constants
// every compile stage reads for them.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"

#include <cstdint>
#include <string>

namespace orvex::awg {

enum DeviceTypeBit : uint32_t {
  eVRXLI = 1,
  ePXAWG = 2,
  eVRXQA = 4,
  eTRQQA = 8,
  eTRQSG = 16,
  eTRQQC_SG = 32,
};

// Names shared by the predefined constants and the static scope's lookup.
inline constexpr const char* kDeviceSampleRate = "DEVICE_SAMPLE_RATE";
inline constexpr const char* kAwgMonitorTrigger = "AWG_MONITOR_TRIGGER";
inline constexpr const char* kAwgIntegrationTrigger = "AWG_INTEGRATION_TRIGGER";
inline constexpr const char* kAwgIntegrationArm = "AWG_INTEGRATION_ARM";

struct DeviceConstants {
  uint32_t deviceType = 0;
  uint8_t fifoRequired = 0;
  uint32_t bitstreamVersion = 0;
  uint32_t cacheSize = 0;
  uint32_t cacheBlockSize = 0;
  uint32_t allocationBlockSize = 0;
  // Preload and FIFO prefetch units.
  uint32_t auxConstantA = 0;
  // FIFO preload units.
  uint32_t auxConstantB = 0;
  // FIFO stream units.
  uint32_t auxConstantC = 0;
  uint32_t waveformAddressAlignment = 0;
  // Register count.
  uint64_t auxConstantD = 0;
  // User registers.
  uint64_t auxConstantE = 0;
  // Picoseconds.
  int32_t sequencerClockPeriod = 0;
  uint32_t waitCycles = 0;
  uint32_t minWaveformLength = 0;
  uint32_t waveformGranularity = 0;
  uint32_t minDigTriggerLength = 0;
  uint32_t minIndexedPlayLength = 0;
  // Bits per sample.
  uint32_t auxConstantF = 0;
  uint32_t counterParam = 0;
  uint64_t maxProgramWords = 0;
  uint64_t maxWaveforms = 0;
  uint32_t userRegisterAddress = 0;
  // Samples per second.
  double defaultSampleRate = 0.0;
  // Width of the index field that KSync, DIO and table-entry words carry.
  uint32_t tableIndexBits = 0;
  uint32_t oscPhaseResetParam = 0;
  uint8_t waveformsMapped = 0;
  uint32_t oscillatorCount = 0;
  // Ignore silent plays.
  uint8_t auxFlag = 0;
};

// Throws OXAWGCompilerException for anything but one of the six bits.
DeviceConstants getDeviceConstants(uint32_t deviceType);

// Empty for anything but one of the six bits.
std::string deviceTypeName(uint32_t deviceType);

// "4x2", "2x4" or "1x8" for a PXAWG grouped by 1, 2 or 4; empty otherwise.
std::string channelGroupingName(const AWGCompilerConfig& config);

}  // namespace orvex::awg
