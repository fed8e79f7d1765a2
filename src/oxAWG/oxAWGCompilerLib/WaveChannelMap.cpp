/*
 * Turns the waveform arguments of a play call into slots per channel group, and derives the
 * routing mask, the longest length and the rate exponent that go with them. assignWaves comes
 * first: it finds where the waveform part ends and hands that part to assignUnnumbered or
 * assignNumbered, which look names up through loadWaveform and fill the groups. maxWaveformLength,
 * groupValues, channelMask and firstSlotEmpty only read the groups and so depend on that step. The
 * position that assignWaves returns is where trailingRateArgument can take over. Bad arguments end
 * in exceptions.
 */
#include "oxAWG/oxAWGCompilerLib/WaveChannelMap.hpp"

#include "oxAWG/oxAWGCompilerLib/CustomFunctionsException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace orvex::awg {

namespace {

// All bits set routes nothing; channelMask starts from this and clears one bit per driven output.
constexpr uint32_t kFullChannelMask = 0x3fff;
// Routing bits per slot in the channel mask.
constexpr uint32_t kMaskBitsPerSlot = 7;
// Room for two slots of seven bits, so slot 2 would already start at bit 14, outside the word.
constexpr uint32_t kMaskBits = 14;

bool isFlagged(const EvalResultValue& value) { return value.tag == eTAG_ARG; }

bool isNumber(const EvalResultValue& value) {
  return value.varType == eVAR || value.varType == eCONST || value.varType == eCVAR;
}

bool namesWaveform(const EvalResultValue& value) {
  return value.varType == eWAVE || value.varType == eSTRING;
}

// Stands on the further channels of a multi-channel waveform.
EvalResultValue filler() { return {eCONST, eTAG_NONE, Value(int32_t{-1}), -1}; }

}  // namespace

// channelCount is computed from channelsPerGroup, so that member must stay declared before it.
WaveChannelMap::WaveChannelMap(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable_,
                               WarningSink warningSink_, std::string functionName_, uint32_t outputKind)
    : wavetable(std::move(wavetable_)),
      warningSink(std::move(warningSink_)),
      functionName(std::move(functionName_)),
      channelsPerGroup(outputKind == kAuxOutputs ? config.maxAuxPlayChannels : config.maxPlayChannels),
      channelCount(static_cast<uint16_t>(channelsPerGroup * config.groupSize)),
      groups(config.groupSize) {}

std::size_t WaveChannelMap::assignWaves(const Arguments& args) {
  if (args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageS(153, functionName)));
  }
  // Covers the whole call, including the arguments behind the waveform part.
  hasFlaggedArgument = std::any_of(args.begin(), args.end(), isFlagged);
  // Searching from the back keeps trailing numbers out of the list: (w1, w2, 3) has its last name
  // at position 1, so split is 2 and the 3 is left to the caller. Without a name all arguments go
  // to the assignment, which refuses them itself.
  const auto lastName = std::find_if(args.rbegin(), args.rend(), namesWaveform);
  const std::size_t split =
      lastName == args.rend() ? args.size() : static_cast<std::size_t>(args.rend() - lastName);
  const Iterator last = args.begin() + static_cast<std::ptrdiff_t>(split);
  const uint32_t count =
      namesWaveform(args.front()) ? assignUnnumbered(args.begin(), last) : assignNumbered(args.begin(), last);
  // Only the numbered form can get here with too many: it counts slots, and channels may repeat
  // between waveforms. On two channels (1, w1, 1, w2, 1, w3) makes three slots.
  if (count > channelCount) {
    OX_THROW(CustomFunctionsValueException(formatMessageSHU(154, functionName, channelCount, count), 0));
  }
  return split;
}

bool WaveChannelMap::assignChannel(uint32_t index, const EvalResultValue& argument) {
  if (index >= channelCount) {
    return false;
  }
  // With two channels per group, index 3 becomes channel 2 of group 1. The range check above also
  // keeps a channelsPerGroup of 0 away from this division, since channelCount is then 0.
  groups[index / channelsPerGroup].push_back({argument, {index % channelsPerGroup + 1}});
  return true;
}

