// The play built-ins: playWave and its relatives, which hand a waveform (or
// per core a set of waveforms) to the prefetch planner through a placeholder,
// and playZero and playHold, which occupy the outputs without a waveform.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/PlayPlaceholders.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveChannelMap.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvex::awg {

namespace {

// Fourteen channel bits. Used for silence and holds, and in playWaveCommon as the mask when the
// compiled core has no waves.
constexpr uint32_t kAllChannels = 0x3fff;
constexpr uint32_t kAllDevices = 0x3f;
constexpr uint32_t kHoldDevices = ePXAWG | eTRQSG | eTRQQC_SG;
// On these devices playZero must stay below the cache size; playHold is not bound by it.
constexpr uint32_t kCacheBoundDevices = eVRXLI | eVRXQA;

// The case numbers have to match the values of PlayWaveMode, since playWaveCommon casts its mode
// to reach them. Plain play, like any unlisted number, gives playWave.
const char* playWaveName(uint32_t mode) {
  switch (mode) {
    case 0:
      return "prefetch";
    case 3:
      return "playWaveNow";
    case 4:
      return "playWaveDigTrigger";
    default:
      return "playWave";
  }
}

}  // namespace

// Turns a play length in samples into wait cycles. Each rate step doubles the time, and a negative
// rate, which stands for none given, counts as 0. For length 32 and rate 1, eight samples per
// cycle give (39 << 1) / 8 = 9, less 3 is 6; otherwise the result is (35 << 1) >> 2 = 17.
uint32_t silentPlayCycles(uint32_t length, int32_t rate, bool eightSamplesPerCycle) {
  const uint32_t shift = rate > 0 ? static_cast<uint32_t>(rate) : 0;
  if (eightSamplesPerCycle) {
    const uint64_t cycles = ((uint64_t{length} + 7) << (shift % 64)) / 8;
    // Raising the count to at least 3 first keeps the unsigned subtraction from wrapping for very
    // short plays, which give 0.
    return static_cast<uint32_t>(std::max<uint64_t>(cycles, 3) - 3);
  }
  return ((length + 3) << (shift % 32)) >> 2;
}

// Adds a placeholder to both views of the result, the node chain and the instruction list. The
// entry must carry a node. It is moved into the list last, because its node is still needed for
// the links above.
void attachPlaceholder(EvalResults& results, AsmEntry entry, std::vector<WaveformPtr> coreWaveforms) {
  entry.node->coreWaveforms = std::move(coreWaveforms);
  if (results.node) {
    results.node->next = entry.node;
  } else {
    results.node = entry.node;
  }
  results.asmList.push_back(std::move(entry));
}

void CustomFunctions::bindPlayBuiltins() {
  struct WavePlay {
    const char* name;
    PlayWaveMode mode;
    uint32_t devices;
  };
  const WavePlay wavePlays[] = {
      {"prefetch", PlayWaveMode::prefetch, ePXAWG},
      {"playWave", PlayWaveMode::play, eVRXLI | ePXAWG | eVRXQA | eTRQSG | eTRQQC_SG},
      {"playWaveNow", PlayWaveMode::playNow, eVRXLI | eVRXQA},
      {"playWaveDigTrigger", PlayWaveMode::playDigTrigger, ePXAWG}};
  for (const WavePlay& play : wavePlays) {
    // The table entry is captured by copy because the array is gone once this method returns. The
    // object itself is captured by pointer and must outlive the bindings.
    bind(play.name, [this, play](const Arguments& args, const std::shared_ptr<Resources>&) {
      checkDeviceSupport(play.name, play.devices);
      // The digital trigger play is refused when two or more cores are grouped.
      if (play.mode == PlayWaveMode::playDigTrigger && config_.groupSize >= 2) {
        OX_THROW(CustomFunctionsException(formatMessageS(56, play.name)));
      }
      return playWaveCommon(args, play.mode);
    });
  }
  bind("playZero", [this](const Arguments& args, const std::shared_ptr<Resources>&) {
    checkDeviceSupport("playZero", kAllDevices);
    return playSilence(args, false);
  });
  bind("playHold", [this](const Arguments& args, const std::shared_ptr<Resources>&) {
    checkDeviceSupport("playHold", kHoldDevices);
    return playSilence(args, true);
  });
}

