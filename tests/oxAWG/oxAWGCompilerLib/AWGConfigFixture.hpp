#pragma once
// Compile configurations as the compile front door fills them per device
// type: sample format, waveform memory base, allocation flag and FIFO play
// mode of the type.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

namespace orvex::awg::testing {

inline AWGCompilerConfig configFor(uint32_t deviceType) {
  AWGCompilerConfig config;
  config.deviceType = deviceType;
  switch (deviceType) {
    case eVRXLI:
    case eVRXQA:
      config.sampleFormat = 0;
      config.waveformMemoryBase = 0xD0000000u;
      break;
    case ePXAWG:
      config.sampleFormat = 1;
      config.waveformMemoryBase = 0x80000000u;
      config.waveformAllocationFlag = 1;
      config.fifoPlayMode = true;
      break;
    case eTRQQA:
      config.sampleFormat = 2;
      break;
    default:
      config.sampleFormat = 1;
      config.waveformAllocationFlag = 1;
      break;
  }
  return config;
}

}  // namespace orvex::awg::testing
