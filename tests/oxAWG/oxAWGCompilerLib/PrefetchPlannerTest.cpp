/*
 * Builds small node programs by hand, runs planner steps on them and checks the resulting tree:
 * node order, which load serves which play, cache positions, settings and error texts. One group
 * of tests mostly runs prepare and then plan, the second calls single placement steps, and the
 * third seeds the root's settings and propagates them down the tree. The usual path in the checks
 * leads from a play through its loadNode to that load's cachePointer. Tests that skip prepare do
 * so on purpose, because they need a tree without loads or with loads linked by hand.
 */
#include "PrefetchFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

using testing::PrefetchFixture;

// VRX: cache 131072 bytes; a waveform of 40000 samples takes 80000, so two
// of them put the planner in cache mode.
class PrefetchPlanTest : public ::testing::Test, public PrefetchFixture {
 protected:
  PrefetchPlanTest() : PrefetchFixture(eVRXLI) {}

  // The order matters: prepare puts the loads in front of the plays, and plan then moves, merges
  // and places them. Plays refer to their loads through weak pointers, so the tests hold on to the
  // returned planner while they follow loadNode.
  std::unique_ptr<Prefetch> planned(const std::vector<NodePtr>& program) {
    auto p = planner(program);
    p->prepare();
    p->plan();
    return p;
  }
};

// The four waveforms take 128 bytes each, far below the cache size, so everything can be loaded up
// front. Four load nodes are expected: the root and one each for a, b and c. The plain load of d
// gets no load node of its own.
TEST_F(PrefetchPlanTest, PlainModeLoadsEveryWaveformOnceAtTheStart) {
  auto a = wave("a", 64);
  auto b = wave("b", 64);
  auto c = wave("c", 64);
  auto d = wave("d", 64);
  const auto pa1 = play(a);
  const auto pb = play(b);
  const auto pa2 = play(a);
  const auto pc = play(c);
  const auto plain = node(builders->plainLoadPlaceholder(d, 1, 0));
  auto p = planned({pa1, pb, pa2, pc, plain});
  EXPECT_TRUE(p->plainMode());
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(types(p->root()),
            (std::vector<uint32_t>{eNODE_LOAD, eNODE_LOAD, eNODE_LOAD, eNODE_LOAD, eNODE_PLAY, eNODE_PLAY,
                                   eNODE_PLAY, eNODE_PLAY, eNODE_PLAINLOAD}));
  // Walks the chain behind the root. The loads stand in the order in which their waveforms are
  // first played and carry the root's asm id, since that is where they were moved to.
  NodePtr load = p->root();
  for (const auto& w : {a, b, c}) {
    load = load->next;
    EXPECT_EQ(load->waveform, w);
    EXPECT_EQ(load->asmId, p->root()->asmId);
    ASSERT_TRUE(load->cachePointer);
  }
  // The second play of a is served by the first play's load, so both must also read from the same
  // address register; otherwise pa2 would play from a register that no load fills.
  EXPECT_EQ(pa1->loadNode.lock(), pa2->loadNode.lock());
  EXPECT_EQ(pa1->loadNode.lock(), p->root()->next);
  EXPECT_EQ(pa2->addressRegister, p->root()->next->addressRegister);
  EXPECT_EQ(p->root()->next->servedPlays.size(), 2u);
  // Whole allocations one behind the other.
  EXPECT_EQ(p->root()->next->next->cachePointer->position, 128u);
}

