// Plays of a section of a waveform, plays on the auxiliary outputs and the
// explicit wave index. The DIO and KSync plays live beside them in
// CustomFunctionsDioPlay.cpp and are bound here too.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/PlayPlaceholders.hpp"
#include "oxAWG/oxAWGCompilerLib/PlaySettings.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveChannelMap.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <utility>

namespace orvex::awg {

namespace {

constexpr uint32_t kAllChannels = 0x3fff;
// The auxiliary outputs always route through the same bits.
constexpr uint32_t kAuxChannels = 0x3fc3;
constexpr uint32_t kVrxDevices = eVRXLI | eVRXQA;
constexpr uint32_t kIndexDevices = eVRXLI | ePXAWG | eVRXQA | eTRQSG | eTRQQC_SG;
constexpr uint32_t kAuxMode = 2;
constexpr uint32_t kNowMode = 3;
// The auxiliary outputs count their rate two steps below the user's, so a
// silent core waits four times the cycles that rate gives.
constexpr uint32_t kAuxCycleFactor = 4;

const char* indexedPlayName(uint32_t mode) {
  switch (mode) {
    case kAuxMode:
      return "playAuxWaveIndexed";
    case kNowMode:
      return "playWaveIndexedNow";
    default:
      return "playWaveIndexed";
  }
}

bool isNumber(const EvalResultValue& value) {
  return value.varType == eVAR || value.varType == eCONST || value.varType == eCVAR;
}

bool isConstant(const EvalResultValue& value) { return value.varType == eCONST || value.varType == eCVAR; }

const std::vector<ChannelWave>* compiledGroup(const WaveChannelMap& map, uint64_t core) {
  if (core >= map.groups.size() || map.groups[core].empty()) {
    return nullptr;
  }
  return &map.groups[core];
}

}  // namespace

void CustomFunctions::bindIndexedPlayBuiltins() {
  for (uint32_t mode : {1U, kAuxMode, kNowMode}) {
    const char* name = indexedPlayName(mode);
    bind(name, [this, name, mode](const Arguments& args, const std::shared_ptr<Resources>&) {
      checkDeviceSupport(name, kVrxDevices);
      return playWaveIndexedCommon(args, mode);
    });
  }
  bind("prefetchIndexed", [this](const Arguments&, const std::shared_ptr<Resources>&) -> EvalResultsPtr {
    checkDeviceSupport("prefetchIndexed", 0);
    return makeEvalResults(eVOID);
  });
  bindMember("assignWaveIndex", &CustomFunctions::assignWaveIndex);
  bindMember("playAuxWave", &CustomFunctions::playAuxWave);
  bindMember("playDIOWave", &CustomFunctions::playDIOWave);
  bindMember("setWaveDIO", &CustomFunctions::setWaveDIO);
  bindMember("playWaveDIO", &CustomFunctions::playWaveDIO);
  bindMember("playWaveKSync", &CustomFunctions::playWaveKSync);
}

EvalResultsPtr CustomFunctions::playWaveIndexedCommon(const Arguments& args, uint32_t mode) {
  const bool aux = mode == kAuxMode;
  const uint32_t outputs = aux ? kAuxOutputs : kWaveOutputs;
  const std::string name = indexedPlayName(mode);
  const std::size_t count = args.size();
  if (count < 3) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 3, count)));
  }
  WaveChannelMap map(config_, wavetable_, warningCallback_, name, outputs);
  const std::size_t split = map.assignWaves(args);
  if (count - split < 2) {
    OX_THROW(CustomFunctionsException(formatMessageS(148, name)));
  }
  const EvalResultValue offset = args[split];
  const EvalResultValue length = args[split + 1];
  if (!isNumber(offset) || !isNumber(length)) {
    OX_THROW(CustomFunctionsException(formatMessageS(148, name)));
  }
  const auto at = [&args](std::size_t position) {
    return args.begin() + static_cast<std::ptrdiff_t>(position);
  };
  const int32_t rate = trailingRateArgument(args.begin(), args.end(), at(split + 2), name, outputs);
  if (aux && rate <= 4) {
    OX_THROW(CustomFunctionsException(formatMessageS(156, name)));
  }
  if (!isConstant(length)) {
    OX_THROW(CustomFunctionsException(formatMessageS(150, name)));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t requested = length.value.toInt();
  if (requested == 0) {
    warningCallback_(formatMessageS(152, name));
    return results;
  }
  if (map.hasFlaggedArgument) {
    return results;
  }
  const uint32_t played = static_cast<uint32_t>(requested);
  const std::size_t lengthIndex = count - 1;

  WaveformPtr waveform;
  uint32_t channelMask = kAllChannels;
  bool firstSlotEmpty = false;
  int32_t offsetRegister = 0;
  if (const std::vector<ChannelWave>* group = compiledGroup(map, config_.groupIndex)) {
    if (aux) {
      waveform = auxCoreWaveform(*group, name, firstSlotEmpty);
      channelMask = kAuxChannels;
    } else {
      channelMask = map.channelMask(config_.groupIndex);
      firstSlotEmpty = map.firstSlotEmpty(config_.groupIndex);
      waveform = makePlayWaveform(map.groupValues(config_.groupIndex), config_.maxPlayChannels, false, name,
                                  0, false);
    }
    const uint32_t available = static_cast<uint32_t>(waveform->signal.length);
    if (played > available) {
      OX_THROW(CustomFunctionsValueException(formatMessageS(149, name), lengthIndex));
    }
    wavetable_->loadWaveformData(waveform);
    if (offset.varType == eVAR) {
      offsetRegister = offset.reg;
    } else {
      const uint32_t first = static_cast<uint32_t>(offset.value.toInt());
      if (first > available) {
        OX_THROW(CustomFunctionsValueException(formatMessageS(147, name), count - 2));
      }
      if (uint64_t{first} + played > available) {
        OX_THROW(CustomFunctionsValueException(formatMessageS(149, name), lengthIndex));
      }
      offsetRegister = newRegister();
      results->appendEntries(asmCommands_->addi(offsetRegister, 0, Value(first)));
      attachPlaceholder(*results, asmCommands_->setvarPlaceholder(offsetRegister), {});
    }
  } else if (requested < 0) {
    // Without a waveform to bound it, a negative length would ask for a
    // silent play of more than four billion samples.
    OX_THROW(CustomFunctionsValueException(formatMessageS(149, name), lengthIndex));
  }
  checkWaveformSize(waveform, deviceConstants_.minWaveformLength);

  const bool explicitPrefetch = config_.waveformAllocationFlag != 0;
  if (waveform || explicitPrefetch) {
    attachPlaceholder(*results,
                      asmCommands_->playPlaceholder(waveform, firstSlotEmpty, mode == kNowMode, false, rate,
                                                    channelMask, aux, offsetRegister, played, -1, 0),
                      {});
    return results;
  }
  // A section play lasts three cycles longer than a whole-waveform play.
  const uint32_t cycles = (silentPlayCycles(played, rate, false) + 3) * (aux ? kAuxCycleFactor : 1);
  appendSilentCore(*results, played, cycles);
  return results;
}

