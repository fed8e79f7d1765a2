// Where loads go: in plain mode one load per waveform at the start of the
// program; in cache mode each load climbs as far as the cache budget lets
// it, merging into an equal load on the way. Loads never stay behind a
// Vestra synchronisation point.

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace orvex::awg {
namespace {

uint32_t neededBytes(const Node& load) {
  if (!load.waveform || load.splitCount == 0) return 0;
  return footprint(*load.waveform) / load.splitCount;
}

// Whether merging `from` into `into` leaves every play that it hands over
// served by a live load, as before. A play whose load had gone makes the
// load behind it merge once the play is served again, and that play may
// stand anywhere in front of the merge.
bool playsKeepLiveLoads(const Node& from, const Node& into) {
  if (into.loadNode.lock()) return true;  // nothing is handed over
  for (const auto& weak : from.servedPlays) {
    const NodePtr play = weak.lock();
    if (!play) continue;
    const NodePtr load = play->loadNode.lock();
    if (!load || load->type != eNODE_LOAD) return false;
  }
  return true;
}

}  // namespace

NodePtr Prefetch::hoistAllLoads(const NodePtr& root) {
  if (!root || !root->next) return root;
  // One walk finds the loads of every waveform, in the order in which a walk
  // per waveform would meet them: taking a load out of its sequence does not
  // change the order in which the nodes after it are met.
  std::unordered_map<const Waveform*, std::vector<NodePtr>> loadsOf;
  std::vector<NodePtr> stack{root->next};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->type == eNODE_LOAD && n->waveform) loadsOf[n->waveform.get()].push_back(n);
    pushChildren(stack, *n);
  }

  NodePtr cur = root;
  for (const auto& w : usedWaveformsOf(config_.groupIndex)) {
    if (!w->prefetchHint) continue;
    auto load = Node::make(cur->asmId, eNODE_LOAD);
    load->waveform = w;
    loadRegister(*load) = newRegister();
    if (singleSlot()) load->residentMark = w->cached;
    insertBefore(cur->next, load);
    cur = load;
    const auto found = loadsOf.find(w.get());
    if (found == loadsOf.end()) continue;
    for (const auto& q : found->second) {
      for (const auto& weak : q->servedPlays) {
        load->servedPlays.push_back(weak);
        if (const NodePtr play = weak.lock()) {
          play->loadNode = load;
          loadRegister(*play) = loadRegister(*load);
        }
      }
      if (const NodePtr parent = q->parent.lock()) replaceChild(parent, q, q->next);
    }
  }
  return cur;
}