TEST_F(PrefetchPlanTest, ModeDecisionSyncAndReadyNodesAndWarnings) {
  // One row is one device setup with two plays of equal length. The row gives the expected mode,
  // the nodes right behind the root and the warning, where an empty text means that no warning is
  // expected.
  struct Case {
    uint32_t deviceType;
    uint64_t cores;
    bool singleSlot;
    uint64_t samples;
    bool plain;
    std::vector<uint32_t> head;  // the types behind the root
    std::string warning;
  };
  // The sizes decide the mode. Two waveforms of 300000 samples need 1200000 bytes, more than the 1
  // MiB of ePXAWG; two of 40000 need 160000, more than the 131072 of eVRXLI. The last row has the
  // same 160000 bytes but stays plain because of the single-slot flag. In plain mode the sync node
  // follows the loads, while in cache mode it comes directly behind the root.
  const Case cases[] = {
      {ePXAWG, 2, false, 64, true, {eNODE_LOAD, eNODE_LOAD, eNODE_SYNC_BELMAR, eNODE_PLAY}, ""},
      {ePXAWG, 1, false, 64, true, {eNODE_LOAD, eNODE_LOAD, eNODE_PLAY}, ""},
      {eTRQSG, 1, false, 64, true, {eNODE_LOAD, eNODE_LOAD, eNODE_AWG_READY, eNODE_PLAY}, ""},
      {ePXAWG, 2, false, 300000, false, {eNODE_SYNC_BELMAR, eNODE_LOAD, eNODE_PLAY}, catalogueText(47)},
      {eVRXLI, 1, false, 40000, false, {eNODE_LOAD, eNODE_PLAY}, catalogueText(48)},
      {eVRXLI, 1, true, 40000, true, {eNODE_LOAD, eNODE_LOAD, eNODE_PLAY}, ""},
  };
  for (const Case& c : cases) {
    // A fixture of its own for each row, so that the warnings collected for one device do not show
    // up in the next comparison.
    PrefetchFixture f(c.deviceType);
    f.config.groupSize = c.cores;
    f.config.waveformAllocationFlag = c.singleSlot;
    auto p = f.planner({f.play(f.wave("a", c.samples)), f.play(f.wave("b", c.samples))});
    p->prepare();
    p->plan();
    EXPECT_EQ(p->plainMode(), c.plain) << c.deviceType;
    auto got = f.types(p->root()->next);
    // Cut to the length of the expected head, so whatever follows in the program is left out of
    // the comparison.
    got.resize(c.head.size());
    EXPECT_EQ(got, c.head) << c.deviceType << " " << c.cores;
    EXPECT_EQ(f.warnings,
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    // Placed with the asm id of the load in front, which is the root's.
    for (NodePtr n = p->root(); n; n = n->next) {
      if (n->type != eNODE_SYNC_BELMAR && n->type != eNODE_AWG_READY) continue;
      EXPECT_EQ(n->asmId, p->root()->asmId);
    }
  }
}

TEST_F(PrefetchPlanTest, TrqProgramsThatDoNotFitFailBeforeAnyLoadMoves) {
  PrefetchFixture trq(eTRQSG);  // 393216 bytes of cache
  // Each waveform takes 200000 bytes, so the two need 400000, which is 6784 more than the cache
  // holds.
  const auto pa = trq.play(trq.wave("a", 100000));
  const auto pb = trq.play(trq.wave("b", 100000));
  auto p = trq.planner({pa, pb});
  p->prepare();
  // Taken after prepare, which itself inserts loads. An equal list after the exception shows that
  // plan gave up before it reordered the tree.
  const auto before = trq.types(p->root());
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { p->plan(); }).what, catalogueText(49));
  EXPECT_EQ(trq.types(p->root()), before);
}

TEST_F(PrefetchPlanTest, TotalFootprintOfAMultiCoreProgramIsTheLargestCore) {
  PrefetchFixture px(ePXAWG);
  px.config.groupSize = 3;
  px.config.groupIndex = 1;
  // The program is empty and prepare is not run; the waveform lists of the three cores are filled
  // by hand, so the result depends on nothing but these lists and the configuration.
  auto p = px.planner({});
  p->usedWaveformsOf(0) = {px.wave("a", 64)};
  p->usedWaveformsOf(1) = {px.wave("b", 64)};
  p->usedWaveformsOf(2) = {px.wave("c", 64), px.wave("d", 64)};
  // Cores 0 and 1 use 128 bytes each and core 2 uses 2 x 128 = 256. The largest value counts, not
  // the sum of 512 and not the compiled core 1.
  EXPECT_EQ(p->totalFootprint(), 256u);
  // The planner sees this change although it was built earlier, so it reads the device type when
  // the footprint is asked for. Core 1 alone then gives 128.
  px.config.deviceType = eTRQQA;  // other devices: only the compiled core
  EXPECT_EQ(p->totalFootprint(), 128u);
}

