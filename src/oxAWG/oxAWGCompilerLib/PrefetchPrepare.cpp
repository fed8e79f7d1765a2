// Preparation of the prefetch tree: a load for every play, the per-core
// waveform lists, path counts, and the split of plays too large for their
// share of the cache. The push orders of the walks fix the order of the
// waveform lists.

#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>

namespace orvex::awg {

// Prepares the node tree in three passes whose order matters, because the last one reads what the
// others leave behind. The first puts loads in front of plays and lists waveforms per core. The
// second carries path counts down the tree and keeps the largest, by which the third divides the
// cache to find plays that need splitting. The walks keep their own stacks instead of recursing,
// so the node pushed last is visited first. Marking waveforms for fixed allocation is a separate
// walk that is not started here.
void Prefetch::prepare() {
  collectLoads(root_);
  countPaths(root_);
  splitLargePlays(root_);
}

void Prefetch::collectWaveform(bool mark, const WaveformPtr& waveform, uint64_t core) {
  if (!waveform) return;
  if (mark) waveform->prefetchHint = true;
  auto& list = usedWaveforms_.at(core);
  auto& listed = listed_.at(core);
  // The set repeats the list's pointers for a quick duplicate test. Different sizes mean the list
  // changed without it, so it is rebuilt before use.
  if (listed.size() != list.size()) {
    listed.clear();
    for (const auto& w : list) listed.insert(w.get());
  }
  if (listed.insert(waveform.get()).second) list.push_back(waveform);
}

void Prefetch::collectWaveforms(bool mark, const Node& node) {
  // Waveforms are taken per core only when there is exactly one entry for each core of the group;
  // otherwise the node's single waveform goes to the list at groupIndex.
  if (node.coreWaveforms.size() == config_.groupSize) {
    for (uint64_t core = 0; core < config_.groupSize; ++core)
      collectWaveform(mark, node.coreWaveforms[core], core);
  } else {
    collectWaveform(mark, node.waveform, config_.groupIndex);
  }
}

NodePtr Prefetch::makeLoadFor(const NodePtr& play) {
  if (!play || (play->type != eNODE_PLAY && play->type != eNODE_TABLE)) return nullptr;
  // A command-table play may come without a waveform: nothing to load.
  if (play->loadNode.lock() || play->playSettings.noWaveform || !play->waveform) return nullptr;
  // Load and play get the same new register. The play refers to its load weakly, so the caller has
  // to put the load into the tree to keep it alive.
  const int32_t r = newRegister();
  auto load = Node::make(play->asmId, eNODE_LOAD);
  load->waveform = play->waveform;
  load->reg = play->reg;
  loadRegister(*load) = r;
  play->loadNode = load;
  loadRegister(*play) = r;
  load->servedPlays = {play};
  collectWaveforms(true, *play);
  return load;
}

// The loops whose bodies hold a node, innermost first. The walk carries
// them down instead of climbing the parents from every setvar, which would
// pass every node in front of it.
struct Prefetch::LoopFrame {
  NodePtr loop;
  std::shared_ptr<const LoopFrame> outer;
};

void Prefetch::collectLoads(const NodePtr& start) {
  if (!start) return;
  using Frame = std::shared_ptr<const LoopFrame>;
  // The loops around the start, from the outermost in.
  std::vector<NodePtr> around;
  NodePtr cur = start;
  // A node's parent may be the node in front of it, so a loop counts only when the climb arrives
  // from its body and not from its successor.
  for (NodePtr p = start->parent.lock(); p; cur = p, p = p->parent.lock()) {
    if (p->type == eNODE_LOOP && p->loopBody == cur) around.push_back(p);
  }
  Frame loops;
  for (auto it = around.rbegin(); it != around.rend(); ++it)
    loops = std::make_shared<const LoopFrame>(LoopFrame{*it, loops});

  std::vector<std::pair<NodePtr, Frame>> stack{{start, loops}};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back().first);
    const Frame frame = std::move(stack.back().second);
    stack.pop_back();
    const auto pushNext = [&stack, &frame](const Node& node) {
      if (node.next) stack.emplace_back(node.next, frame);
    };
    switch (n->type) {
      case eNODE_LOAD:
        if (n->waveform && n->servedPlays.empty()) collectWaveforms(true, *n);
        pushNext(*n);
        break;
      case eNODE_DUMMY_PLAY:
        collectWaveforms(true, *n);
        pushNext(*n);
        break;
      case eNODE_PLAINLOAD:
        collectWaveforms(false, *n);
        pushNext(*n);
        break;
      case eNODE_PLAY:
      case eNODE_TABLE:
        if (const NodePtr load = makeLoadFor(n)) insertBefore(n, load);
        pushNext(*n);
        break;
      case eNODE_BRANCH: {
        auto& arms = n->branches;
        const auto kept = std::remove(arms.begin(), arms.end(), nullptr);
        if (kept != arms.end()) {
          arms.erase(kept, arms.end());
          // Passing the branch without entering an arm remains a way through after the empty arm
          // is erased; propagateSettings relies on this flag to know it.
          n->hasEmptyBranch = true;
        }
        if (arms.empty()) {
          if (const NodePtr parent = n->parent.lock()) {
            replaceChild(parent, n, n->next);
            pushNext(*n);
          }
          break;
        }
        // Pushed before the arms, so it is visited after them. With arms A and B the walk takes B
        // to its end, then A, then the successor, and the waveform lists follow that order.
        pushNext(*n);
        for (const auto& arm : arms) stack.emplace_back(arm, frame);
        break;
      }
      case eNODE_LOOP:
        pushNext(*n);
        if (n->loopBody)
          stack.emplace_back(n->loopBody, std::make_shared<const LoopFrame>(LoopFrame{n, frame}));
        break;
      case eNODE_SETVAR:
        // The copies land at the heads of bodies the walk has already entered, so they are not
        // visited and copied again.
        copySetvarIntoLoops(n, frame.get());
        pushNext(*n);
        break;
      case eNODE_LOCK:
        if (!singleSlot()) lockLoads(n);
        pushNext(*n);
        break;
      default:
        pushNext(*n);
        break;
    }
  }
}

