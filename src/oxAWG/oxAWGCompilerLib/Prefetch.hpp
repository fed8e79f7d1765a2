#pragma once
// The prefetch planner of one compilation: decides where waveforms are
// loaded into the core's cache, at which cache addresses, with which
// registers, and which play settings are in force at every node. Its
// results stay in the tree's nodes for the emission.
//
// Driven in this order: buildRoot, prepare, (the wavetable assigns and
// allocates, markFifoWaveforms in FIFO mode), plan, dumpTree on request.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/Cache.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/PlaySettings.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvex {
class CancelCallback;
}

namespace orvex::awg {

class AsmCommands;
class Resources;

class Prefetch {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  Prefetch(const AWGCompilerConfig& config, const DeviceConstants& constants,
           std::shared_ptr<AsmCommands> builders, std::shared_ptr<Resources> resources,
           WarningCallback warningCallback);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancelCallback_ = std::move(callback); }

  // A load node at the head of the program, held by `rootEntry`.
  void buildRoot(const NodePtr& first, AsmEntry& rootEntry);
  // Every play gets its own load, the per-core waveform lists are made, the
  // paths counted and large plays split.
  void prepare();
  // std::out_of_range for an index not below the core count.
  std::vector<WaveformPtr>& usedWaveformsOf(uint64_t core);
  void markFifoWaveforms();
  // Throws OXAWGCompilerException (message 49 or 158, 191, 192).
  void plan();
  // The tree from the node (the root when null), numbers in hexadecimal.
  void dumpTree(std::ostream& out, const NodePtr& node, int32_t indent) const;
  void dumpTree(const NodePtr& node, int32_t indent) const;

  uint32_t waveFieldUsage() const;
  bool anyHighMask() const;

  const NodePtr& root() const { return root_; }
  uint32_t maxPathCount() const { return maxPathCount_; }
  bool plainMode() const { return plainMode_; }
  const PlaySettings& firstPlaySettings() const { return firstPlaySettings_; }
  const NodePtr& firstPlay() const { return firstPlay_; }
  bool uniformSettings() const { return uniformSettings_; }
  std::vector<PlaySettings>& collectedSettings() { return collectedSettings_; }
  const std::shared_ptr<Cache>& cache() const { return cache_; }
  const std::shared_ptr<AsmCommands>& builders() const { return builders_; }
  const std::shared_ptr<Resources>& resources() const { return resources_; }
  const std::weak_ptr<CancelCallback>& cancelCallback() const { return cancelCallback_; }

  // The passes, public so that each can be run on a hand-built tree.
  void collectLoads(const NodePtr& start);
  void collectWaveform(bool mark, const WaveformPtr& waveform, uint64_t core);
  void collectWaveforms(bool mark, const Node& node);
  NodePtr makeLoadFor(const NodePtr& play);
  void countPaths(const NodePtr& start);
  void splitLargePlays(const NodePtr& start);

  NodePtr hoistAllLoads(const NodePtr& root);
  void placeLoads(const NodePtr& root);
  void moveLoadsBeforeSync(const NodePtr& root);
  // b (a's child) moves in front of a.
  void swapNodes(NodePtr a, NodePtr b);
  void mergeLoad(NodePtr from, NodePtr into);
  NodePtr cloneLoad(const Node& load) const;

  void propagateSettings(const NodePtr& start);
  void notePlaySettings(const NodePtr& play);
  bool isSilent(const Node& play, int32_t rateInForce) const;

  void simulateCache(const NodePtr& start, const std::shared_ptr<Cache>& cache);
  uint32_t totalFootprint();
  NodePtr findLoadOf(const Cache::PointerPtr& pointer) const;

