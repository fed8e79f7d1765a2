// A play through a streaming buffer of two halves: a loop that plays one
// half while the other is fetched, toggling the cache register between
// them, until the waveform's whole halves are through; then the shorter
// rest, if any.

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

namespace orvex::awg {

void Prefetch::emitStreamingPart(AsmList& block, bool useWvfi, const std::string& label, int32_t reg,
                                 uint32_t bytes, uint32_t toggleMask) const {
  block.push_back(builders_->label(label));
  append(block, emitWavePlay(reg, bytes, useWvfi));
  if (!singleSlot()) append(block, builders_->xnori(reg, reg, static_cast<int32_t>(toggleMask)));
}

void Prefetch::emitStreamingPlay(AsmList& block, const Node& play, const Node& load) const {
  const AsmCommands& b = *builders_;
  const Cache::Pointer& pointer = *load.cachePointer;
  const uint32_t channels = play.waveform ? play.waveform->signal.channels : 0u;
  const uint32_t address = play.waveform ? play.waveform->address : 0u;
  uint32_t total = play.lengthOverride * channels * 2;
  if (play.lengthOverride == 0) total = play.waveform ? footprint(*play.waveform) : 0u;
  const uint32_t half = pointer.size >> 1;
  const bool useWvfi = play.playSettings.flagA;
  const bool variable = play.reg >= 1;

  // The whole halves and the rest, the rest never negative: the loop plays
  // exactly the play's own bytes even where the play is shorter than the
  // buffer was sized for. For a buffer sized for the play these are the
  // halves the buffer streams and the piece after them.
  const uint32_t whole = half == 0 ? 0 : total / half * half;
  const uint32_t rest = total - whole;

  int32_t cache = 0;
  if (whole == 0 && !variable) {
    // Shorter than one half: the half that the load fetched holds it all.
    cache = newRegister();
    append(block, b.addi(cache, singleSlot() ? load.offsetRegister : play.addressRegister, 0));
    append(block, emitWavePlay(cache, rest, useWvfi));
    return;
  }

  const int32_t end = newRegister();
  append(block, b.addi(end, 0, static_cast<int32_t>(whole + address)));
  if (variable) block.push_back(b.addr(end, emitShiftedLength(block, play.reg, channels)));
  if (!singleSlot()) {
    cache = newRegister();
    append(block, b.addi(cache, play.addressRegister, 0));
  }
  const int32_t source = newRegister();
  append(block, b.addi(source, load.offsetRegister, 0));
  const std::string playLabel = Resources::newLabel("play");
  const std::string lastLabel = Resources::newLabel("last");
  const std::string doneLabel = Resources::newLabel("done");
  const int32_t from = singleSlot() ? source : cache;

  emitStreamingPart(block, useWvfi, playLabel, from, half, pointer.toggleMask);
  append(block, b.addi(source, source, static_cast<int32_t>(half)));
  // t > 0 once the source has reached the end of the whole halves.
  const int32_t t = newRegister();
  append(block, b.addi(t, source, 1));
  block.push_back(b.subr(t, end));
  if (rest == 0) block.push_back(b.brgz(t, doneLabel, false));
  if (!singleSlot()) {
    block.push_back(b.prf(source, cache, half));
    block.push_back(b.wprf());
  }
  if (rest > 0) block.push_back(b.brgz(t, lastLabel, false));
  block.push_back(b.brz(0, playLabel, false));
  if (rest > 0) emitStreamingPart(block, useWvfi, lastLabel, from, rest, pointer.toggleMask);
  block.push_back(b.label(doneLabel));
}

}  // namespace orvex::awg
