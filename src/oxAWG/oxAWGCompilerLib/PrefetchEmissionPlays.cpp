// The code of a play and of a command-table entry, and the decision where
// the play settings must be sent again: only where the settings in force
// on some way into the play differ from its own.

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>
#include <vector>

namespace orvex::awg {
namespace {

constexpr uint32_t kSmallBuffer = 0x1000;
// The command table's three words of entry i: address at i, settings word
// at i + 0x400, byte count at i + 0x800.
constexpr int32_t kTableSettingsOffset = 0x400;
constexpr int32_t kTableLengthOffset = 0x800;

uint32_t channelsOf(const Node& node) { return node.waveform ? node.waveform->signal.channels : 0u; }

uint32_t footprintOf(const Node& node) { return node.waveform ? footprint(*node.waveform) : 0u; }

}  // namespace

int32_t Prefetch::wholeBufferPlay(AsmList& block, const Node& play, const Node& load, uint32_t& bytes) const {
  const uint32_t channels = channelsOf(play);
  if (play.reg <= 0) {
    bytes = footprintOf(play);
    if (singleSlot()) return play.offsetRegister;
    bytes /= std::max(play.splitCount, 1u);
    return play.addressRegister;
  }
  if (!plainMode_) {
    bytes = play.lengthOverride * channels;
    if (load.cachePointer->size < kSmallBuffer) bytes *= 2;
    return play.addressRegister;
  }
  bytes = channels * play.lengthOverride * 2;
  const int32_t x = emitShiftedLength(block, play.reg, channels);
  block.push_back(builders_->addr(x, singleSlot() ? play.offsetRegister : play.addressRegister));
  return x;
}

void Prefetch::emitPlay(AsmList& block, const NodePtr& node) {
  const Node& play = *node;
  const NodePtr load = play.loadNode.lock();
  const bool cached = load && load->cachePointer;
  const PlaySettings& settings = play.playSettings;
  if (!cached && !settings.noWaveform) return;
  emitCoreSyncBeforePlay(block);
  if (!uniformSettings_ && needsPlaySettings(node)) {
    collectedSettings_.push_back(settings);
    emitSettingsCommand(block, settings, play.globalRate);
  }
  const bool useWvfi = settings.flagA;
  if (!cached || load->cachePointer->size == 0) {
    if (!settings.noWaveform) return;
    if (isSilent(play, play.globalRate)) {
      append(block, emitShortPlay(settings.flagB, play.lengthRegister, play.lengthOverride));
    } else if (play.lengthRegister <= 0) {
      // As many bytes as a one-channel waveform of that length takes.
      Waveform silence("", Waveform::generated, constants_);
      silence.signal = Signal::makePlaceholder(play.lengthOverride, {0});
      append(block, emitWavePlay(0, footprint(silence), useWvfi));
    } else {
      append(block, emitWavePlayVariable(0, play.lengthRegister, useWvfi));
    }
    return;
  }
  const Cache::Pointer& pointer = *load->cachePointer;
  if (!singleSlot() && pointer.segmentCount >= 2) {
    emitStreamingPlay(block, play, *load);
    return;
  }
  uint32_t bytes = 0;
  const int32_t reg = wholeBufferPlay(block, play, *load, bytes);
  if (config_.deviceType == ePXAWG || bytes != constants_.cacheSize) {
    append(block, emitWavePlay(reg, bytes, useWvfi));
  } else {
    // A play of the whole cache goes in two halves.
    const uint32_t half = bytes / 2;
    append(block, emitWavePlay(reg, half, useWvfi));
    const int32_t x = newRegister();
    append(block, builders_->addi(x, reg, static_cast<int32_t>(half)));
    append(block, emitWavePlay(x, half, useWvfi));
  }
  if (play.reg >= 1 && !plainMode_ && pointer.size >= kSmallBuffer) {
    const int32_t x = newRegister();
    append(block, builders_->addi(x, load->offsetRegister, static_cast<int32_t>(bytes)));
    int32_t y = 0;
    if (!singleSlot()) {
      y = newRegister();
      append(block, builders_->addi(y, play.addressRegister, static_cast<int32_t>(bytes)));
    }
    block.push_back(builders_->prf(x, y, bytes));
    block.push_back(builders_->wprf());
    append(block, emitWavePlay(singleSlot() ? x : y, bytes, useWvfi));
  }
}

void Prefetch::emitTable(AsmList& block, const Node& table) {
  const NodePtr load = table.loadNode.lock();
  if (!load || !load->cachePointer) return;
  collectedSettings_.push_back(table.playSettings);
  const int32_t a = newRegister();
  const int32_t b = newRegister();
  emitCoreSyncBeforePlay(block);
  const AsmCommands& builders = *builders_;
  // Always through a register: the table takes the word by a store.
  append(block,
         builders.addi(b, 0, static_cast<int32_t>(settingsWord(table.playSettings, table.globalRate))));
  append(block, builders.smap(a, b, static_cast<uint32_t>(table.tableIndex + kTableSettingsOffset)));
  const Cache::Pointer& pointer = *load->cachePointer;
  if (pointer.size == 0) return;
  if (!singleSlot() && pointer.segmentCount >= 2) {
    emitStreamingPlay(block, table, *load);
    return;
  }
  uint32_t bytes = 0;
  const int32_t reg = wholeBufferPlay(block, table, *load, bytes);
  append(block, builders.smap(a, reg, static_cast<uint32_t>(table.tableIndex)));
  append(block, builders.addi(b, 0, static_cast<int32_t>(bytes)));
  append(block, builders.smap(a, b, static_cast<uint32_t>(table.tableIndex + kTableLengthOffset)));
}

bool Prefetch::needsPlaySettings(const NodePtr& node) const {
  const Node& p = *node;
  if (isSilent(p, p.globalRate)) return false;
  const auto matches = [&p](const Node& x) { return sameSettings(x.settingsAfter, p.settingsAfter); };

  // Up through the loops between the play and the play before it: a loop
  // that may run no times leaves that earlier play's settings in force.
  NodePtr y = node;
  bool passed = false;
  for (NodePtr x = p.parent.lock(); x; x = x->parent.lock()) {
    if (x->type == eNODE_LOOP) {
      if (!matches(*x)) return true;
      if (x->loopBody != y) {
        passed = true;
        if (x->runsAtLeastOnce) break;
      }
    } else if (x->type == eNODE_PLAY) {
      if (passed && !matches(*x)) return true;
      break;
    }
    y = x;
  }

  const NodePtr q = p.parent.lock();
  if (!q) return true;
  if (q->next == node) return !matches(*q);
  if (q->loopBody == node) {
    if (!matches(*q)) return true;
    const NodePtr r = q->parent.lock();
    if (r && r->next == q) return !matches(*r);
    return needsPlaySettings(q);
  }
  if (std::find(q->branches.begin(), q->branches.end(), node) != q->branches.end()) {
    // The arm starts with what was in force before the branch.
    NodePtr z = q;
    for (NodePtr r = z->parent.lock(); r; z = r, r = r->parent.lock()) {
      if (r->next == z) return !matches(*r);
      if (r->loopBody == z) {
        if (!matches(*r)) return true;
        const NodePtr above = r->parent.lock();
        return !above || !matches(*above);
      }
    }
  }
  return true;
}

}  // namespace orvex::awg
