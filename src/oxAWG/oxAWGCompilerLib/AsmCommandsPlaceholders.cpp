#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"

namespace orvex::awg {
namespace {

// One bit per channel; a one-channel waveform may play on the second output.
uint32_t channelMaskOf(const WaveformPtr& waveform, bool secondChannel) {
  if (!waveform) return 0;
  const uint32_t n = waveform->signal.channels;
  uint32_t mask = ~(0xFFFFFFFFu << (n % 32));
  if (n == 1 && secondChannel) mask <<= 1;
  return mask;
}

uint32_t markerBitsOf(const WaveformPtr& waveform, bool secondChannel) {
  if (!waveform) return 0;
  const auto& markers = waveform->signal.channelMarkers;
  const std::size_t count = markers.size() % 65536;
  uint32_t bits = 0;
  for (std::size_t i = 0; i < count && i < 16; ++i) {
    const uint32_t b = markers[i];
    bits += ((b | (b >> 1)) & 3u) << (2 * i);
  }
  return secondChannel && bits < 4 ? bits << 2 : bits;
}

}  // namespace

AsmEntry AsmCommands::placeholder(uint32_t nodeType) const {
  AsmEntry e = entry(Assembler());
  e.node = Node::make(e.asmId, nodeType);
  return e;
}

AsmEntry AsmCommands::loadPlaceholder() const { return placeholder(eNODE_LOAD); }
AsmEntry AsmCommands::branchPlaceholder() const { return placeholder(eNODE_BRANCH); }
AsmEntry AsmCommands::loopPlaceholder() const { return placeholder(eNODE_LOOP); }
AsmEntry AsmCommands::syncPlaceholder() const { return placeholder(eNODE_SYNC_VESTRA); }
AsmEntry AsmCommands::dummyPlayPlaceholder() const { return placeholder(eNODE_DUMMY_PLAY); }

AsmEntry AsmCommands::setvarPlaceholder(int32_t reg) const {
  AsmEntry e = placeholder(eNODE_SETVAR);
  e.node->reg = reg;
  return e;
}

AsmEntry AsmCommands::ratePlaceholder(int32_t rateDivider) const {
  AsmEntry e = placeholder(eNODE_RATE);
  e.node->globalRate = rateDivider;
  return e;
}

AsmEntry AsmCommands::lockPlaceholder(const WaveformPtr& waveform) const {
  AsmEntry e = placeholder(eNODE_LOCK);
  e.node->waveform = waveform;
  return e;
}

AsmEntry AsmCommands::unlockPlaceholder(const WaveformPtr& waveform) const {
  AsmEntry e = placeholder(eNODE_UNLOCK);
  e.node->waveform = waveform;
  return e;
}

AsmEntry AsmCommands::wtrigPlaceholder(uint32_t value) const {
  AsmEntry e = placeholder(eNODE_WTRIG);
  e.node->wtrigValue = value;
  return e;
}

AsmEntry AsmCommands::setPrecompPlaceholder(int32_t flags) const {
  AsmEntry e = placeholder(eNODE_SET_PRECOMP);
  e.node->precompValue = flags;
  return e;
}

AsmEntry AsmCommands::plainLoadPlaceholder(const WaveformPtr& waveform, int32_t reg,
                                           uint32_t lengthOverride) const {
  AsmEntry e = placeholder(eNODE_PLAINLOAD);
  e.node->reg = reg;
  e.node->lengthOverride = lengthOverride;
  if (waveform) {
    waveform->markedForLoad = true;
    e.node->waveform = waveform;
  }
  return e;
}

PlaySettings AsmCommands::makePlaySettings(const WaveformPtr& waveform, bool secondChannel, bool noWaveform,
                                           bool flagA, bool flagB, int32_t rate, uint32_t waveField,
                                           bool highMask, uint32_t modeBits) const {
  PlaySettings s;
  s.channelMask = channelMaskOf(waveform, secondChannel);
  s.markerBits = impl_->hasMarkerBits() ? markerBitsOf(waveform, secondChannel) : 0;
  s.rate = rate;
  s.waveField = waveField;
  s.highMask = highMask;
  s.modeBits = modeBits;
  s.flagA = flagA;
  s.flagB = flagB;
  s.precompFlags = 0;
  s.noWaveform = waveform ? false : noWaveform;
  return s;
}

AsmEntry AsmCommands::playPlaceholder(const WaveformPtr& waveform, bool secondChannel, bool flagA, bool flagB,
                                      int32_t rate, uint32_t waveField, bool highMask, int32_t reg,
                                      uint32_t lengthOverride, int32_t lengthRegister,
                                      uint32_t modeBits) const {
  AsmEntry e = placeholder(eNODE_PLAY);
  Node& node = *e.node;
  node.playSettings =
      makePlaySettings(waveform, secondChannel, !waveform, flagA, flagB, rate, waveField, highMask, modeBits);
  node.reg = reg;
  node.lengthOverride = lengthOverride;
  node.lengthRegister = lengthRegister;
  if (waveform) {
    waveform->markedForLoad = true;
    node.waveform = waveform;
    if (waveform->index < 0) waveform->playConfig = playWord(node.playSettings);
  }
  return e;
}

AsmEntry AsmCommands::tablePlaceholder(int32_t tableIndex, const WaveformPtr& waveform, bool secondChannel,
                                       bool flagA, int32_t rate, uint32_t waveField, bool highMask,
                                       int32_t reg, uint32_t lengthOverride) const {
  AsmEntry e = placeholder(eNODE_TABLE);
  Node& node = *e.node;
  node.tableIndex = tableIndex;
  node.playSettings =
      makePlaySettings(waveform, secondChannel, false, flagA, false, rate, waveField, highMask, 0);
  node.reg = reg;
  node.lengthOverride = lengthOverride;
  if (waveform) {
    waveform->markedForLoad = true;
    node.waveform = waveform;
  }
  return e;
}

}  // namespace orvex::awg
