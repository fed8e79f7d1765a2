/*
 * Plans where waveforms are loaded into the cache and checks the result by walking the program
 * tree with a simulated cache. buildRoot puts a load node at the head of the tree; plan then
 * either hoists the loads to the front (plain mode) or places them along the program, adds a
 * synchronisation marker where the device needs one, spreads the play settings and runs
 * simulateCache. The simulation writes cache pointers into the load nodes, and later plays reach
 * them through their loadNode link. dumpTree prints the tree with whatever the passes have filled
 * in so far.
 */
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace orvex::awg {
namespace {

bool isTrq(uint32_t deviceType) { return deviceType == eTRQSG || deviceType == eTRQQC_SG; }

// Register and rate fields are signed; a value of -1 prints as ffffffff in hexadecimal.
uint32_t hex32(int32_t value) { return static_cast<uint32_t>(value); }

// Prints one line per node by following next, and recurses into branch arms and loop bodies with
// two more columns of indent. An unknown kind ends just the sequence it stands in; the enclosing
// one goes on. Number base and fill are taken from the stream, so dumpTree must set them first.
class TreeDumper {
 public:
  TreeDumper(std::ostream& out, bool singleSlot) : out_(out), singleSlot_(singleSlot) {}

  void dump(const NodePtr& start, int32_t indent) {
    for (NodePtr node = start; node; node = node->next) {
      if (!line(*node, indent)) return;
    }
  }

 private:
  // False for a kind the dump does not know: its sequence ends there.
  bool line(const Node& n, int32_t indent) {
    out_ << "[" << std::setw(8) << n.playSettings.waveField << "]" << spaces(indent);
    const int32_t r = singleSlot_ ? n.offsetRegister : n.addressRegister;
    const std::string name = n.waveform ? n.waveform->name : std::string();
    switch (n.type) {
      case eNODE_LOAD:
        if (!n.waveform) {
          out_ << "load asmID " << n.asmId << "\n";
          break;
        }
        out_ << "load " << name << " (" << n.splitCount << ")";
        if (n.cachePointer) out_ << " @ " << n.cachePointer->position;
        out_ << " with R" << hex32(r) << " asmID " << n.asmId;
        if (!n.servedPlays.empty()) {
          out_ << " pointing to asmID ";
          // The links are weak: a play that has left the tree is skipped.
          for (const auto& weak : n.servedPlays) {
            if (const NodePtr play = weak.lock()) out_ << play->asmId << " ";
          }
        }
        out_ << "(" << memoryBalance(n) << "," << n.memoryBudget << ")\n";
        break;
      case eNODE_PLAY:
        play(n, "play", r);
        break;
      case eNODE_TABLE:
        // Tables show the address register even in single-slot mode, unlike loads and plays.
        play(n, "table", n.addressRegister);
        break;
      case eNODE_PLAINLOAD:
        if (!n.waveform) {
          out_ << "plainload asmID " << n.asmId << "\n";
        } else {
          out_ << "plainload " << name << " (" << n.splitCount << ") with R" << hex32(r) << " asmID "
               << n.asmId << "\n";
        }
        break;
      case eNODE_BRANCH: {
        for (std::size_t i = 0; i < n.branches.size(); ++i) {
          if (!n.branches[i]) continue;
          // Lines up with the first arm's word behind the "[........]" column.
          if (i > 0) out_ << spaces(10 + indent);
          out_ << "branch\n";
          dump(n.branches[i], indent + 2);
        }
        break;
      }
      case eNODE_LOOP:
        if (n.loopBody) {
          out_ << "loop\n";
          dump(n.loopBody, indent + 2);
        }
        break;
      case eNODE_SETVAR:
        out_ << "setvar  R" << hex32(n.reg) << " asmID " << n.asmId << "\n";
        break;
      case eNODE_RATE:
        out_ << "rate " << hex32(n.globalRate) << "\n";
        break;
      case eNODE_LOCK:
        out_ << "lock " << name << "\n";
        break;
      case eNODE_UNLOCK:
        out_ << "unlock " << name << "\n";
        break;
      case eNODE_WTRIG:
        out_ << "wtrig " << n.wtrigValue << "\n";
        break;
      case eNODE_SET_PRECOMP:
        out_ << "setPrecomp " << n.playSettings.precompFlags << "\n";
        break;
      case eNODE_DUMMY_PLAY:
        out_ << "dummyPlay asmID " << n.asmId << "\n";
        break;
      case eNODE_SYNC_VESTRA:
        out_ << "sync_vestra\n";
        break;
      case eNODE_SYNC_BELMAR:
        out_ << "sync_belmar asmID " << n.asmId << "\n";
        break;
      case eNODE_AWG_READY:
        out_ << "awg_ready asmID " << n.asmId << "\n";
        break;
      default:
        return false;
    }
    return true;
  }

  void play(const Node& n, const char* word, int32_t r) {
    if (!n.waveform) {
      out_ << word << "\n";
      return;
    }
    out_ << word << " " << n.waveform->name << " (" << n.splitCount << ")";
    // Two positions can appear in one line: the play's own, then that of its load.
    if (n.cachePointer) out_ << " @ " << n.cachePointer->position;
    if (const NodePtr load = n.loadNode.lock()) {
      if (load->cachePointer) out_ << " @ " << load->cachePointer->position;
      out_ << " (load-asmID " << load->asmId << ")";
    }
    out_ << " with R" << hex32(r) << " asmID " << n.asmId << " rate " << hex32(n.playSettings.rate)
         << " globalRate " << hex32(n.globalRate) << " precompFlags " << n.playSettings.precompFlags << "\n";
  }

  static std::string spaces(int32_t count) {
    // A negative count must become zero here, as the cast would turn it into a huge length.
    return std::string(count > 0 ? static_cast<std::size_t>(count) : 0, ' ');
  }

  std::ostream& out_;
  bool singleSlot_;
};

}  // namespace

// The cache initialiser calls singleSlot(), which reads config_, so config_ has to stay declared
// before cache_. Both the configuration and the device constants are held by reference and must
// outlive this object.
Prefetch::Prefetch(const AWGCompilerConfig& config, const DeviceConstants& constants,
                   std::shared_ptr<AsmCommands> builders, std::shared_ptr<Resources> resources,
                   WarningCallback warningCallback)
    : config_(config),
      constants_(constants),
      builders_(std::move(builders)),
      resources_(std::move(resources)),
      cache_(std::make_shared<Cache>(constants.cacheSize, constants.cacheBlockSize, singleSlot())),
      usedWaveforms_(config.groupSize),
      listed_(config.groupSize),
      warningCallback_(std::move(warningCallback)) {}

// The root takes the entry's asm id, by which emission finds the placeholder to put its
// instructions at. Its memory budget starts as the whole cache, and parents are linked once the
// chain is complete.
void Prefetch::buildRoot(const NodePtr& first, AsmEntry& rootEntry) {
  auto root = Node::make(rootEntry.asmId, eNODE_LOAD);
  rootEntry.node = root;
  root->next = first;
  root->memoryBudget = cache_->getSize();
  root_ = root;
  linkParents(root_);
}

std::vector<WaveformPtr>& Prefetch::usedWaveformsOf(uint64_t core) { return usedWaveforms_.at(core); }

// Cores are compared, not added up: sums of 3000 and 5000 give 5000. Outside a multi-core ePXAWG
// program, only the core at groupIndex counts.
uint32_t Prefetch::totalFootprint() {
  const bool allCores = config_.groupSize >= 2 && config_.deviceType == ePXAWG;
  const uint64_t from = allCores ? 0 : config_.groupIndex;
  const uint64_t to = allCores ? config_.groupSize : config_.groupIndex + 1;
  uint32_t largest = 0;
  for (uint64_t core = from; core < to; ++core) {
    uint32_t sum = 0;
    for (const auto& w : usedWaveformsOf(core)) sum += footprint(*w);
    largest = std::max(largest, sum);
  }
  return largest;
}

// Since next is pushed last, it is popped first: a sequence is searched to its end before its loop
// bodies and branch arms. Loads match by waveform identity, not by content.
NodePtr Prefetch::findLoadOf(const Cache::PointerPtr& pointer) const {
  if (!root_ || !pointer) return nullptr;
  std::vector<NodePtr> stack{root_};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->type == eNODE_LOAD && n->waveform && n->waveform == pointer->waveform) return n;
    for (const auto& arm : n->branches) {
      if (arm) stack.push_back(arm);
    }
    if (n->loopBody) stack.push_back(n->loopBody);
    if (n->next) stack.push_back(n->next);
  }
  return nullptr;
}