void Prefetch::copySetvarIntoLoops(const NodePtr& setvar, const LoopFrame* loops) {
  // Every loop whose body holds the setvar, at any depth, starts its body
  // with a copy: the register must hold the value on every round.
  for (; loops != nullptr; loops = loops->outer.get()) {
    auto copy = Node::make(setvar->asmId, eNODE_SETVAR);
    copy->reg = setvar->reg;
    insertBefore(loops->loop->loopBody, copy);
  }
}

NodePtr Prefetch::findNextPlayOf(const NodePtr& start, const WaveformPtr& waveform) const {
  std::vector<NodePtr> stack;
  if (start) stack.push_back(start);
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->type == eNODE_PLAY && n->waveform == waveform) return n;
    // An unlock of the same waveform ends the search along this path; paths still on the stack go
    // on.
    if (n->type == eNODE_UNLOCK && n->waveform == waveform) continue;
    for (auto arm = n->branches.rbegin(); arm != n->branches.rend(); ++arm) {
      if (*arm) stack.push_back(*arm);
    }
    if (n->loopBody) stack.push_back(n->loopBody);
    if (n->next) stack.push_back(n->next);
  }
  return nullptr;
}

void Prefetch::lockLoads(const NodePtr& lock) {
  const WaveformPtr& waveform = lock->waveform;
  NodePtr start = lock;
  NodePtr first;
  while (NodePtr play = findNextPlayOf(start->next, waveform)) {
    NodePtr oldLoad = play->loadNode.lock();
    if (oldLoad) {
      // oldLoad keeps the load alive after it has left the tree, since the play's own link is weak
      // and mergeLoad still takes it.
      NodePtr taken = oldLoad;
      removeNode(taken);
    }
    start = play;
    if (!first) {
      // Let the old load go, so that the play asks for a new one.
      oldLoad.reset();
      first = makeLoadFor(play);
      if (!first) continue;
      first->asmId = lock->asmId;
      insertBefore(lock, first);
    } else {
      mergeLoad(oldLoad, first);
    }
  }
}

void Prefetch::countPaths(const NodePtr& start) {
  if (!start) return;
  std::vector<NodePtr> stack{start};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->type == eNODE_BRANCH) {
      // Each arm beyond the first adds one path. A branch at count 1 with 3 arms gives 1 + 3 - 1 =
      // 3, and a 2-arm branch inside one of those arms gives 3 + 2 - 1 = 4.
      const int32_t width = static_cast<int32_t>(n->pathCount + n->branches.size() - 1);
      // Compared as signed numbers: a branch left without arms at count 0 gives -1, which would
      // win as a huge count if unsigned.
      maxPathCount_ = static_cast<uint32_t>(std::max(static_cast<int32_t>(maxPathCount_), width));
      if (n->next) {
        n->next->pathCount = n->pathCount;
        stack.push_back(n->next);
      }
      for (const auto& arm : n->branches) {
        if (arm && width > static_cast<int32_t>(arm->pathCount)) {
          arm->pathCount = static_cast<uint32_t>(width);
          stack.push_back(arm);
        }
      }
    } else if (n->type == eNODE_PLAY || n->type == eNODE_TABLE) {
      if (n->next) {
        n->next->pathCount = n->pathCount == 0 ? 1 : n->pathCount;
        stack.push_back(n->next);
      }
    } else {
      if (n->next) {
        n->next->pathCount = n->pathCount;
        stack.push_back(n->next);
      }
      if (n->loopBody) {
        n->loopBody->pathCount = n->pathCount;
        stack.push_back(n->loopBody);
      }
    }
  }
}