TEST_F(PrefetchPlanTest, CacheModeMergesRepeatedPlaysAndStreamsWhatNoLongerFits) {
  auto a = wave("a", 40000);
  auto b = wave("b", 40000);
  const auto p1 = play(a);
  const auto p2 = play(a);
  const auto p3 = play(b);
  // a takes 80000 of the 131072 bytes, which leaves 51072. The second play of a needs no further
  // space, but b with its 80000 bytes cannot be held whole beside a.
  auto p = planned({p1, p2, p3});
  EXPECT_FALSE(p->plainMode());
  const NodePtr la = p1->loadNode.lock();
  EXPECT_EQ(p2->loadNode.lock(), la);
  EXPECT_EQ(p2->addressRegister, la->addressRegister);
  // Release mode 0 keeps a in the cache after p1, because p2 still plays the same copy. A new node
  // starts with mode 3.
  EXPECT_EQ(p1->releaseMode, 0u);
  EXPECT_EQ(types(p->root()),
            (std::vector<uint32_t>{eNODE_LOAD, eNODE_LOAD, eNODE_PLAY, eNODE_PLAY, eNODE_LOAD, eNODE_PLAY}));
  EXPECT_EQ(la->cachePointer->position, 0u);
  // b gets the free share behind a, as a streaming buffer of two halves.
  const auto& streamed = p3->loadNode.lock()->cachePointer;
  EXPECT_EQ(streamed->position, 80000u);
  EXPECT_EQ(streamed->size, 40000u);
  EXPECT_EQ(streamed->segmentCount, 5u);
  // The halves start at 80000 and 100000. These addresses differ in the bits 0xBE20, so the mask
  // is 0xFFFF41DF: a one wherever the two addresses agree and a zero wherever they differ.
  EXPECT_EQ(streamed->toggleMask, ~((80000u + 20000u) ^ 80000u));
}

// The two waveforms need 160000 bytes together, so they cannot both wait at the start. The load of
// a rises past the silent play to the root, while the load of b stops behind the play of a and in
// front of the trigger.
TEST_F(PrefetchPlanTest, CacheModeMovesLoadsInFrontOfWtrigAndOfPlaysBelowTheRoot) {
  auto a = wave("a", 40000);
  auto b = wave("b", 40000);
  const auto trigger = node(builders->wtrigPlaceholder(1));
  const auto silence = play(nullptr);
  const auto pa = play(a);
  const auto pb = play(b);
  auto p = planned({silence, pa, trigger, pb});
  const NodePtr la = pa->loadNode.lock();
  const NodePtr lb = pb->loadNode.lock();
  EXPECT_EQ(p->root()->next, la);
  EXPECT_EQ(la->asmId, p->root()->asmId);
  EXPECT_EQ(la->next, silence);
  EXPECT_EQ(pa->next, lb);
  EXPECT_EQ(lb->next, trigger);
  // A moved load takes over the asm id of the place it moved to: the root's for the load of a, the
  // trigger's for the load of b.
  EXPECT_EQ(lb->asmId, trigger->asmId);
}

// Three waveforms of 60000 bytes make 180000, more than the cache, so the program is planned in
// cache mode. If the arms shared one cache state, b would land at 60000 behind a instead of at 0.
TEST_F(PrefetchPlanTest, SimulationGivesEachArmItsOwnCacheCopy) {
  auto a = wave("a", 30000);
  auto b = wave("b", 30000);
  auto c = wave("c", 30000);
  const auto pa = play(a);
  const auto pb = play(b);
  const auto pc = play(c);
  const auto silence = play(nullptr);
  auto p = planned({branch({{pa}, {pb}}), silence, pc});
  EXPECT_EQ(p->maxPathCount(), 2u);
  EXPECT_EQ(pa->loadNode.lock()->cachePointer->position, 0u);
  EXPECT_EQ(pb->loadNode.lock()->cachePointer->position, 0u);
  // The arms' insertions are not seen after the branch.
  EXPECT_EQ(pc->loadNode.lock()->cachePointer->position, 0u);
}

