// Cache-mode load placement goes on where a move leaves the tree instead of
// walking again from the root. These tests hold it against the plain form
// that starts over from the root after every move, kept here as the
// reference, on generated trees with nested loops and branches, trigger
// waits, variable writes, repeated plays, shared registers, split loads,
// loads without a cache share and budgets on inner nodes, so that every
// kind of move and merge occurs in many orders.
#include "PrefetchFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <unordered_map>

namespace orvex::awg {
namespace {

using testing::PrefetchFixture;

enum Move {
  kChainMerge,
  kPlayMerge,
  kPastPlay,
  kPastWtrig,
  kPastOther,
  kPastBranch,
  kOutOfLoop,
  kIntoLoop,
  kMoves
};

uint32_t neededBytes(const Node& load) {
  if (!load.waveform || load.splitCount == 0) return 0;
  return footprint(*load.waveform) / load.splitCount;
}

// The placement that walks again from the root after every move or merge;
// false when it has not settled after a bound of steps: budgets on inner
// nodes and loads without a cache share, which compiled programs do not
// have, can keep loads moving for ever.
bool referencePlaceLoads(Prefetch& planner, const NodePtr& root, std::array<int, kMoves>& seen) {
  std::size_t steps = 0;
  const auto loadRegister = [](Node& node) -> int32_t& { return node.addressRegister; };
  std::vector<NodePtr> stack{root};
  const auto pushNext = [&stack](const Node& n) {
    if (n.next) stack.push_back(n.next);
  };
  while (!stack.empty()) {
    if (++steps > 200000) return false;
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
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
          ++seen[kChainMerge];
          planner.mergeLoad(n, q);
          stack.push_back(root);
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
          ++seen[kPlayMerge];
          p->releaseMode = 0;
          planner.mergeLoad(n, into);
          stack.push_back(root);
        } else {
          pushNext(*n);
        }
        continue;
      }
      const NodePtr grandParent = p->parent.lock();
      if (grandParent && grandParent->memoryBudget >= neededBytes(*n)) {
        ++seen[kPastPlay];
        planner.swapNodes(p, n);
        n->asmId = p->asmId;
        stack.push_back(root);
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
        ++seen[kPastWtrig];
        planner.swapNodes(p, n);
        stack.push_back(root);
      } else {
        pushNext(*n);
      }
      continue;
    }
    if (p->type != eNODE_LOOP) {
      ++seen[p->type == eNODE_BRANCH ? kPastBranch : kPastOther];
      planner.swapNodes(p, n);
      stack.push_back(root);
      continue;
    }
    if (p->loopBody == n) {
      ++seen[kOutOfLoop];
      if (n->playCounter > 0) {
        --n->playCounter;
      } else if (!n->loadNode.lock()) {
        const NodePtr last = lastOf(n);
        NodePtr copy = planner.cloneLoad(*n);
        last->next = copy;
        copy->parent = last;
        copy->asmId = last->asmId;
        copy->loadNode = n;
        loadRegister(*copy) = loadRegister(*n);
      }
      planner.swapNodes(p, n);
      stack.push_back(root);
      continue;
    }
    if (p->next == n && p->loopBody) {
      ++seen[kIntoLoop];
      ++n->playCounter;
      replaceChild(p, n, n->next);
      const NodePtr last = lastOf(p->loopBody);
      last->next = n;
      n->parent = last;
      n->next.reset();
      n->asmId = last->asmId;
      stack.push_back(root);
      continue;
    }
    pushNext(*n);
  }
  return true;
}

// Everything placement decides, with nodes named by their place in a walk
// of the final tree; a node that has left the tree by its fields.
std::string planText(const NodePtr& root) {
  std::vector<NodePtr> order;
  std::unordered_map<const Node*, std::size_t> place;
  std::vector<NodePtr> stack{root};
  while (!stack.empty()) {
    NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (!place.emplace(n.get(), order.size()).second) return "node met twice";
    order.push_back(n);
    pushChildren(stack, *n);
  }
  const auto name = [&place](const NodePtr& n) -> std::string {
    if (!n) return "-";
    const auto found = place.find(n.get());
    if (found != place.end()) return "#" + std::to_string(found->second);
    return "out(" + std::to_string(n->type) + "," + std::to_string(n->asmId) + "," +
           (n->waveform ? n->waveform->name : "") + "," + std::to_string(n->addressRegister) + ")";
  };
  std::ostringstream out;
  for (const auto& n : order) {
    out << name(n) << " type " << n->type << " id " << n->asmId << " wave "
        << (n->waveform ? n->waveform->name : "-") << " split " << n->splitCount << " reg " << n->reg
        << " addr " << n->addressRegister << " release " << n->releaseMode << " counter " << n->playCounter
        << " parent " << name(n->parent.lock()) << " next " << name(n->next) << " body " << name(n->loopBody)
        << " arms";
    for (const auto& arm : n->branches) out << " " << name(arm);
    out << " load " << name(n->loadNode.lock()) << " serves";
    for (const auto& play : n->servedPlays) out << " " << name(play.lock());
    out << "\n";
  }
  return out.str();
}

