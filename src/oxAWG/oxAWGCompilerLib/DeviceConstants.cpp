#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex::awg {
namespace {

DeviceConstants vrxColumn() {
  DeviceConstants c;
  c.fifoRequired = 0;
  c.bitstreamVersion = 38322;
  c.cacheSize = 131072;
  c.cacheBlockSize = 32;
  c.allocationBlockSize = 4096;
  c.auxConstantA = 4;
  c.auxConstantB = 2;
  c.auxConstantC = 16;
  c.waveformAddressAlignment = 64;
  c.auxConstantD = 16;
  c.auxConstantE = 1024;
  c.sequencerClockPeriod = 4444;
  c.waitCycles = 6;
  c.minWaveformLength = 16;
  c.waveformGranularity = 8;
  c.minDigTriggerLength = 0;
  c.minIndexedPlayLength = 16;
  c.auxConstantF = 16;
  c.counterParam = 0;
  c.maxProgramWords = 1024;
  c.maxWaveforms = 16000;
  c.userRegisterAddress = 0;
  c.defaultSampleRate = 1.8e9;
  c.tableIndexBits = 0;
  c.oscPhaseResetParam = 0;
  c.waveformsMapped = 0;
  c.oscillatorCount = 0;
  c.auxFlag = 0;
  return c;
}

// The columns of the newer generations differ from the first in the same
// fields; they start from the shared values of those fields.
DeviceConstants newerColumn() {
  DeviceConstants c = vrxColumn();
  c.cacheSize = 1048576;
  c.cacheBlockSize = 64;
  c.sequencerClockPeriod = 3333;
  c.minWaveformLength = 32;
  c.waveformGranularity = 16;
  c.minDigTriggerLength = 128;
  c.minIndexedPlayLength = 32;
  c.counterParam = 2;
  c.maxProgramWords = 16384;
  c.userRegisterAddress = 1165;
  c.defaultSampleRate = 2.0e9;
  c.tableIndexBits = 10;
  c.waveformsMapped = 1;
  return c;
}

}  // namespace

DeviceConstants getDeviceConstants(uint32_t deviceType) {
  DeviceConstants c;
  switch (deviceType) {
    case eVRXLI:
    case eVRXQA:
      c = vrxColumn();
      break;
    case ePXAWG:
      c = newerColumn();
      c.fifoRequired = 1;
      c.bitstreamVersion = 68841;
      c.defaultSampleRate = 2.4e9;
      c.oscPhaseResetParam = 5;
      c.auxFlag = 1;
      break;
    case eTRQQA:
      c = newerColumn();
      c.bitstreamVersion = 68491;
      c.oscillatorCount = 1;
      break;
    case eTRQSG:
    case eTRQQC_SG:
      c = newerColumn();
      c.bitstreamVersion = 69072;
      c.cacheSize = 393216;
      c.auxConstantA = 104;
      c.minIndexedPlayLength = 16;
      c.maxProgramWords = 32768;
      c.tableIndexBits = 12;
      c.oscPhaseResetParam = 3;
      c.oscillatorCount = 8;
      c.auxFlag = 1;
      break;
    default:
      OX_THROW(OXAWGCompilerException("Instantiated compiler for unsupported device type"));
  }
  c.deviceType = deviceType;
  return c;
}

std::string deviceTypeName(uint32_t deviceType) {
  switch (deviceType) {
    case eVRXLI:
      return "VRXLI";
    case ePXAWG:
      return "PXAWG";
    case eVRXQA:
      return "VRXQA";
    case eTRQQA:
      return "TRQQA";
    case eTRQSG:
      return "TRQSG";
    case eTRQQC_SG:
      return "TRQQC (SG)";
    default:
      return {};
  }
}

std::string channelGroupingName(const AWGCompilerConfig& config) {
  if (config.deviceType != ePXAWG) return {};
  switch (config.groupSize) {
    case 1:
      return "4x2";
    case 2:
      return "2x4";
    case 4:
      return "1x8";
    default:
      return {};
  }
}

}  // namespace orvex::awg