// Calls the simulation directly on loads that are linked by hand, without prepare or plan, so that
// a repeated load can be set up exactly as the simulation is to find it.
TEST_F(PrefetchPlanTest, SimulationMergesARepeatedLoadAndGoesOnBehindIt) {
  auto a = wave("a", 30000);
  auto b = wave("b", 30000);
  const auto p1 = play(a);
  const auto p2 = play(a);
  const auto p3 = play(b);
  const auto unused = node(builders->loadPlaceholder());
  unused->waveform = wave("unused", 64);
  auto p = planner({p1, p2, p3, unused});
  const auto l1 = Node::make(p1->asmId, eNODE_LOAD);
  const auto l2 = Node::make(p2->asmId, eNODE_LOAD);
  const auto l3 = Node::make(p3->asmId, eNODE_LOAD);
  // The links have to hold in both directions, from the load to the plays it serves and from the
  // play back to its load. The insertion comes after the planner has built the tree, because
  // insertBefore hooks the load in through the play's parent.
  for (const auto& [load, served] : {std::pair{l1, p1}, std::pair{l2, p2}, std::pair{l3, p3}}) {
    load->waveform = served->waveform;
    load->servedPlays = {served};
    served->loadNode = load;
    insertBefore(served, load);
  }
  l2->loadNode = l1;  // a repeat of the first load
  p->simulateCache(p->root(), p->cache());
  EXPECT_EQ(p2->loadNode.lock(), l1);
  // The repeated load l2 has left the chain, so p1 is followed directly by p2.
  EXPECT_EQ(p1->next, p2);
  ASSERT_TRUE(l3->cachePointer);
  // b lies behind the single copy of a, 30000 x 2 = 60000 bytes. Had the repeat been placed as
  // well, b would start at 120000.
  EXPECT_EQ(l3->cachePointer->position, 60000u);
  // A load that serves no play gets no place in cache mode.
  EXPECT_FALSE(unused->cachePointer);
}

TEST_F(PrefetchPlanTest, PlaysWithoutLoadsAndTablesWithoutWaveform) {
  // A silent play has no waveform to fetch, so the simulation accepts it without a load.
  auto p = planner({play(nullptr)});
  EXPECT_NO_THROW(p->simulateCache(p->root(), p->cache()));

  const auto orphan = play(wave("a", 64));
  // Without prepare this play has a waveform but no load, which the simulation must report instead
  // of passing over.
  auto q = planner({orphan});
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { q->simulateCache(q->root(), q->cache()); }).what,
            "prefetch Error: play without load");

  // A command-table entry that plays no waveform needs no load.
  const auto table = node(builders->tablePlaceholder(3, nullptr, false, false, 0, 0, false, -1, 0));
  auto r = planner({table, play(wave("b", 64))});
  r->prepare();
  // An empty text stands for no exception. The play of b shows that the missing load of the table
  // entry does not disturb the planning of the nodes behind it.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { r->plan(); }).what, "");
  EXPECT_FALSE(table->loadNode.lock());
}

TEST_F(PrefetchPlanTest, CacheFailuresBecomePrefetchErrors) {
  auto p = planner({play(wave("a", 64))});
  p->prepare();
  // The chain is root, load, play, so this reaches the play's load. With no served plays the load
  // is skipped when places are given out, and the play behind it then finds a null cache pointer.
  p->root()->next->next->loadNode.lock()->servedPlays.clear();  // no place for it
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] {
              p->simulateCache(p->root(), std::make_shared<Cache>(131072, 32, false));
            }).what,
            "prefetch Error: tried to play a NULL pointer");
  auto q = planner({play(wave("b", 64))});
  q->prepare();
  auto full = std::make_shared<Cache>(64, 32, false);
  // Uses up the 64-byte cache beforehand, so the 128 bytes of b find no room. The failure inside
  // the cache must come out as a prefetch error of the compiler.
  full->allocate(wave("x", 8), 64, 1, true);
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { q->simulateCache(q->root(), full); }).what,
            "prefetch Error: cache memory full");
}

// Tests single steps that move nodes, on trees that are mostly not prepared. The loads made here
// carry no waveform, because these steps are judged by position and asm id.
class PrefetchPlacementTest : public ::testing::Test, public PrefetchFixture {
 protected:
  PrefetchPlacementTest() : PrefetchFixture(eVRXLI) {}