void Prefetch::splitLargePlays(const NodePtr& start) {
  if (!start) return;
  const uint32_t granularity = constants_.waveformGranularity;
  const uint32_t size = constants_.cacheSize;
  const uint32_t paths = std::max(maxPathCount_, 1u);
  const uint32_t halfCache = std::max(size / 2, 1u);
  std::vector<NodePtr> stack{start};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    pushChildren(stack, *n);
    if (n->type != eNODE_PLAY || n->playSettings.noWaveform || !n->waveform) continue;

    Waveform& w = *n->waveform;
    Signal& signal = w.signal;
    const uint32_t length = static_cast<uint32_t>(signal.length);
    if (length != 0) {
      // Rounds up to whole granules: length 100 with granularity 16 gives 115 / 16 = 7 granules,
      // so 112. A larger minLength then replaces that result.
      uint32_t padded = granularity == 0 ? length : (length + granularity - 1) / granularity * granularity;
      padded = std::max(padded, w.minLength);
      if (padded != length) {
        if (!signal.placeholder) {
          const std::size_t entries = static_cast<std::size_t>(signal.channels) * padded;
          signal.samples.resize(entries, 0.0);
          signal.markers.resize(entries, 0);
        }
        signal.length = padded;
      }
    }
    const uint32_t bytes = footprint(w);
    const uint32_t share = size / paths;
    uint32_t splits = 1;
    // With a cache of 4096 and 2 paths the share is 2048. A play of 3000 bytes gives 3000 * 2 /
    // 2048 + 1 = 3 parts of 1000, each within half the share.
    if (share < bytes && n->lengthOverride == 0) splits = bytes * paths / halfCache + 1;
    // A length override takes the place of the waveform's size in this decision; at 0 the product
    // is 0 and the count above stands.
    const uint32_t overrideBytes = static_cast<uint32_t>(signal.channels) * n->lengthOverride;
    if (overrideBytes > share) splits = overrideBytes * paths / halfCache + 1;
    if (splits >= 2) {
      n->splitCount = splits;
      n->offsetRegister = newRegister();
      // The load takes over the play's count and offset register, which is why collectLoads must
      // have linked the two before.
      if (const NodePtr load = n->loadNode.lock()) {
        load->splitCount = splits;
        load->offsetRegister = n->offsetRegister;
      }
    }
  }
}

// A waveform is marked when its play is the first one reached that is not fixed yet, when its
// allocation is below the preload size, or when the climb through the parents meets a branch, a
// loop or a play whose waveform is not fixed. A long enough play met before these ends the climb
// without a mark. Marks already set affect later plays, so the visiting order matters.
void Prefetch::markFifoWaveforms() {
  if (!root_) return;
  const uint32_t unit = constants_.allocationBlockSize;
  const uint32_t preloadBytes = constants_.auxConstantB * unit;
  const uint32_t streamBytes = constants_.auxConstantC * unit;
  bool first = true;
  std::vector<NodePtr> stack{root_};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->next) stack.push_back(n->next);
    if (n->type == eNODE_LOOP && n->loopBody) stack.push_back(n->loopBody);
    if (n->type == eNODE_BRANCH) {
      for (const auto& arm : n->branches) {
        if (arm) stack.push_back(arm);
      }
    }
    if (n->type != eNODE_PLAY || !n->waveform || n->waveform->fixedAllocation) continue;

    Waveform& w = *n->waveform;
    bool mark = first || w.allocationSize < preloadBytes;
    for (NodePtr q = n->parent.lock(); !mark && q; q = q->parent.lock()) {
      if (q->type == eNODE_PLAY) {
        if (constants_.auxConstantF * q->lengthOverride / 8 > streamBytes) break;
        if (q->waveform && !q->waveform->fixedAllocation) mark = true;
      } else if (q->type == eNODE_BRANCH || q->type == eNODE_LOOP) {
        mark = true;
      }
    }
    if (mark) w.fixedAllocation = true;
    first = false;
  }
}

}  // namespace orvex::awg
