// Plays on the DIO: waveforms played on the DIO outputs, waveforms given to
// a DIO code, and plays of the waveform that DIO or KSync data selects.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/PlayPlaceholders.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveChannelMap.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <utility>

namespace orvex::awg {

namespace {

constexpr uint32_t kAllChannels = 0x3fff;
constexpr uint32_t kMaskBits = 14;
constexpr uint32_t kMaskBitsPerSlot = 7;
// The DIO output of a group is the top bit of its seven.
constexpr uint32_t kDioBit = 6;
constexpr uint32_t kVrxDevices = eVRXLI | eVRXQA;
constexpr uint32_t kDioTableDevices = ePXAWG;
constexpr uint32_t kDataPlayDevices = ePXAWG | eTRQSG | eTRQQC_SG;
constexpr uint32_t kDioTrigger = 1;
constexpr uint32_t kKSyncTrigger = 2;
// Data selects of the wave-fetch instruction, below the device's shift.
constexpr uint32_t kDioData = 1;

uint32_t clearMaskBit(uint32_t mask, uint64_t bit) { return bit < kMaskBits ? mask & ~(1u << bit) : mask; }

}  // namespace

EvalResultsPtr CustomFunctions::playDIOWave(const Arguments& args, const std::shared_ptr<Resources>&) {
  const std::string name = "playDIOWave";
  setExternalTriggerSource(kDioTrigger);
  checkDeviceSupport(name, kVrxDevices);
  if (args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 1, 0)));
  }
  WaveChannelMap map(config_, wavetable_, warningCallback_, name, kWaveOutputs);
  const std::size_t split = map.assignWaves(args);
  const int32_t rate = trailingRateArgument(
      args.begin(), args.end(), args.begin() + static_cast<std::ptrdiff_t>(split), name, kWaveOutputs);
  if (rate <= 1) {
    OX_THROW(CustomFunctionsException(catalogueText(157)));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (map.hasFlaggedArgument) {
    return results;
  }
  const uint32_t length = map.maxWaveformLength();
  const uint64_t core = config_.groupIndex;
  WaveformPtr waveform;
  uint32_t channelMask = kAllChannels;
  bool firstSlotEmpty = false;
  if (core < map.groups.size() && !map.groups[core].empty()) {
    // The routing bit follows the channel number, not the slot.
    for (const ChannelWave& slot : map.groups[core]) {
      for (uint32_t channel : slot.channels) {
        channelMask = clearMaskBit(channelMask, uint64_t{kMaskBitsPerSlot} * channel + kDioBit);
      }
    }
    waveform = makePlayWaveform(map.groupValues(core), config_.maxPlayChannels, false, name, length, false);
    firstSlotEmpty = map.firstSlotEmpty(core);
  }
  checkWaveformSize(waveform, deviceConstants_.minWaveformLength);
  if (waveform || config_.waveformAllocationFlag != 0) {
    attachPlaceholder(*results,
                      asmCommands_->playPlaceholder(waveform, firstSlotEmpty, false, false, rate, channelMask,
                                                    false, 0, length, -1, 0),
                      {});
    return results;
  }
  appendSilentCore(*results, length, silentPlayCycles(length, rate, false));
  return results;
}