  NodePtr load() { return node(builders->loadPlaceholder()); }
};

TEST_F(PrefetchPlacementTest, LoadsDirectlyBehindASyncMoveInFrontOfIt) {
  const auto sync = node(builders->syncPlaceholder());
  const auto l1 = load();
  const auto l2 = load();
  const auto after = play(nullptr);
  const auto bodySync = node(builders->syncPlaceholder());
  const auto l3 = load();
  auto p = planner({sync, l1, l2, after, loop({play(nullptr), bodySync}), l3});
  // The loads pass the sync one by one and keep their order: sync, l1, l2, after becomes l1, l2,
  // sync, after. Both take the sync's asm id.
  p->moveLoadsBeforeSync(p->root());
  EXPECT_EQ(p->root()->next, l1);
  EXPECT_EQ(l1->next, l2);
  EXPECT_EQ(l2->next, sync);
  EXPECT_EQ(sync->next, after);
  EXPECT_EQ(l1->asmId, sync->asmId);
  EXPECT_EQ(l2->asmId, sync->asmId);
  // Behind a loop whose body ends with a sync: stays.
  EXPECT_EQ(l3->parent.lock()->type, eNODE_LOOP);
}

TEST_F(PrefetchPlacementTest, SwapNeedsParentAndChild) {
  const auto a = play(nullptr);
  const auto b = play(nullptr);
  const auto c = play(nullptr);
  auto p = planner({a, b, c});
  // c follows b and not a, so the two are not parent and child and the swap is refused.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { p->swapNodes(a, c); }).what,
            "prefetch Error: tried to swap two not connected nodes");
  // Inside a loop the moved node takes the asm id of the loop's parent.
  const auto body = load();
  const auto l = loop({body});
  auto q = planner({l});
  // The load was the whole loop body. After the swap it stands in front of the loop, and the loop
  // is left with an empty body.
  q->swapNodes(l, body);
  EXPECT_EQ(q->root()->next, body);
  EXPECT_EQ(body->next, l);
  EXPECT_FALSE(l->loopBody);
}

TEST_F(PrefetchPlacementTest, LoadAtTheHeadOfALoopBodyLeavesACopyAtItsEnd) {
  // With a budget that holds it, a load climbs out of the loop and a copy
  // reloads the waveform for the next round.
  auto a = wave("a", 64);
  const auto pa = play(a);
  const auto l = loop({pa, play(nullptr)});
  auto p = planner({l});
  p->prepare();
  // Set by hand between prepare and placeLoads. With 1048576 bytes allowed, the 128 bytes of a fit
  // easily, so the budget does not hold the load inside the loop.
  l->memoryBudget = 1u << 20;
  const NodePtr la = pa->loadNode.lock();
  p->placeLoads(p->root());
  EXPECT_EQ(p->root()->next, la);
  EXPECT_EQ(la->next, l);
  const NodePtr copy = lastOf(l->loopBody);
  EXPECT_EQ(copy->type, eNODE_LOAD);
  // The copy points back to the original load and shares its address register, so the play in the
  // loop works unchanged whether the data came from the original or from the copy.
  EXPECT_EQ(copy->loadNode.lock(), la);
  EXPECT_EQ(copy->addressRegister, la->addressRegister);
  EXPECT_EQ(copy->waveform, a);
}

// Checks how play settings travel down the tree. The nodes are used as built, without prepare, so
// no loads stand between the plays.
class PrefetchSettingsTest : public ::testing::Test, public PrefetchFixture {
 protected:
  PrefetchSettingsTest() : PrefetchFixture(ePXAWG) {}

  std::unique_ptr<Prefetch> propagated(const std::vector<NodePtr>& program) {
    auto p = planner(program);
    // Nothing comes before the root, so the settings it leaves behind are filled from its own play
    // settings before they are handed on.
    p->root()->settingsAfter = p->root()->playSettings;
    p->propagateSettings(p->root());
    return p;
  }
  // A play without a waveform and with its rate left open. It carries channel mask 0, which
  // differs from the mask 1 of a one-channel waveform.
  NodePtr silence() {
    return node(builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 0, -1, 0));
  }
  NodePtr precomp(int32_t flags) { return node(builders->setPrecompPlaceholder(flags)); }
};