// Sorts the arguments into waves per core and a rate, builds one waveform for each core that has
// waves, all with the same target length, and then emits what the compiled core needs: a load, a
// play, or a silent play with a wait. The other cores' waveforms travel along in the placeholder
// for planning.
EvalResultsPtr CustomFunctions::playWaveCommon(const Arguments& args, PlayWaveMode mode) {
  const std::string name = playWaveName(static_cast<uint32_t>(mode));
  if (args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 1, 0)));
  }
  // A copy, because the trigger index is removed from the front before the waves are assigned.
  Arguments waveArgs = args;
  uint32_t trigger = 0;
  std::size_t skipped = 0;
  if (mode == PlayWaveMode::playDigTrigger) {
    const EvalResultValue& first = args.front();
    if (first.varType != eCONST && first.varType != eCVAR) {
      OX_THROW(CustomFunctionsException(formatMessageS(59, name)));
    }
    const int32_t index = first.value.toInt();
    if (index != 1 && index != 2) {
      OX_THROW(CustomFunctionsException(formatMessageCC(209, name.c_str(), "1 or 2")));
    }
    trigger = static_cast<uint32_t>(index);
    waveArgs.erase(waveArgs.begin());
    skipped = 1;
  }

  WaveChannelMap map(config_, wavetable_, warningCallback_, name, kWaveOutputs);
  int32_t rate = -1;
  try {
    // The split is the position where the waves end and the trailing rate argument may begin.
    const std::size_t split = map.assignWaves(waveArgs);
    rate = trailingRateArgument(waveArgs.begin(), waveArgs.end(),
                                waveArgs.begin() + static_cast<std::ptrdiff_t>(split), name, kWaveOutputs);
  } catch (CustomFunctionsValueException& e) {
    // The index names an argument of the call as the program wrote it,
    // trigger index included.
    e.argumentIndex += skipped;
    throw;
  }

  EvalResultsPtr results = makeEvalResults(eVOID);
  // Such a call yields an empty result, with neither a node nor an instruction.
  if (map.hasFlaggedArgument) {
    return results;
  }
  const uint32_t length = map.maxWaveformLength();

  const uint64_t cores = config_.groupSize;
  const uint64_t compiled = config_.groupIndex;
  // One slot per core; a core without waves keeps a null pointer, which later steps read as
  // nothing to play.
  std::vector<WaveformPtr> coreWaveforms(cores);
  uint32_t channelMask = kAllChannels;
  bool firstSlotEmpty = false;
  for (uint64_t core = 0; core < cores; ++core) {
    if (map.groups[core].empty()) {
      continue;
    }
    // The mask and the empty first slot describe the play instruction of this program, so they are
    // taken from the compiled core alone.
    if (core == compiled) {
      channelMask = map.channelMask(core);
      firstSlotEmpty = map.firstSlotEmpty(core);
    }
    coreWaveforms[core] = makePlayWaveform(map.groupValues(core), config_.maxPlayChannels, false, name,
                                           length, core != compiled);
  }
  const WaveformPtr waveform = compiled < cores ? coreWaveforms[compiled] : nullptr;
  if (mode == PlayWaveMode::playDigTrigger) {
    checkDigTriggerMinLength(waveform);
  }
  checkWaveformSize(waveform, deviceConstants_.minWaveformLength);

  // The configuration's byte in front of the FIFO flag says whether the
  // device loads waveforms only when told to.
  const bool explicitPrefetch = config_.waveformAllocationFlag != 0;
  if (mode == PlayWaveMode::prefetch) {
    // Tested before the device's prefetch flag, so a core without a waveform accepts the call
    // quietly even where prefetch would be refused.
    if (!waveform) {
      return results;
    }
    if (!explicitPrefetch) {
      OX_THROW(CustomFunctionsException(catalogueText(161)));
    }
    attachPlaceholder(*results, asmCommands_->plainLoadPlaceholder(waveform, 0, length),
                      std::move(coreWaveforms));
    return results;
  }
  // On a device with explicit prefetch a core without a waveform still gets a play placeholder,
  // with a null waveform, in place of the silent play below.
  if (waveform || explicitPrefetch) {
    attachPlaceholder(*results,
                      asmCommands_->playPlaceholder(waveform, firstSlotEmpty, mode == PlayWaveMode::playNow,
                                                    false, rate, channelMask, false, 0, length, -1, trigger),
                      std::move(coreWaveforms));
    return results;
  }
  // This core plays nothing while the others play: a silent play of the
  // common length, then a wait for as long as it lasts.
  waveformGenerator_->makeZeros(length);
  attachPlaceholder(*results, asmCommands_->dummyPlayPlaceholder(), std::move(coreWaveforms));
  // ePXAWG is counted at eight samples per cycle, the other devices at four. The wait is appended
  // after the dummy play.
  const EvalResultsPtr wait = storePlayLength(silentPlayCycles(length, rate, config_.deviceType == ePXAWG));
  results->appendAsm(std::move(*wait));
  return results;
}

