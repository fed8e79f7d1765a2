/*
 * Checks the tree that prepare leaves behind, before any planning. Each test builds a short
 * program, runs prepare once and then looks at the inserted loads, the registers they share with
 * their plays, the waveform lists and the changes to branches, loops and locks. Merging repeated
 * loads and giving out cache positions are not part of this step, so two plays of one waveform
 * still have two loads here. The last test adds the marking of waveforms for fixed allocation,
 * which it runs on the prepared tree.
 */
#include "PrefetchFixture.hpp"

#include <gtest/gtest.h>

namespace orvex::awg {
namespace {

using testing::PrefetchFixture;

class PrefetchPrepareTest : public ::testing::Test, public PrefetchFixture {
 protected:
  PrefetchPrepareTest() : PrefetchFixture(eVRXLI) {}
};

// Both plays use a, yet each gets its own load and its own address register, while the list of
// used waveforms names a a single time.
TEST_F(PrefetchPrepareTest, EveryPlayGetsItsOwnLoadAndEachWaveformIsListedOnce) {
  auto a = wave("a", 64);
  auto d = wave("d", 64);
  auto e = wave("e", 64);
  const auto p1 = play(a);
  const auto p2 = play(a);
  // A load that already serves plays lists nothing; one that serves none
  // lists its waveform; a plain load lists it without marking it for load.
  const auto served = node(builders->loadPlaceholder());
  served->waveform = wave("served", 64);
  // Filling servedPlays by hand makes this load look already handled, which is why its waveform is
  // absent from the list checked below.
  served->servedPlays = {p1};
  const auto own = node(builders->loadPlaceholder());
  own->waveform = e;
  const auto plain = node(builders->plainLoadPlaceholder(d, 2, 0));
  auto p = planner({p1, p2, served, own, plain});
  p->prepare();

  EXPECT_EQ(types(p->root()), (std::vector<uint32_t>{eNODE_LOAD, eNODE_LOAD, eNODE_PLAY, eNODE_LOAD,
                                                     eNODE_PLAY, eNODE_LOAD, eNODE_LOAD, eNODE_PLAINLOAD}));
  const NodePtr l1 = p1->loadNode.lock();
  const NodePtr l2 = p2->loadNode.lock();
  ASSERT_TRUE(l1 && l2);
  EXPECT_NE(l1, l2);
  EXPECT_NE(l1->addressRegister, l2->addressRegister);
  EXPECT_EQ(p1->addressRegister, l1->addressRegister);
  EXPECT_EQ(l1->asmId, p1->asmId);
  // The order follows the program: a from the first play, e from the load that serves none, d from
  // the plain load.
  EXPECT_EQ(p->usedWaveformsOf(0), (std::vector<WaveformPtr>{a, e, d}));
  EXPECT_TRUE(a->prefetchHint);
  EXPECT_FALSE(d->prefetchHint);
  // There is a list for core 0 alone, so asking for core 1 is an error and does not return an
  // empty list.
  EXPECT_THROW(p->usedWaveformsOf(1), std::out_of_range);
}

// Covers three shapes: all arms empty, some arms empty, and a single arm.
TEST_F(PrefetchPrepareTest, BranchesAreCompactedAndPathsCounted) {
  const auto tail = node(builders->wtrigPlaceholder(1));
  const auto empty = branch({{}, {}});
  const auto two = branch({{play(wave("a", 64))}, {}, {play(wave("b", 64))}});
  const auto one = branch({{play(wave("c", 64))}});
  auto p = planner({empty, two, one, tail});
  p->prepare();

  // The all-empty branch is gone; its next took its place.
  EXPECT_EQ(p->root()->next, two);
  EXPECT_EQ(two->parent.lock(), p->root());
  // The empty middle arm is dropped from the list, and this flag keeps the knowledge that one path
  // does nothing. The path count is then 2, the number of arms left, and not 3.
  EXPECT_TRUE(two->hasEmptyBranch);
  ASSERT_EQ(two->branches.size(), 2u);
  EXPECT_EQ(p->maxPathCount(), 2u);
  EXPECT_EQ(two->branches[0]->pathCount, 2u);
  // The head of an arm is now the inserted load and the play comes behind it; both carry the count
  // of the branch. Behind the branches the count is back at 1.
  EXPECT_EQ(two->branches[1]->next->pathCount, 2u);
  EXPECT_EQ(one->pathCount, 1u);
  EXPECT_EQ(one->branches[0]->pathCount, 1u);
  EXPECT_EQ(tail->pathCount, 1u);
}

// The setvar ends the inner body, but both loops get a copy at their head. A copy keeps the
// register and the asm id of the original, so it still refers to the same place in the program.
TEST_F(PrefetchPrepareTest, SetvarIsCopiedToTheHeadOfEveryEnclosingLoop) {
  const auto set = node(builders->setvarPlaceholder(4));
  const auto inner = loop({play(wave("a", 64)), set});
  const auto outer = loop({inner});
  auto p = planner({outer});
  p->prepare();
  ASSERT_EQ(inner->loopBody->type, eNODE_SETVAR);
  EXPECT_EQ(inner->loopBody->reg, 4);
  // The same asm id on both nodes is what later makes the copy and the original print alike in a
  // tree dump.
  EXPECT_EQ(inner->loopBody->asmId, set->asmId);
  ASSERT_EQ(outer->loopBody->type, eNODE_SETVAR);
  EXPECT_EQ(outer->loopBody->next, inner);
}

TEST_F(PrefetchPrepareTest, TheFirstPlayAfterALockIsLoadedInFrontOfTheLock) {
  auto w = wave("w", 64);
  const auto lock = node(builders->lockPlaceholder(w));
  const auto first = play(w);
  const auto second = play(w);
  const auto unlock = node(builders->unlockPlaceholder(w));
  const auto after = play(w);
  // The expected order is load, lock, first, load, second, and so on. The first load has to come
  // before the lock, while the plays after it keep their loads right in front of them.
  auto p = planner({lock, first, second, unlock, after});
  p->prepare();
  const NodePtr load = first->loadNode.lock();
  ASSERT_TRUE(load);
  EXPECT_EQ(p->root()->next, load);
  EXPECT_EQ(load->next, lock);
  EXPECT_EQ(load->asmId, lock->asmId);
  EXPECT_EQ(lock->next, first);
  // The later plays have loads of their own, in front of them.
  EXPECT_EQ(first->next->next, second);
  EXPECT_NE(second->loadNode.lock(), load);

  // Single-slot mode leaves the lock alone.
  PrefetchFixture single(eVRXLI);
  // With this flag the load stays between the lock and the play, and the play works with an offset
  // register in place of an address register, which therefore remains -1.
  single.config.waveformAllocationFlag = 1;
  auto v = single.wave("v", 64);
  const auto lock2 = single.node(single.builders->lockPlaceholder(v));
  const auto play2 = single.play(v);
  auto q = single.planner({lock2, play2});
  q->prepare();
  EXPECT_EQ(q->root()->next, lock2);
  EXPECT_EQ(lock2->next, play2->loadNode.lock());
  EXPECT_NE(play2->offsetRegister, -1);
  EXPECT_EQ(play2->addressRegister, -1);
}

TEST_F(PrefetchPrepareTest, PlaysArePaddedAndSplitWhenTheirShareOfTheCacheIsTooSmall) {
  PrefetchFixture px(ePXAWG);  // granularity 16, minimum 32, cache 1 MiB
  auto small = px.wave("small", 100, 2);
  // One marker for each of the 100 x 2 values, so that the padding of the markers can be told from
  // the original ones.
  small->signal.markers.assign(200, 1);
  auto holder = px.wave("holder", 0);
  // A placeholder signal has a length but no samples, so padding may change the length and must
  // not create data.
  holder->signal = Signal::makePlaceholder(40, {0});
  // 524288 samples of 2 bytes: exactly the cache; one more granule splits.
  auto exact = px.wave("exact", 524288);
  auto over = px.wave("over", 524288 + 16);
  const auto ps = px.play(small);
  const auto ph = px.play(holder);
  const auto pe = px.play(exact);
  const auto po = px.play(over);
  auto p = px.planner({ps, ph, pe, po});
  p->prepare();
  // 100 is rounded up to the next multiple of 16, which is 112. Two channels make 224 values, and
  // the new ones at the end are zero for samples and markers alike.
  EXPECT_EQ(small->signal.length, 112u);
  ASSERT_EQ(small->signal.samples.size(), 224u);
  EXPECT_EQ(small->signal.samples[223], 0.0);
  EXPECT_EQ(small->signal.markers[199], 1);
  EXPECT_EQ(small->signal.markers[200], 0);
  EXPECT_EQ(holder->signal.length, 48u);
  EXPECT_TRUE(holder->signal.samples.empty());
  // 524288 x 2 = 1048576 bytes just fit, so the play stays whole.
  EXPECT_EQ(pe->splitCount, 1u);
  // 1048608 bytes divided by 524288, half the cache, gives 2 without the remainder, plus 1 makes 3
  // parts. The load must use the same count and the same offset register as the play, or the two
  // would step through the waveform differently.
  EXPECT_EQ(po->splitCount, (524288u * 2 + 32) / 524288 + 1);
  EXPECT_NE(po->offsetRegister, -1);
  const NodePtr load = po->loadNode.lock();
  EXPECT_EQ(load->splitCount, po->splitCount);
  EXPECT_EQ(load->offsetRegister, po->offsetRegister);
}

TEST_F(PrefetchPrepareTest, FifoMarksTheFirstPlayedAndEverySmallWaveform) {
  auto first = wave("first", 65536);
  auto small = wave("small", 64);
  auto large = wave("large", 65536);
  auto inLoop = wave("inLoop", 65536);
  // The allocation sizes are assigned by hand and do not follow from the sample counts: first has
  // 65536 samples but is given 4096, so it counts as small here as well.
  first->allocationSize = small->allocationSize = 4096;
  large->allocationSize = inLoop->allocationSize = 131072;
  auto p = planner({play(first), play(small), play(large), loop({play(inLoop)})});
  p->prepare();
  // Runs after prepare, because the marking looks at the loads and plays that stand in front of
  // each waveform.
  p->markFifoWaveforms();
  EXPECT_TRUE(first->fixedAllocation);
  EXPECT_TRUE(small->fixedAllocation);
  // Behind the loads and plays of marked waveforms up to the root: not
  // marked; inside a loop: marked.
  EXPECT_FALSE(large->fixedAllocation);
  EXPECT_TRUE(inLoop->fixedAllocation);
}

}  // namespace
}  // namespace orvex::awg