WaveformPtr CustomFunctions::auxCoreWaveform(const std::vector<ChannelWave>& slots, const std::string& name,
                                             bool& firstSlotEmpty) {
  // Every slot names a waveform here, the filler behind a multi-channel
  // waveform included: such a waveform is refused by its filler's name.
  for (const ChannelWave& slot : slots) {
    wavetable_->checkWaveform(slot.wave.value.toString());
  }
  Arguments channels(config_.maxAuxPlayChannels, EvalResultValue{eNOTYPE, eTAG_NONE, Value(0), -1});
  for (const ChannelWave& slot : slots) {
    for (uint32_t channel : slot.channels) {
      if (channel >= 1 && channel <= channels.size()) {
        channels[channel - 1] = slot.wave;
      }
    }
  }
  if (slots.size() != channels.size()) {
    const uint32_t length = wavetable_->getWaveformLength(slots.front().wave.value.toString());
    const WaveformPtr zeros = waveformGenerator_->call("zeros", {Value(length)});
    for (EvalResultValue& channel : channels) {
      if (channel.varType == eNOTYPE) {
        channel = {eWAVE, eTAG_NONE, Value(zeros->name), -1};
      }
    }
  }
  firstSlotEmpty = channels.size() >= 2 && channels.front().value.toString().empty();
  return makePlayWaveform(channels, config_.maxAuxPlayChannels, true, name, 0, false);
}