// The steps build on each other: loads must be in their final places before settings are
// propagated and the cache is simulated, because the simulation allocates in tree order.
void Prefetch::plan() {
  const uint32_t need = totalFootprint();
  const uint32_t size = constants_.cacheSize;
  const bool trq = isTrq(config_.deviceType);
  if (trq && need > size) OX_THROW(OXAWGCompilerException(formatMessage(49)));

  NodePtr last = root_;
  // Single-slot mode is plain even when the waveforms exceed the cache; the isTrq types get here
  // only if they fit.
  if (trq || singleSlot() || need <= size) {
    plainMode_ = true;
    last = hoistAllLoads(root_);
  }
  const bool multiCore = config_.groupSize >= 2 && config_.deviceType == ePXAWG;
  if (last && (multiCore || trq)) {
    // The marker shares the asm id of the node it follows, so both are emitted at the same
    // placeholder. Without plain mode, that node is the root.
    auto marker = Node::make(last->asmId, multiCore ? eNODE_SYNC_BELMAR : eNODE_AWG_READY);
    if (last->next) {
      insertBefore(last->next, marker);
    } else {
      last->next = marker;
    }
  }
  if (!plainMode_) {
    if (warningCallback_) warningCallback_(formatMessage(multiCore ? 47 : 48));
    placeLoads(root_);
  }
  moveLoadsBeforeSync(root_);
  if (!root_) return;
  // The root's settings are the starting point and must be set before the propagation begins.
  root_->settingsAfter = root_->playSettings;
  propagateSettings(root_);
  simulateCache(root_, cache_);
}