TEST_F(PrefetchSettingsTest, OpenRatesTakeTheRateInForce) {
  const auto before = play(wave("a", 64));
  const auto after = play(wave("b", 64));
  const auto tail = node(builders->wtrigPlaceholder(0));
  auto p = propagated({before, node(builders->ratePlaceholder(3)), after, tail});
  // No rate node comes before this play, so its rate stays at the open value -1. The rate set
  // further down does not work backwards.
  EXPECT_EQ(before->playSettings.rate, -1);
  EXPECT_EQ(after->playSettings.rate, 3);
  EXPECT_EQ(after->globalRate, 3);
  EXPECT_EQ(tail->globalRate, 3);
  EXPECT_EQ(tail->playSettings.rate, 3);
}

TEST_F(PrefetchSettingsTest, SilentPlaysNeitherChangeNorDefineTheSettings) {
  const auto first = play(wave("a", 64));
  const auto quiet = silence();
  const auto second = play(wave("b", 64));
  auto p = propagated({first, quiet, second});
  // The silence passes on the mask 1 of the play in front of it rather than its own 0, so the
  // second play does not look like a change of settings.
  EXPECT_EQ(quiet->settingsAfter.channelMask, 1u);
  EXPECT_EQ(p->firstPlay(), first);
  EXPECT_TRUE(p->uniformSettings());

  // Where silent plays count (VRX) the silence differs from the first play.
  PrefetchFixture vrx(eVRXLI);
  const auto q1 = vrx.play(vrx.wave("a", 64));
  const auto q2 =
      vrx.node(vrx.builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 0, -1, 0));
  auto q = vrx.planner({q1, q2});
  q->root()->settingsAfter = q->root()->playSettings;
  q->propagateSettings(q->root());
  // On this device the silence counts as a play of its own. Its mask 0 against the mask 1 of the
  // first play ends the uniformity, and 0 is also what it passes on.
  EXPECT_FALSE(q->uniformSettings());
  EXPECT_EQ(q2->settingsAfter.channelMask, 0u);
}

TEST_F(PrefetchSettingsTest, ArmsThatEndAlikePassTheirSettingsOn) {
  // With one channel both arms end with mask 1, which goes on to the tail. With two channels the
  // arms end with 1 and 3, so the tail gets 0xFFFFFFFF, the value of a node whose settings are not
  // defined.
  for (const uint16_t channels : {1, 2}) {
    const auto tail = node(builders->wtrigPlaceholder(0));
    auto p = propagated({branch({{play(wave("a", 64))}, {play(wave("b", 64, channels))}}), tail});
    EXPECT_EQ(tail->playSettings.channelMask, channels == 1 ? 1u : 0xFFFFFFFFu) << channels;
  }
}

TEST_F(PrefetchSettingsTest, ATableHeadingAnArmKeepsItsOwnSettings) {
  const auto table =
      node(builders->tablePlaceholder(0, wave("two", 64, 2), false, false, 0, 0, false, -1, 0));
  const auto tail = node(builders->wtrigPlaceholder(0));
  // The returned planner is dropped at once; the table node is still held here, so its settings
  // can be read. Its two channels give mask 3, although the play before the branch had mask 1.
  propagated({play(wave("one", 64)), branch({{table}}), tail});
  EXPECT_EQ(table->playSettings.channelMask, 3u);
  EXPECT_EQ(table->settingsAfter.channelMask, 3u);
}