// Merges the waves of one core into a single waveform, padded to the common length where needed.
// For the compiled core it goes through the generator; for another core it is kept in
// ownWavetable_.
WaveformPtr CustomFunctions::makePlayWaveform(const Arguments& values, uint16_t channelLimit, bool aux,
                                              const std::string& functionName, uint32_t commonLength,
                                              bool otherCore) {
  WaveformPtr result;
  try {
    std::vector<Value> arguments;
    uint32_t longest = 0;
    for (const EvalResultValue& value : values) {
      const std::string waveName = value.value.toString();
      if (waveName.empty()) {
        continue;
      }
      longest = std::max(longest, wavetable_->getWaveformLength(waveName));
      arguments.push_back(value.value);
    }
    if (arguments.empty()) {
      OX_THROW(CustomFunctionsValueException(formatMessageS(233, functionName), 0));
    }
    const std::size_t names = arguments.size();
    // The last argument is the target length, or 0 when no padding is needed. Waves of 96 and 100
    // samples get 128 for a common length of 128 and 0 for one of 100. It is also part of the key
    // under which the waveform is found again.
    arguments.emplace_back(longest < commonLength ? commonLength : 0U);

    WaveformGenerator& generator = *waveformGenerator_;
    const char* cacheName = aux ? "playWaveI" : "playWave";
    WaveformGenerator::Function function;
    // A single wave that already has the full length is used as it stands: function stays empty
    // and neither branch below runs.
    if (names == 1) {
      result = wavetable_->getWaveform(arguments.front().toString());
      if (longest < commonLength) {
        function = [&generator](const std::vector<Value>& a) { return generator.grow(a); };
      }
    } else if (aux && !otherCore) {
      function = *generator.tableFunction("interleave");
    } else {
      function = [&generator](const std::vector<Value>& a) { return generator.interleaveChannels(a); };
    }
    if (function && !otherCore) {
      result = generator.generate(cacheName, arguments, function);
    } else if (function) {
      // Other cores' waveforms are compiled by their own compiles; here
      // they only serve the planning and must not enter this program.
      result = ownWavetable_->findGeneratedWaveform(cacheName, arguments);
      // The samples are computed only when no waveform with this name and these arguments exists
      // yet.
      if (!result) {
        result = ownWavetable_->addGeneratedWaveform(cacheName, function(arguments), arguments);
      }
    }
  } catch (const WavetableException& e) {
    OX_THROW(CustomFunctionsValueException(e.what(), 0));
  } catch (const WaveformGeneratorValueException& e) {
    // Keeps the argument index that the generator reported; the other two handlers have none to
    // pass on and report 0.
    OX_THROW(CustomFunctionsValueException(e.what(), e.argument()));
  } catch (const WaveformGeneratorException& e) {
    OX_THROW(CustomFunctionsValueException(e.what(), 0));
  }
  if (result->signal.channels > channelLimit) {
    OX_THROW(CustomFunctionsValueException(
        formatMessageSHH(154, functionName, channelLimit, result->signal.channels), 0));
  }
  return result;
}

// Body of playZero and playHold: a play placeholder without a waveform, whose length is either a
// constant or read from a register at run time. The hold flag tells the two apart.
EvalResultsPtr CustomFunctions::playSilence(const Arguments& args, bool hold) {
  const std::string name = hold ? "playHold" : "playZero";
  if (args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(58, name, 1, 0)));
  }
  if (args.size() >= 3) {
    OX_THROW(CustomFunctionsException(formatMessageSIZ(66, name, 2, args.size())));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  const EvalResultValue& lengthArgument = args.front();
  if (lengthArgument.tag == eTAG_ARG) {
    return results;
  }
  uint32_t length = 0;
  int32_t lengthRegister = 0;
  // The length then stays 0 and only the register counts, so the minimum, alignment and size
  // checks for constants do not apply.
  if (lengthArgument.varType == eVAR) {
    if (!hold && config_.deviceType == eVRXLI) {
      OX_THROW(CustomFunctionsException(formatMessageS(100, name)));
    }
    lengthRegister = lengthArgument.reg;
  } else {
    uint32_t requested = lengthArgument.value.toUint();
    const uint32_t minimum = deviceConstants_.minWaveformLength;
    // Too short a length is raised to the minimum with a warning and does not stop the compile.
    if (requested < minimum) {
      warningCallback_(formatMessageUU(241, requested, minimum));
      requested = minimum;
    }
    // Alignment is done in 64 bits so that rounding up past the 32-bit range is noticed. With a
    // granularity of 16 the largest aligned length is 4294967280, and the message names 4294967281
    // as the bound.
    const uint64_t aligned = alignPlayLength(requested);
    if (aligned > std::numeric_limits<uint32_t>::max()) {
      // One above the largest length that still aligns within 32 bits.
      const uint32_t granularity = deviceConstants_.waveformGranularity;
      const uint32_t bound = std::numeric_limits<uint32_t>::max() / granularity * granularity + 1;
      OX_THROW(CustomFunctionsException(formatMessageSIU(75, name, 1, bound)));
    }
    length = static_cast<uint32_t>(aligned);
  }
  if (!hold && (config_.deviceType & kCacheBoundDevices) != 0 && length >= deviceConstants_.cacheSize) {
    OX_THROW(CustomFunctionsException(formatMessageSIU(75, name, 1, deviceConstants_.cacheSize)));
  }
  // Without a second argument the rate is -1, the same mark for no rate that playWaveCommon starts
  // from.
  const int32_t rate = args.size() >= 2 ? rateFromArgument(args[1], name, kWaveOutputs) : -1;
  attachPlaceholder(*results,
                    asmCommands_->playPlaceholder(nullptr, false, false, hold, rate, kAllChannels, false, 0,
                                                  length, lengthRegister, 0),
                    {});
  return results;
}

}  // namespace orvex::awg