void CustomFunctions::appendSilentCore(EvalResults& results, uint32_t length, uint32_t cycles) {
  waveformGenerator_->makeZeros(length);
  attachPlaceholder(results, asmCommands_->dummyPlayPlaceholder(), {});
  results.appendAsm(std::move(*storePlayLength(cycles)));
}

EvalResultsPtr CustomFunctions::assignWaveIndex(const Arguments& args, const std::shared_ptr<Resources>&) {
  const std::string name = "assignWaveIndex";
  checkDeviceSupport(name, kIndexDevices);
  const std::size_t count = args.size();
  if (count < 2) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 2, count)));
  }
  WaveChannelMap map(config_, wavetable_, warningCallback_, name, kWaveOutputs);
  const std::size_t split = map.assignWaves(args);
  // The waveforms may run to the end of the list: then no index was given.
  if (split >= count || !isConstant(args[split])) {
    OX_THROW(CustomFunctionsException(formatMessageS(145, name)));
  }
  const int32_t index = args[split].value.toInt();
  if (split + 1 < count) {
    OX_THROW(CustomFunctionsException(formatMessageS(146, name)));
  }
  // -1 stands for "no index"; anything below would reach the image as an
  // index of its own.
  if (index < -1) {
    OX_THROW(CustomFunctionsValueException(formatMessageUC(107, static_cast<uint32_t>(split), name.c_str()),
                                           split));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (map.hasFlaggedArgument) {
    return results;
  }
  const uint32_t commonLength = map.maxWaveformLength();
  WaveformPtr waveform;
  const uint64_t core = config_.groupIndex;
  if (compiledGroup(map, core) && !map.groupValues(core).empty()) {
    const uint32_t channelMask = map.channelMask(core);
    waveform =
        makePlayWaveform(map.groupValues(core), config_.maxPlayChannels, false, name, commonLength, false);
    waveform->markedForLoad = true;
    const PlaySettings settings = asmCommands_->makePlaySettings(waveform, map.firstSlotEmpty(core), true,
                                                                 false, false, -1, channelMask, false, 0);
    waveform->playConfig = playWord(settings);
    wavetable_->assignWaveIndex(waveform, index);
    waveform->minLength = deviceConstants_.minIndexedPlayLength;
  }
  checkWaveformSize(waveform, deviceConstants_.minIndexedPlayLength);
  AsmEntry entry = asmCommands_->loadPlaceholder();
  entry.node->waveform = waveform;
  attachPlaceholder(*results, std::move(entry), {});
  return results;
}

EvalResultsPtr CustomFunctions::playAuxWave(const Arguments& args, const std::shared_ptr<Resources>&) {
  const std::string name = "playAuxWave";
  checkDeviceSupport(name, kVrxDevices);
  if (args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 1, 0)));
  }
  WaveChannelMap map(config_, wavetable_, warningCallback_, name, kAuxOutputs);
  const std::size_t split = map.assignWaves(args);
  const int32_t rate = trailingRateArgument(
      args.begin(), args.end(), args.begin() + static_cast<std::ptrdiff_t>(split), name, kAuxOutputs);
  if (rate <= 4) {
    OX_THROW(CustomFunctionsException(formatMessageS(156, name)));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (map.hasFlaggedArgument) {
    return results;
  }
  const uint32_t length = map.maxWaveformLength();
  WaveformPtr waveform;
  uint32_t channelMask = kAllChannels;
  if (const std::vector<ChannelWave>* group = compiledGroup(map, config_.groupIndex)) {
    bool unused = false;
    waveform = auxCoreWaveform(*group, name, unused);
    channelMask = kAuxChannels;
  }
  checkWaveformSize(waveform, deviceConstants_.minWaveformLength);
  if (waveform || config_.waveformAllocationFlag != 0) {
    attachPlaceholder(
        *results,
        asmCommands_->playPlaceholder(waveform, false, false, false, rate, channelMask, true, 0, 0, -1, 0),
        {});
    return results;
  }
  appendSilentCore(*results, length, silentPlayCycles(length, rate, false) * kAuxCycleFactor);
  return results;
}

}  // namespace orvex::awg