// A move or merge changes the tree only at the moved load's place and
// behind it in walk order: every node that a walk from the root meets in
// front of that place keeps its parent and the loads above it and decides
// as it did. So the walk goes on at that place, with the stack that a walk
// from the root would hold there, instead of starting over; the cost grows
// with the nodes, not with moves x nodes. Where that does not hold, the
// walk starts over from the root: a load leaving a loop body or a branch
// arm, a load moved into a loop body, a merge that hands plays without a
// live load to a load, a merged load met again.
//
// A walk cut short leaves what it had pending on the stack below the next
// one, and those entries are met after every later walk has passed without
// a move. A node still in the tree changes nothing then; a load merged away
// since is looked at again.
void Prefetch::placeLoads(const NodePtr& root) {
  if (!root) return;
  std::vector<NodePtr> stack{root};
  // Entries below are left over from walks cut short.
  std::size_t walkStart = 0;
  std::unordered_set<const Node*> merged;
  bool leftover = false;
  const auto pushNext = [&stack](const Node& n) {
    if (n.next) stack.push_back(n.next);
  };
  const auto startOver = [&] {
    walkStart = stack.size();
    stack.push_back(root);
  };
  // The current walk's pending entries stay below as left over; a copy of
  // them is what a walk from the root holds when it reaches `at`.
  const auto goOnAt = [&](const NodePtr& at) {
    if (leftover || (at && !at->parent.lock())) {
      startOver();
      return;
    }
    const std::size_t end = stack.size();
    stack.reserve(end + (end - walkStart) + 1);
    for (std::size_t i = walkStart; i < end; ++i) stack.push_back(stack[i]);
    walkStart = end;
    if (at) stack.push_back(at);
  };
  const auto mergeAndGoOn = [&](const NodePtr& from, const NodePtr& into) {
    const NodePtr after = from->next;
    const bool sameDecisions = playsKeepLiveLoads(*from, *into);
    mergeLoad(from, into);
    merged.insert(from.get());
    if (sameDecisions) {
      goOnAt(after);
    } else {
      startOver();
    }
  };
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    leftover = stack.size() < walkStart;
    if (leftover && merged.count(n.get()) == 0) continue;
    if (n->type == eNODE_LOOP) {
      pushNext(*n);
      if (n->loopBody) stack.push_back(n->loopBody);
      continue;
    }
    if (n->type == eNODE_BRANCH) {
      pushNext(*n);
      for (const auto& arm : n->branches) {
        if (arm) stack.push_back(arm);
      }
      continue;
    }
    const NodePtr p = n->type == eNODE_LOAD ? n->parent.lock() : nullptr;
    if (!p) {
      pushNext(*n);
      continue;
    }

    if (p->type == eNODE_LOAD) {
      n->asmId = p->asmId;
      for (NodePtr q = p; q && q->waveform;) {
        if (q->waveform == n->waveform && q->splitCount == n->splitCount && q->reg == n->reg) {
          mergeAndGoOn(n, q);
          break;
        }
        const NodePtr up = q->parent.lock();
        q = up && up->type == eNODE_LOAD ? up : nullptr;
      }
      pushNext(*n);
      continue;
    }

    if (p->type == eNODE_PLAY) {
      if (p->waveform == n->waveform && p->splitCount == n->splitCount && p->reg == n->reg) {
        const NodePtr into = p->loadNode.lock();
        if (n->splitCount < 2 && into && into->type == eNODE_LOAD) {
          p->releaseMode = 0;
          mergeAndGoOn(n, into);
        } else {
          pushNext(*n);
        }
        continue;
      }
      const NodePtr grandParent = p->parent.lock();
      if (grandParent && grandParent->memoryBudget >= neededBytes(*n)) {
        swapNodes(p, n);
        n->asmId = p->asmId;
        goOnAt(n);
      } else {
        pushNext(*n);
      }
      continue;
    }

    if (p->type == eNODE_SETVAR && p->reg == n->reg) {
      const NodePtr grandParent = p->parent.lock();
      if (grandParent && grandParent->type != eNODE_LOOP) n->asmId = p->asmId;
      pushNext(*n);
      continue;
    }

    if (p->memoryBudget < neededBytes(*n)) {
      if (p->type == eNODE_WTRIG) {
        swapNodes(p, n);
        goOnAt(n);
      } else {
        pushNext(*n);
      }
      continue;
    }
    if (p->type != eNODE_LOOP) {
      swapNodes(p, n);
      // In front of a branch the load comes before the branch's arms and
      // next, which the stack already holds.
      if (p->type == eNODE_BRANCH) {
        startOver();
      } else {
        goOnAt(n);
      }
      continue;
    }
    if (p->loopBody == n) {
      if (n->playCounter > 0) {
        --n->playCounter;
      } else if (!n->loadNode.lock()) {
        // The body's next round needs the waveform again: load it at the
        // end of the body for the round after.
        const NodePtr last = lastOf(n);
        NodePtr copy = cloneLoad(*n);
        last->next = copy;
        copy->parent = last;
        copy->asmId = last->asmId;
        copy->loadNode = n;
        loadRegister(*copy) = loadRegister(*n);
      }
      swapNodes(p, n);
      startOver();
      continue;
    }
    if (p->next == n && p->loopBody) {
      ++n->playCounter;
      replaceChild(p, n, n->next);
      const NodePtr last = lastOf(p->loopBody);
      last->next = n;
      n->parent = last;
      n->next.reset();
      n->asmId = last->asmId;
      startOver();
      continue;
    }
    pushNext(*n);
  }
}

void Prefetch::moveLoadsBeforeSync(const NodePtr& root) {
  if (!root) return;
  std::vector<NodePtr> stack{root};
  NodePtr previousSync;
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    pushChildren(stack, *n);
    if (n->type == eNODE_LOAD) {
      if (previousSync && n->parent.lock() == previousSync) swapNodes(previousSync, n);
    } else {
      previousSync = n->type == eNODE_SYNC_VESTRA ? n : nullptr;
    }
  }
}

void Prefetch::swapNodes(NodePtr a, NodePtr b) {
  if (!a || !b || b->parent.lock() != a)
    OX_THROW(OXAWGCompilerException(formatMessage(158, catalogueText(160))));
  NodePtr t = a;
  while (t && (t->type == eNODE_LOOP || t->type == eNODE_BRANCH)) t = t->parent.lock();
  if (t && static_cast<int32_t>(t->asmId) > 0) b->asmId = t->asmId;
  const NodePtr s = b->next;
  replaceChild(a->parent.lock(), a, b);
  replaceChild(b, s, a);
  replaceChild(a, b, s);
}

void Prefetch::mergeLoad(NodePtr from, NodePtr into) {
  if (!from || !into || from->type != eNODE_LOAD || into->type != eNODE_LOAD) return;
  if (!into->loadNode.lock()) {
    for (const auto& weak : from->servedPlays) {
      const NodePtr play = weak.lock();
      if (!play) continue;
      play->loadNode = into;
      loadRegister(*play) = loadRegister(*into);
      const bool listed = std::any_of(into->servedPlays.begin(), into->servedPlays.end(),
                                      [&play](const NodeWeak& other) { return other.lock() == play; });
      if (!listed) into->servedPlays.push_back(play);
    }
  }
  NodePtr taken = from;
  removeNode(taken);
}

NodePtr Prefetch::cloneLoad(const Node& load) const {
  auto copy = Node::make(load.asmId, load.type);
  copy->waveform = load.waveform;
  copy->coreWaveforms = load.coreWaveforms;
  copy->splitCount = load.splitCount;
  copy->servedPlays = load.servedPlays;
  copy->offsetRegister = load.offsetRegister;
  copy->addressRegister = load.addressRegister;
  copy->reg = load.reg;
  copy->lengthRegister = load.lengthRegister;
  copy->wtrigValue = load.wtrigValue;
  return copy;
}

}  // namespace orvex::awg