TEST_F(PrefetchSettingsTest, PrecompensationMustBeDefinedAfterBranchesAndLoops) {
  struct Case {
    // Stored as a function so that each row builds fresh nodes when its turn comes.
    std::function<std::vector<NodePtr>()> program;
    int code;
  };
  // Code 191 stands for arms that end with different flags, and it is raised when a later play
  // would depend on them: setting the flags first, or having no later play, avoids it. Code 192 is
  // the loop counterpart. In the fifth row the play at the loop head sees the incoming flags in
  // the first round and 1 afterwards, so setting them behind the loop does not help.
  const Case cases[] = {
      {[&] {
         return std::vector<NodePtr>{branch({{precomp(1)}, {precomp(2)}}), play(wave("a", 64))};
       },
       191},
      {[&] {
         return std::vector<NodePtr>{branch({{precomp(1)}, {precomp(2)}}), precomp(0), play(wave("a", 64))};
       },
       0},
      {[&] {
         return std::vector<NodePtr>{branch({{precomp(1)}, {precomp(2)}})};
       },
       0},
      {[&] {
         return std::vector<NodePtr>{loop({precomp(1), play(wave("a", 64))}), play(wave("b", 64))};
       },
       192},
      {[&] {
         return std::vector<NodePtr>{loop({play(wave("a", 64)), precomp(1)}), precomp(0),
                                     play(wave("b", 64))};
       },
       192},
      {[&] {
         return std::vector<NodePtr>{loop({precomp(1), play(wave("a", 64))}), precomp(0),
                                     play(wave("b", 64))};
       },
       0},
  };
  int index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { propagated(c.program()); }).what,
              c.code == 0 ? "" : catalogueText(c.code))
        << index++;
  }
  const auto last = play(wave("c", 64));
  propagated({loop({precomp(1), play(wave("a", 64))}), precomp(0), last});
  EXPECT_EQ(last->playSettings.precompFlags, 0u);
  EXPECT_EQ(last->precompValue, 0);
}

TEST_F(PrefetchSettingsTest, UniformityEndsAtTheFirstDifferentPlay) {
  auto a = wave("a", 64);
  auto b = wave("b", 64);
  auto marked = wave("m", 64);
  // Set before the play node is built further down, so the node is created from the marked
  // waveform.
  marked->signal.channelMarkers = {1};
  auto p = propagated({play(a), play(b)});
  // Two different waveforms still count as uniform, since settings are compared and not the data
  // played.
  EXPECT_TRUE(p->uniformSettings());
  auto q = propagated({play(a), play(b), play(marked)});
  EXPECT_FALSE(q->uniformSettings());
}

TEST_F(PrefetchPlanTest, DumpWritesTheTreeInHexadecimal) {
  // Uses up 25 asm ids so that the nodes start at 26, printed as 1a. An argument is built before
  // the node that contains it, so b's play gets 1c, the setvar 1f, the loop 20 and the root 21.
  for (int i = 0; i < 25; ++i) nextAsmId();
  auto a = wave("a", 64);
  auto b = wave("b", 64);
  auto p = planned({play(a), node(builders->wtrigPlaceholder(26)),
                    branch({{play(b)}, {node(builders->ratePlaceholder(-1))}}),
                    loop({node(builders->setvarPlaceholder(-1))})});
  std::ostringstream out;
  p->dumpTree(out, nullptr, 0);
  out << 26;
  // Numbers appear in hexadecimal and negative ones as 32-bit values, so the open rate -1 reads
  // ffffffff. The 1a behind wtrig is its argument 26, not its asm id. The setvar shows up twice
  // because prepare put a copy with the same asm id at the loop head.
  EXPECT_EQ(out.str(),
            "[       0]load asmID 21\n"
            "[       0]load a (1) @ 0 with R3 asmID 21 pointing to asmID 1a (0,0)\n"
            "[       0]load b (1) @ 80 with R4 asmID 21 pointing to asmID 1c (ffffff80,0)\n"
            "[       0]play a (1) @ 0 (load-asmID 21) with R3 asmID 1a rate ffffffff globalRate ffffffff "
            "precompFlags 0\n"
            "[       0]wtrig 1a\n"
            "[       0]branch\n"
            "[       0]  play b (1) @ 80 (load-asmID 21) with R4 asmID 1c rate ffffffff globalRate ffffffff "
            "precompFlags 0\n"
            "          branch\n"
            "[       0]  rate ffffffff\n"
            "[       0]loop\n"
            "[       0]  setvar  Rffffffff asmID 1f\n"
            "[       0]  setvar  Rffffffff asmID 1f\n"
            // The caller's stream is decimal again.
            "26");
}

}  // namespace
}  // namespace orvex::awg