uint32_t WaveChannelMap::assignUnnumbered(Iterator first, Iterator last) {
  uint32_t channel = 0;
  for (Iterator it = first; it != last; ++it) {
    const auto k = static_cast<std::size_t>(it - first);
    if (isNumber(*it)) {
      OX_THROW(CustomFunctionsValueException(formatMessageS(232, functionName), k));
    }
    if (!assignChannel(channel, *it)) {
      OX_THROW(CustomFunctionsValueException(formatMessageUH(230, channel + 1, channelCount), k));
    }
    // A flagged argument takes exactly one channel and its name is not looked up.
    if (isFlagged(*it)) {
      ++channel;
      continue;
    }
    const WaveformPtr waveform = loadWaveform(it->value.toString(), k);
    const uint32_t channels = waveform->signal.channels;
    // The waveform itself stands on its first channel only. Fillers occupy the others, so that the
    // next argument starts behind them and a waveform too wide for the remaining channels is
    // refused.
    for (uint32_t j = 1; j < channels; ++j) {
      if (!assignChannel(channel + j, filler())) {
        OX_THROW(CustomFunctionsValueException(formatMessageUH(230, channel + j + 1, channelCount), k));
      }
    }
    // A waveform without channels still used the slot assigned above, so it counts as one.
    channel += std::max<uint32_t>(channels, 1);
  }
  return channel;
}

uint32_t WaveChannelMap::assignNumbered(Iterator first, Iterator last) {
  uint32_t count = 0;
  const auto size = static_cast<std::size_t>(last - first);
  Iterator it = first;
  while (it != last) {
    if (!isNumber(*it)) {
      OX_THROW(CustomFunctionsValueException(formatMessageS(232, functionName),
                                             static_cast<std::size_t>(it - first)));
    }
    // Per group, the channels within the group that this waveform plays.
    std::map<std::size_t, std::vector<uint32_t>> table;
    // Collects the channel numbers in front of one waveform. With two channels per group, (1, 2,
    // 3, w) gives group 0 the channels 1 and 2, and group 1 the channel 1.
    while (it->varType == eCONST) {
      if (!isFlagged(*it)) {
        const int32_t c = it->value.toInt();
        const auto k = static_cast<std::size_t>(it - first);
        // The cast turns negative numbers into huge ones, so one comparison refuses them together
        // with those above the range.
        if (c == 0 || static_cast<uint32_t>(c) > channelCount) {
          OX_THROW(CustomFunctionsValueException(formatMessageIH(230, c, channelCount), k));
        }
        const uint32_t index = static_cast<uint32_t>(c) - 1;
        std::vector<uint32_t>& list = table[index / channelsPerGroup];
        const uint32_t local = index % channelsPerGroup + 1;
        // The table is new for each waveform, so a channel is a duplicate only within one
        // waveform's own numbers.
        if (std::find(list.begin(), list.end(), local) != list.end()) {
          OX_THROW(CustomFunctionsValueException(formatMessageU(234, static_cast<uint32_t>(c)), k));
        }
        list.push_back(local);
      }
      if (++it == last) {
        OX_THROW(CustomFunctionsValueException(formatMessageS(233, functionName), size));
      }
    }
    const EvalResultValue& wave = *it;
    const std::string name = wave.value.toString();
    if (!isFlagged(wave) && !name.empty()) {
      const WaveformPtr waveform = loadWaveform(name, static_cast<std::size_t>(it - first));
      // The numbers already say which channels play the waveform, so it must not bring several of
      // its own.
      if (waveform->signal.channels >= 2) {
        OX_THROW(CustomFunctionsValueException(formatMessageSIH(231, name, 1, waveform->signal.channels),
                                               static_cast<std::size_t>(it - first)));
      }
    }
    // One slot per group, however many channels of that group play the waveform.
    for (auto& [group, channels] : table) {
      groups[group].push_back({wave, std::move(channels)});
      ++count;
    }
    ++it;
  }
  return count;
}