  // Emission: the planned tree as instructions. Returns the list (taken
  // over, its entries moved) in which every node's instructions stand right before its placeholder
  // entry (the entry with the node's asm id), with that entry's line and
  // group. OXAWGCompilerException (message 159) for a node without one;
  // OXInterruptException when the cancel callback answers true, so that a
  // half-emitted program never goes on to the assembler.
  using AsmList = std::vector<AsmEntry>;
  AsmList emit(AsmList list);
  // Whether the play settings command must go before the play (or loop).
  bool needsPlaySettings(const NodePtr& play) const;
  // The operand of the settings command; a negative rate plays at the
  // fallback rate.
  static uint32_t settingsWord(const PlaySettings& settings, int32_t fallbackRate);
  AsmList emitWavePlay(int32_t reg, uint32_t bytes, bool useWvfi) const;
  AsmList emitWavePlayVariable(int32_t reg, int32_t lengthRegister, bool useWvfi) const;
  // A play without cache data; without a length register R0 is the base.
  AsmList emitShortPlay(bool flag, int32_t lengthRegister, uint32_t samples) const;

 private:
  class Emission;
  void emitSequence(Emission& list, const NodePtr& head);
  void emitNode(Emission& list, const NodePtr& node);
  void emitLoad(AsmList& block, Node& load);
  void emitPlainload(AsmList& block, Node& load) const;
  void emitPlay(AsmList& block, const NodePtr& play);
  void emitTable(AsmList& block, const Node& table);
  void emitStreamingPlay(AsmList& block, const Node& play, const Node& load) const;
  void emitStreamingPart(AsmList& block, bool useWvfi, const std::string& label, int32_t reg, uint32_t bytes,
                         uint32_t toggleMask) const;
  void emitSettingsCommand(AsmList& block, const PlaySettings& settings, int32_t fallbackRate) const;
  // The store that lines up the cores of a multi-core PXAWG program before
  // a play that streams through the cache.
  void emitCoreSyncBeforePlay(AsmList& block) const;
  // The cache register and byte count of a play from a whole buffer; may
  // add the instructions that compute a variable address.
  int32_t wholeBufferPlay(AsmList& block, const Node& play, const Node& load, uint32_t& bytes) const;
  uint32_t prefetchLimit(uint32_t bytes) const;
  // A fresh register with the sample count of `lengthRegister` shifted left
  // once per channel.
  int32_t emitShiftedLength(AsmList& block, int32_t lengthRegister, uint32_t channels) const;
  static void append(AsmList& list, AsmList&& more);
  uint32_t coreCount() const { return static_cast<uint32_t>(config_.groupSize); }

 private:
  bool singleSlot() const { return config_.waveformAllocationFlag != 0; }
  // The register that load and play instructions address the cache with.
  int32_t& loadRegister(Node& node) const {
    return singleSlot() ? node.offsetRegister : node.addressRegister;
  }
  struct LoopFrame;
  void copySetvarIntoLoops(const NodePtr& setvar, const LoopFrame* loops);
  void lockLoads(const NodePtr& lock);
  NodePtr findNextPlayOf(const NodePtr& start, const WaveformPtr& waveform) const;
  void prepareArmHead(Node& head, const PlaySettings& settings, int32_t rate, int32_t precomp) const;
  void simulateNode(const NodePtr& node, const std::shared_ptr<Cache>& cache);

  const AWGCompilerConfig& config_;
  const DeviceConstants& constants_;
  NodePtr root_;
  std::shared_ptr<AsmCommands> builders_;
  std::shared_ptr<Resources> resources_;
  std::shared_ptr<Cache> cache_;
  std::vector<std::vector<WaveformPtr>> usedWaveforms_;
  // What each core's list holds, so that a long program is not quadratic in
  // its waveforms; rebuilt when the list was changed from outside.
  std::vector<std::unordered_set<const Waveform*>> listed_;
  uint32_t maxPathCount_ = 1;
  bool plainMode_ = false;
  PlaySettings firstPlaySettings_;
  std::vector<PlaySettings> collectedSettings_;
  NodePtr firstPlay_;
  bool uniformSettings_ = false;
  WarningCallback warningCallback_;
  std::weak_ptr<CancelCallback> cancelCallback_;
};

}  // namespace orvex::awg
