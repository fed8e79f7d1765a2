#include "oxInterface/oxCore/seqc/awg_device_descriptor.hpp"

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"

namespace orvex {
namespace {

struct PathTriple {
  const char* elfData;
  const char* elfProgress;
  const char* enable;
};

constexpr PathTriple kAwgCorePaths{"/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
                                   "/$device$/awgs/$index$/enable"};
constexpr PathTriple kQaGeneratorPaths{"/$device$/qachannels/$index$/generator/elf/data",
                                       "/$device$/qachannels/$index$/generator/elf/progress",
                                       "/$device$/qachannels/$index$/generator/enable"};
constexpr PathTriple kSgChannelPaths{"/$device$/sgchannels/$index$/awg/elf/data",
                                     "/$device$/sgchannels/$index$/awg/elf/progress",
                                     "/$device$/sgchannels/$index$/awg/enable"};

constexpr uint32_t k256MiB = 0x10000000;
constexpr uint32_t k2GiB = 0x80000000;
constexpr const char* kFpgaRevision = "/$device$/system/fpgarevision";

AwgDeviceDescriptor describe(uint32_t awgDeviceType, const PathTriple& paths, uint32_t maxElfSize,
                             uint32_t baseAddress, uint32_t sampleFormat, bool singleSlot,
                             const char* revisionPath) {
  return AwgDeviceDescriptor{awgDeviceType, paths.elfData, paths.elfProgress, paths.enable, maxElfSize,
                             baseAddress,   sampleFormat,  singleSlot,        revisionPath};
}

const char* sequencerWord(uint32_t sequencerType) {
  switch (sequencerType) {
    case sequencerTypeAuto:
      return "auto";
    case sequencerTypeQa:
      return "QA";
    case sequencerTypeSg:
      return "SG";
    default:
      return "unknown";
  }
}

}  // namespace

uint32_t awgDeviceTypeOf(DeviceTypeCode typeCode, uint32_t sequencerType) {
  switch (typeCode) {
    case deviceTypeVrx:
    case deviceTypeVrxLi:
    case deviceTypeVrxAwg:
    case deviceTypeVrxIa:
      return awg::eVRXLI;
    case deviceTypePxawg4:
    case deviceTypePxawg8:
      return awg::ePXAWG;
    case deviceTypeVrxQa:
      return awg::eVRXQA;
    case deviceTypeTrqQa2:
    case deviceTypeTrqQa4:
      return awg::eTRQQA;
    case deviceTypeTrqSg4:
    case deviceTypeTrqSg8:
      return awg::eTRQSG;
    case deviceTypeTrqQc:
      if (sequencerType == sequencerTypeQa) return awg::eTRQQA;
      if (sequencerType == sequencerTypeSg) return awg::eTRQQC_SG;
      return 0;
    default:
      return 0;
  }
}

std::pair<DeviceTypeCode, uint32_t> queryAwgDeviceType(const std::string& serial, ClientSession& session,
                                                       uint32_t sequencerType) {
  const DeviceTypeCode code = queryDeviceType(session, serial).typeCode();
  return {code, awgDeviceTypeOf(code, sequencerType)};
}

std::string unsupportedTypeMessage(DeviceTypeCode typeCode, uint32_t sequencerType) {
  return "Unsupported device or sequencer type (" + deviceTypeCodeToName(typeCode) +
         ", sequencer: " + sequencerWord(sequencerType) + ").";
}

AwgDeviceDescriptor vestraDescriptor(LazyDeviceType& /*type*/) {
  return describe(awg::eVRXLI, kAwgCorePaths, k256MiB, 0xD0000000, 0, false, kFpgaRevision);
}

AwgDeviceDescriptor belmarDescriptor(LazyDeviceType& type) {
  const uint32_t maxElfSize = type.get().hasOption(optionMe) ? k2GiB : k256MiB;
  return describe(awg::ePXAWG, kAwgCorePaths, maxElfSize, 0x80000000, 1, true,
                  "/$device$/system/slaverevision");
}

AwgDeviceDescriptor tamrikDescriptor(LazyDeviceType& /*type*/) {
  return describe(awg::eVRXQA, kAwgCorePaths, k256MiB, 0xD0000000, 0, false, kFpgaRevision);
}

AwgDeviceDescriptor olvaneQaDescriptor(LazyDeviceType& /*type*/) {
  return describe(awg::eTRQQA, kQaGeneratorPaths, k2GiB, 0, 2, false, kFpgaRevision);
}

AwgDeviceDescriptor olvaneSgDescriptor(LazyDeviceType& /*type*/) {
  return describe(awg::eTRQSG, kSgChannelPaths, k2GiB, 0, 1, true, kFpgaRevision);
}

AwgDeviceDescriptor olvaneQcSgDescriptor(LazyDeviceType& /*type*/) {
  return describe(awg::eTRQQC_SG, kSgChannelPaths, k2GiB, 0, 1, true, kFpgaRevision);
}

void applyDescriptor(const AwgDeviceDescriptor& descriptor, awg::AWGCompilerConfig& config) {
  config.deviceType = descriptor.awgDeviceType;
  config.sampleFormat = descriptor.sampleFormat;
  config.waveformMemoryBase = descriptor.baseAddress;
  config.waveformAllocationFlag = descriptor.singleSlot ? 1 : 0;
}

}  // namespace orvex
