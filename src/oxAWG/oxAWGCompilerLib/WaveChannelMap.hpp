#pragma once
// The waveform list of a play call, assigned to output channels and to the
// channel groups (AWG cores) that are compiled together, and the optional
// sample-rate argument behind it.
//
// A program writes the list unnumbered, each waveform on the next free
// channels (w1, w2), or numbered, each waveform behind the channels that
// play it (1, w1, 2, w2) or (1, 2, w). One map lives for one built-in call.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResultValue.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class Wavetable;

// Output kinds: the wave outputs and the auxiliary outputs.
inline constexpr uint32_t kWaveOutputs = 0;
inline constexpr uint32_t kAuxOutputs = 1;

// One waveform slot of one group: the argument as given and the channels
// (1-based, within the group) that play it.
struct ChannelWave {
  EvalResultValue wave;
  std::vector<uint32_t> channels;
};

class WaveChannelMap {
 public:
  using Arguments = std::vector<EvalResultValue>;
  using Iterator = Arguments::const_iterator;
  using WarningSink = std::function<void(const std::string&)>;

  WaveChannelMap(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable,
                 WarningSink warningSink, std::string functionName, uint32_t outputKind);

  // Reads the waveform part of the call and returns the position one past
  // its last wave or string argument (the end when there is none); what
  // follows is the built-in's own.
  std::size_t assignWaves(const Arguments& args);

  // False, and nothing changes, for a channel index beyond the channels.
  bool assignChannel(uint32_t index, const EvalResultValue& argument);
  // The number of channels used.
  uint32_t assignUnnumbered(Iterator first, Iterator last);
  // The number of slots appended.
  uint32_t assignNumbered(Iterator first, Iterator last);
  // The named waveform with its samples loaded; `argumentIndex` is the
  // position reported when it fails.
  WaveformPtr loadWaveform(const std::string& name, std::size_t argumentIndex);

  // What the play built-ins derive from the groups.
  // The longest named waveform (samples), 0 when none is named.
  uint32_t maxWaveformLength() const;
  // The slot arguments of a group, without the fillers.
  std::vector<EvalResultValue> groupValues(std::size_t group) const;
  // The routing word: a cleared bit 7 j + (k - 1) says that slot j drives
  // output k. 0x3fff for a group without slots.
  uint32_t channelMask(std::size_t group) const;
  // Several slots, the first of them named by an empty text: a one-channel
  // waveform then plays on the second output.
  bool firstSlotEmpty(std::size_t group) const;

  std::shared_ptr<Wavetable> wavetable;
  WarningSink warningSink;
  std::string functionName;
  uint16_t channelsPerGroup;
  uint16_t channelCount;
  std::vector<std::vector<ChannelWave>> groups;
  // Some argument carries the ignore mark: the built-in emits nothing.
  bool hasFlaggedArgument = false;
};

// The sample-rate exponent that one argument gives; on the auxiliary
// outputs it counts two steps less. No range check: callers bound it.
int32_t rateFromArgument(const EvalResultValue& argument, const std::string& functionName,
                         uint32_t outputKind);

// The exponent of the optional last argument at `position` (-1, or 5 on the
// auxiliary outputs, when there is none); more than one argument there is
// refused.
int32_t trailingRateArgument(WaveChannelMap::Iterator begin, WaveChannelMap::Iterator end,
                             WaveChannelMap::Iterator position, const std::string& functionName,
                             uint32_t outputKind);

}  // namespace orvex::awg