// Arms and loop bodies come back through this function, so a cache failure inside them is turned
// into message 158 at that level.
void Prefetch::simulateCache(const NodePtr& start, const std::shared_ptr<Cache>& cache) {
  try {
    NodePtr node = start;
    while (node) {
      // A load that merges leaves the tree and loses its next; the walk goes
      // on with the node that took its place.
      NodePtr successor = node->next;
      simulateNode(node, cache);
      node = std::move(successor);
    }
  } catch (const CacheException& e) {
    OX_THROW(OXAWGCompilerException(formatMessage(158, std::string(e.what()))));
  }
}

void Prefetch::simulateNode(const NodePtr& node, const std::shared_ptr<Cache>& cache) {
  Node& n = *node;
  switch (n.type) {
    case eNODE_LOAD: {
      if (!n.waveform) return;
      // An earlier load of the data is reused if possible. A pointer with two or more segments is
      // simply shared; a smaller one still in the cache makes this load redundant, and it is
      // merged into the load found for it. If the data is gone from the cache, a new allocation
      // follows.
      if (const NodePtr earlier = n.loadNode.lock(); earlier && earlier->cachePointer) {
        const Cache::PointerPtr& pointer = earlier->cachePointer;
        if (pointer->segmentCount >= 2) {
          n.cachePointer = pointer;
          return;
        }
        if (cache->contains(pointer)) {
          cache->markResident(pointer);
          if (const NodePtr into = findLoadOf(pointer)) mergeLoad(node, into);
          return;
        }
      }
      const NodePtr play = n.servedPlays.empty() ? nullptr : n.servedPlays.front().lock();
      uint32_t size = 0;
      if (plainMode_) {
        size = footprint(*n.waveform);
      } else if (!play) {
        // Outside plain mode, a load whose first served play is missing or gone gets no cache
        // space.
        return;
      } else if (play->lengthOverride != 0) {
        // Counts two bytes per sample and channel: 2 channels with an override of 1024 need 2 *
        // 1024 * 2 = 4096.
        size = n.waveform->signal.channels * play->lengthOverride * 2u;
      } else {
        size = footprint(*n.waveform);
      }
      n.cachePointer = cache->allocate(n.waveform, size, maxPathCount_, plainMode_);
      return;
    }
    case eNODE_PLAY:
    case eNODE_TABLE: {
      // The load must have been visited before its play, as that visit fills in the pointer. A
      // play with a waveform but no live load is an error unless noWaveform is set.
      if (const NodePtr load = n.loadNode.lock()) {
        cache->setPlaying(load->cachePointer, n.releaseMode);
      } else if (!n.playSettings.noWaveform && n.waveform) {
        OX_THROW(OXAWGCompilerException(formatMessage(158, std::string("play without load"))));
      }
      return;
    }
    case eNODE_BRANCH:
      // Every arm starts from the cache state at the branch and works on its own copy, so its
      // allocations reach neither the other arms nor the code after the branch.
      for (const auto& arm : n.branches) simulateCache(arm, cache->copy());
      return;
    case eNODE_LOOP:
      // The body is walked once, whatever the number of iterations.
      if (n.loopBody) simulateCache(n.loopBody, cache->copy());
      return;
    case eNODE_LOCK:
      // The flag sits on the waveform and not in the cache copy, so a lock inside an arm or loop
      // stays in force after it until an unlock is met.
      if (n.waveform) n.waveform->cacheHeld = true;
      return;
    case eNODE_UNLOCK:
      if (n.waveform) n.waveform->cacheHeld = false;
      return;
    default:
      return;
  }
}

void Prefetch::dumpTree(std::ostream& out, const NodePtr& node, int32_t indent) const {
  const NodePtr start = node ? node : root_;
  if (!start) return;
  // The caller's stream goes back to its own number format afterwards.
  const std::ios_base::fmtflags flags = out.flags();
  const char fill = out.fill();
  out << std::hex << std::right << std::setfill(' ');
  TreeDumper(out, singleSlot()).dump(start, indent);
  out.flags(flags);
  out.fill(fill);
}

void Prefetch::dumpTree(const NodePtr& node, int32_t indent) const { dumpTree(std::cout, node, indent); }

// A result bit is set when at least one collected setting has that wave field bit clear. Fields 3
// and 1 give 0xFFFFFFFE, since only bit 0 is set in both; with nothing collected the result is 0.
uint32_t Prefetch::waveFieldUsage() const {
  uint32_t usage = 0;
  for (const auto& s : collectedSettings_) usage |= ~s.waveField;
  return usage;
}

bool Prefetch::anyHighMask() const {
  for (const auto& s : collectedSettings_) {
    if (s.highMask) return true;
  }
  return false;
}

}  // namespace orvex::awg