WaveformPtr WaveChannelMap::loadWaveform(const std::string& name, std::size_t argumentIndex) {
  WaveformPtr waveform = wavetable->getWaveform(name);
  if (!waveform) {
    OX_THROW(CustomFunctionsValueException(formatMessageS(221, name), argumentIndex));
  }
  // An ambiguous name only warns; the waveform found is still used.
  if (waveform->notUnique) {
    warningSink(formatMessageSS(229, name, waveform->file ? waveform->file->path : std::string()));
  }
  // Rethrown so that a loading failure carries the position of the argument.
  try {
    wavetable->loadWaveformData(waveform);
  } catch (const WavetableException& e) {
    OX_THROW(CustomFunctionsValueException(e.what(), argumentIndex));
  }
  return waveform;
}

uint32_t WaveChannelMap::maxWaveformLength() const {
  uint32_t longest = 0;
  for (const auto& group : groups) {
    for (const ChannelWave& slot : group) {
      // Ends the scan of this group only; the remaining groups still count.
      if (isFlagged(slot.wave)) {
        break;
      }
      // Fillers have this type; the waveform they belong to is measured at its own slot.
      if (slot.wave.varType == eCONST) {
        continue;
      }
      const std::string name = slot.wave.value.toString();
      if (name.empty()) {
        continue;
      }
      const WaveformPtr waveform = wavetable->getWaveform(name);
      try {
        wavetable->checkWaveformDefined(waveform, name);
      } catch (const WavetableException& e) {
        // Slots do not keep the position of their argument, so 0 is reported.
        OX_THROW(CustomFunctionsValueException(e.what(), 0));
      }
      longest = std::max(longest, static_cast<uint32_t>(waveform->signal.length));
    }
  }
  return longest;
}

// Since fillers are dropped, an index into the result can differ from the slot number that
// channelMask uses: a two-channel w1 followed by w2 gives the slots w1, filler, w2 but the values
// w1, w2.
std::vector<EvalResultValue> WaveChannelMap::groupValues(std::size_t group) const {
  std::vector<EvalResultValue> values;
  for (const ChannelWave& slot : groups.at(group)) {
    if (slot.wave.varType != eCONST) {
      values.push_back(slot.wave);
    }
  }
  return values;
}

uint32_t WaveChannelMap::channelMask(std::size_t group) const {
  uint32_t mask = kFullChannelMask;
  const auto& slots = groups.at(group);
  // Fillers keep their slot number here. In a group of two channels, (w1, w2) clears bits 0 and 8
  // and gives 0x3efe, while (1, 2, w) clears bits 0 and 1 of a single slot and gives 0x3ffc.
  for (std::size_t j = 0; j < slots.size(); ++j) {
    if (slots[j].wave.value.toString().empty()) {
      continue;
    }
    for (uint32_t k : slots[j].channels) {
      // Slots and channels past the word's 14 bits route nothing.
      const uint64_t bit = kMaskBitsPerSlot * j + (k - 1);
      if (bit < kMaskBits) {
        mask &= ~(1u << bit);
      }
    }
  }
  return mask;
}

bool WaveChannelMap::firstSlotEmpty(std::size_t group) const {
  const std::vector<EvalResultValue> values = groupValues(group);
  return values.size() >= 2 && values.front().value.toString().empty();
}

int32_t rateFromArgument(const EvalResultValue& argument, const std::string& functionName,
                         uint32_t outputKind) {
  // An eVAR is refused here, although isNumber accepts it in the waveform list.
  if (argument.varType != eCONST && argument.varType != eCVAR) {
    OX_THROW(CustomFunctionsException(formatMessageSS(155, functionName, varTypeToString(argument.varType))));
  }
  const int32_t rate = argument.value.toInt();
  return outputKind == kAuxOutputs ? rate - 2 : rate;
}

int32_t trailingRateArgument(WaveChannelMap::Iterator begin, WaveChannelMap::Iterator end,
                             WaveChannelMap::Iterator position, const std::string& functionName,
                             uint32_t outputKind) {
  if (end - position == 1) {
    return rateFromArgument(*position, functionName, outputKind);
  }
  if (position != end) {
    OX_THROW(CustomFunctionsValueException(formatMessageS(232, functionName),
                                           static_cast<std::size_t>(position - begin)));
  }
  // These defaults are final exponents: the 5 is not reduced again and equals an explicit argument
  // of 7 on the auxiliary outputs.
  return outputKind == kAuxOutputs ? 5 : -1;
}

}  // namespace orvex::awg