// A program drawn from the seed, prepared, with its loads and budgets
// varied so that the rarer moves occur; the same seed gives the same tree.
struct Drawn {
  explicit Drawn(uint32_t seed, std::size_t size) : fixture(ePXAWG), random(seed) {
    for (int i = 0; i < 4; ++i)
      waves.push_back(fixture.wave("w" + std::to_string(i), 64 * (1 + pick(4)), 1 + pick(2)));
    planner = fixture.planner(sequence(0, size));
    planner->prepare();
    vary();
  }

  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random() % n); }

  NodePtr play() {
    if (pick(3) > 0) last = pick(static_cast<uint32_t>(waves.size()));
    const int32_t reg = pick(6) == 0 ? 1 + static_cast<int32_t>(pick(2)) : -1;
    return fixture.node(
        fixture.builders->playPlaceholder(waves[last], false, false, false, -1, 0, false, reg, 0, -1, 0));
  }

  std::vector<NodePtr> sequence(int depth, std::size_t count) {
    std::vector<NodePtr> nodes;
    while (nodes.size() < count) {
      const uint32_t kind = pick(16);
      if (kind < 7) {
        nodes.push_back(play());
      } else if (kind < 9 && depth < 3) {
        NodePtr l = fixture.node(fixture.builders->loopPlaceholder());
        l->loopBody = PrefetchFixture::chain(sequence(depth + 1, 1 + pick(4)));
        nodes.push_back(l);
      } else if (kind < 11 && depth < 3) {
        NodePtr b = fixture.node(fixture.builders->branchPlaceholder());
        const uint32_t arms = 1 + pick(3);
        for (uint32_t i = 0; i < arms; ++i)
          b->branches.push_back(PrefetchFixture::chain(sequence(depth + 1, 1 + pick(3))));
        nodes.push_back(b);
      } else if (kind < 13) {
        nodes.push_back(fixture.node(fixture.builders->setvarPlaceholder(1 + static_cast<int32_t>(pick(2)))));
      } else if (kind < 15) {
        nodes.push_back(fixture.node(fixture.builders->wtrigPlaceholder(1)));
      } else {
        nodes.push_back(fixture.node(fixture.builders->ratePlaceholder(1)));
      }
    }
    return nodes;
  }

  // Loads without a cache share pass loops and branches; budgets on inner
  // nodes let loads pass them too; a split load merges only by the chain.
  void vary() {
    std::vector<NodePtr> stack{planner->root()};
    while (!stack.empty()) {
      const NodePtr n = std::move(stack.back());
      stack.pop_back();
      pushChildren(stack, *n);
      if (n == planner->root()) {
        n->memoryBudget = pick(2) == 0 ? 0 : n->memoryBudget;
      } else if (n->type == eNODE_PLAY && pick(8) == 0) {
        const uint32_t split = pick(2) == 0 ? 0 : 2;
        n->splitCount = split;
        if (const NodePtr load = n->loadNode.lock()) load->splitCount = split;
      } else if (n->type != eNODE_LOAD && pick(10) == 0) {
        n->memoryBudget = 1u << 20;
      }
    }
  }

  PrefetchFixture fixture;
  std::mt19937 random;
  std::vector<WaveformPtr> waves;
  std::unique_ptr<Prefetch> planner;
  uint32_t last = 0;
};

TEST(LoadPlacementOrderTest, GoingOnWhereAMoveLeftOffPlansAsStartingOverDoes) {
  std::array<int, kMoves> seen{};
  int endless = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    const std::size_t size = seed % 100 == 0 ? 120 : 4 + seed % 24;
    Drawn expected(seed, size);
    // Only trees on which the reference settles can be compared.
    if (!referencePlaceLoads(*expected.planner, expected.planner->root(), seen)) {
      ++endless;
      continue;
    }
    Drawn actual(seed, size);
    actual.planner->placeLoads(actual.planner->root());
    ASSERT_EQ(planText(actual.planner->root()), planText(expected.planner->root())) << "seed " << seed;
  }
  // The drawn trees reach every kind of move, each many times.
  for (int move = 0; move < kMoves; ++move) EXPECT_GT(seen[move], 20) << "move kind " << move;
  EXPECT_LT(endless, 20);
}

}  // namespace
}  // namespace orvex::awg