EvalResultsPtr CustomFunctions::setWaveDIO(const Arguments& args, const std::shared_ptr<Resources>&) {
  const std::string name = "setWaveDIO";
  setExternalTriggerSource(kDioTrigger);
  checkDeviceSupport(name, kDioTableDevices);
  if (args.size() < 2) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 2, args.size())));
  }
  if (args.front().varType == eCVAR) {
    OX_THROW(CustomFunctionsException(catalogueText(237)));
  }
  const int32_t code = args.front().value.toInt();
  const Arguments waveArgs(args.begin() + 1, args.end());
  WaveChannelMap map(config_, wavetable_, warningCallback_, name, kWaveOutputs);
  int32_t rate = -1;
  try {
    const std::size_t split = map.assignWaves(waveArgs);
    rate = trailingRateArgument(waveArgs.begin(), waveArgs.end(),
                                waveArgs.begin() + static_cast<std::ptrdiff_t>(split), name, kWaveOutputs);
  } catch (CustomFunctionsValueException& e) {
    // Count the DIO code in front so that the index names the call's own
    // argument.
    e.argumentIndex += 1;
    throw;
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (map.hasFlaggedArgument) {
    return results;
  }
  const uint32_t length = map.maxWaveformLength();
  const uint64_t core = config_.groupIndex;
  if (core >= map.groups.size() || map.groups[core].empty()) {
    return results;
  }
  // Slot i drives the outputs of its channels through bits 7 i + (ch - 1),
  // slots named by an empty text included.
  uint32_t channelMask = kAllChannels;
  const std::vector<ChannelWave>& slots = map.groups[core];
  for (std::size_t i = 0; i < slots.size(); ++i) {
    for (uint32_t channel : slots[i].channels) {
      channelMask = clearMaskBit(channelMask, uint64_t{kMaskBitsPerSlot} * i + channel - 1);
    }
  }
  const WaveformPtr waveform =
      makePlayWaveform(map.groupValues(core), config_.maxPlayChannels, false, name, length, false);
  // The device size is counted in 64 bits: a long waveform must not wrap
  // to a small booking that passes the cache check.
  if (!wavetable_->setDioWaveformSize(static_cast<uint32_t>(code), waveform->deviceSize())) {
    OX_THROW(CustomFunctionsException(catalogueText(238)));
  }
  attachPlaceholder(*results,
                    asmCommands_->tablePlaceholder(code, waveform, map.firstSlotEmpty(core), false, rate,
                                                   channelMask, false, 0, length),
                    {});
  return results;
}

EvalResultsPtr CustomFunctions::playWaveDIO(const Arguments& args, const std::shared_ptr<Resources>&) {
  const char* name = "playWaveDIO";
  setExternalTriggerSource(kDioTrigger);
  checkDeviceSupport(name, kDataPlayDevices);
  if (!args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageC(63, name)));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  results->asmList.push_back(asmCommands_->wvft(0, kDioData << deviceConstants_.tableIndexBits));
  return results;
}

EvalResultsPtr CustomFunctions::playWaveKSync(const Arguments& args,
                                              const std::shared_ptr<Resources>& resources) {
  const std::string name = "playWaveKSync";
  checkDeviceSupport(name, kDataPlayDevices);
  setExternalTriggerSource(kKSyncTrigger);
  if (args.size() != 1 && args.size() != 2) {
    OX_THROW(CustomFunctionsException(formatMessage(89, name, 1, 2, args.size())));
  }
  if (args.front().varType != eCONST) {
    OX_THROW(CustomFunctionsException(formatMessageS(59, name)));
  }
  // The program names the data by its constant; the instruction selects it
  // by a code of its own.
  struct DataType {
    const char* constant;
    uint32_t code;
  };
  static constexpr DataType kDataTypes[] = {
      {"KSYNC_DATA_RAW", 1}, {"KSYNC_DATA_CTRX_REGISTER", 9}, {"KSYNC_DATA_CTRX_DECODER", 13}};
  const int32_t requested = args.front().value.toInt();
  const DataType* selected = nullptr;
  for (const DataType& type : kDataTypes) {
    if (intConstant(resources, type.constant) == requested) {
      selected = &type;
      break;
    }
  }
  if (!selected) {
    OX_THROW(CustomFunctionsException(catalogueText(114)));
  }
  // No value: the call only plays.
  EvalResultsPtr results = storeOptionalSecondArgument(args, std::make_shared<EvalResults>());
  results->asmList.push_back(asmCommands_->wvft(0, selected->code << deviceConstants_.tableIndexBits));
  return results;
}

}  // namespace orvex::awg
