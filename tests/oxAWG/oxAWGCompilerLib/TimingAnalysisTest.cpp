/*
 * Checks the cycle counts that a walk through an instruction list writes onto the links of a flow
 * graph. A test draws nodes and links with chart, then run walks a program whose entries carry the
 * id of their node; the time between arriving at one node and the next ends up on the link between
 * them. Delays have a kind, and paths of different length widen an exact delay to a range. Further
 * tests call instructionDelay directly, where each call depends on the playback state left by
 * earlier ones.
 */
#include "oxAWG/oxAWGCompilerLib/TimingAnalysis.hpp"

#include "AsmListFixture.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace orvex::awg {
namespace {

using namespace orvex::awg::testing;

// Only a range uses max, so it stays 0 for an exact delay.
constexpr Delay exactly(int64_t a) { return Delay{a, 0, eDELAY_EXACT}; }

// Ties an instruction to a graph node by its id. Entries left at -1 belong to no node, but their
// cycles still count towards the next link.
AsmEntry in(int32_t group, AsmEntry entry) {
  entry.groupId = group;
  return entry;
}
AsmEntry nop(int32_t group = -1) { return in(group, ins(op::nop, -1, -1, -1)); }

std::tuple<int64_t, int64_t, uint32_t> of(const Delay& d) { return {d.min, d.max, d.kind}; }

class TimingAnalysisTest : public ::testing::Test {
 protected:
  // Elements with links between them as listed.
  void chart(int count, const std::vector<std::pair<int, int>>& links) {
    for (int i = 0; i < count; ++i) {
      nodes.emplace_back(Element::inst, "e" + std::to_string(i), "global", i);
      graph->addNode(nodes.back());
    }
    // A link is opened at its source and closed at its target, so each pair must be finished
    // before the next begins.
    for (const auto& [from, to] : links) {
      graph->openLink(nodes[from], "");
      graph->closeLink(nodes[to]);
    }
  }
  int32_t id(int i) const { return nodes[i].id; }
  const Link& link(int from, int to) const {
    for (const Link& l : graph->links()) {
      if (l.source == id(from) && l.target == id(to)) return l;
    }
    // A link the test did not draw is a mistake in the test, so it throws instead of returning
    // something to compare.
    throw std::logic_error("no link");
  }
  static std::tuple<int64_t, int64_t, uint32_t> ofLink(const Link& l) {
    return {l.delayMin, l.delayMax, l.delayKind};
  }
  void run(std::vector<AsmEntry> list) {
    // The list is moved into a member so that it outlives this call, as the analysis does; tests
    // ask it for steps() afterwards.
    program = std::move(list);
    analysis = std::make_unique<TimingAnalysis>(constants, program);
    analysis->run(*graph, 0, exactly(0), -1);
  }
  // The nodes must go with the graph, since tests index them from 0 and chart appends.
  void reset() {
    graph = std::make_unique<FlowGraph>(constants);
    nodes.clear();
  }

  // Declared before the graph, whose initializer uses it.
  DeviceConstants constants = getDeviceConstants(ePXAWG);
  std::unique_ptr<FlowGraph> graph = std::make_unique<FlowGraph>(constants);
  std::vector<Element> nodes;
  std::vector<AsmEntry> program;
  std::unique_ptr<TimingAnalysis> analysis;
};

// Approximate wins over the other kinds, and a range enters such a sum with its midpoint: {2, 6}
// gives 4, and 10 + 4 = 14. Next comes the range, whose two ends are both shifted, so 5 + {2, 6}
// is {7, 11}. An unknown kind yields an exact 0.
TEST(DelayTest, SumsFollowTheKindsOfBothSides) {
  const Delay e{5, 0, eDELAY_EXACT}, r{2, 6, eDELAY_RANGE}, ap{10, 0, eDELAY_APPROXIMATE},
      al{3, 0, eDELAY_AT_LEAST};
  struct Case {
    Delay l, r;
    std::tuple<int64_t, int64_t, uint32_t> sum;
  };
  const std::vector<Case> cases = {
      {e, e, {10, 0, eDELAY_EXACT}},
      {r, r, {4, 12, eDELAY_RANGE}},
      {e, r, {7, 11, eDELAY_RANGE}},
      {r, e, {7, 11, eDELAY_RANGE}},
      {e, ap, {15, 0, eDELAY_APPROXIMATE}},
      {al, e, {8, 0, eDELAY_AT_LEAST}},
      {r, al, {5, 9, eDELAY_RANGE}},
      {al, r, {5, 9, eDELAY_RANGE}},
      {ap, al, {13, 0, eDELAY_APPROXIMATE}},
      {al, ap, {13, 0, eDELAY_APPROXIMATE}},
      {ap, r, {14, 0, eDELAY_APPROXIMATE}},
      {r, ap, {14, 0, eDELAY_APPROXIMATE}},
      {e, Delay{1, 0, static_cast<DelayKind>(7)}, {0, 0, eDELAY_EXACT}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(of(c.l + c.r), c.sum) << c.l.kind << "+" << c.r.kind;
  }
}

// Register 1 counts 3, 2, 1, 0, so the body link is passed three times and the way back twice. The
// last node costs a nop of 1 and a branch of 3 cycles, taken or not, hence 4 on both of its links.
TEST_F(TimingAnalysisTest, ACountedLoopIsFollowedRoundByRoundWithExactDelays) {
  chart(4, {{0, 1}, {1, 2}, {2, 1}, {2, 3}});
  run({in(id(0), addi(1, 0, 3)), label("loop"), in(id(1), addi(1, 1, -1)), in(id(2), nop()),
       in(id(2), branch(op::brnz, 1, "loop")), in(id(3), ins(op::end, -1, -1, -1))});
  EXPECT_EQ(ofLink(link(0, 1)), std::make_tuple(1, 0, eDELAY_EXACT));
  EXPECT_EQ(ofLink(link(1, 2)), std::make_tuple(1, 0, eDELAY_EXACT));
  EXPECT_EQ(ofLink(link(2, 1)), std::make_tuple(4, 0, eDELAY_EXACT));
  EXPECT_EQ(link(1, 2).updateCount, 3);
  EXPECT_EQ(link(2, 1).updateCount, 2);
  EXPECT_EQ(ofLink(link(2, 3)), std::make_tuple(4, 0, eDELAY_EXACT));
}

TEST_F(TimingAnalysisTest, TheFlowGraphEndsALoopItHasSeenOftenEnough) {
  chart(3, {{0, 1}, {1, 2}, {2, 1}});
  run({in(id(0), addi(1, 0, 100)), label("loop"), in(id(1), addi(1, 1, -1)), in(id(2), nop()),
       in(id(2), branch(op::brnz, 1, "loop"))});
  EXPECT_EQ(link(1, 2).updateCount, 5);  // the fifth arrival is refused
  // All 100 rounds would take about 400 steps.
  EXPECT_LT(analysis->steps(), 30u);
}

TEST_F(TimingAnalysisTest, LabelNamesMakeConditionsUnknownUnlessTheNodePlayed) {
  struct Case {
    const char* what;
    AsmEntry before;
    AsmEntry test;
    std::string target;
    std::tuple<int64_t, int64_t, uint32_t> delay;
  };
  // brz on a register known to be 0: only the taken way (5 cycles) unless
  // the label makes the condition unknown; the way through two nops is 7.
  const std::vector<Case> cases = {
      {"plain", nop(), branch(op::brz, 1, "x"), "x", {5, 0, eDELAY_EXACT}},
      {"true", nop(), branch(op::brz, 1, "if_true_1"), "if_true_1", {5, 7, eDELAY_RANGE}},
      {"true after a play",
       ins(op::wvfi, -1, 0, -1, {0}),
       branch(op::brz, 1, "if_true_1"),
       "if_true_1",
       {5, 0, eDELAY_EXACT}},
      {"end", nop(), branch(op::brz, 1, "loop_end"), "loop_end", {5, 7, eDELAY_RANGE}},
      {"end on R0", nop(), branch(op::brnz, 0, "loop_end"), "loop_end", {7, 0, eDELAY_EXACT}},
  };
  // The taken way costs addi 1, the entry before the branch 1 and the branch 3, together 5;
  // falling through adds two nops for 7. Where the label hides the condition both ways are
  // followed and give the range 5 to 7. The test on R0 stays known despite its label, and brnz is
  // not taken there.
  for (const Case& c : cases) {
    reset();
    chart(2, {{0, 1}});
    // The play costs a cycle as the nop does.
    run({in(id(0), addi(1, 0, 0)), in(id(0), c.before), in(id(0), c.test), nop(), nop(), label(c.target),
         in(id(1), ins(op::end, -1, -1, -1))});
    EXPECT_EQ(ofLink(link(0, 1)), c.delay) << c.what;
  }
}

TEST_F(TimingAnalysisTest, BranchBudgetEndsLoopsExceptInPlayingNodesWhichHitTheStepLimit) {
  chart(1, {});
  // brgz on 0 is taken: the loop only ends by the budget, at its 1001st test.
  run({in(id(0), addi(1, 0, 0)), label("loop"), in(id(0), branch(op::brgz, 1, "loop"))});
  // The addi is one step, and each round adds the label and the branch, 2003 in total.
  EXPECT_EQ(analysis->steps(), 1u + 2u * 1001u);  // a label is a step too

  reset();
  chart(1, {});
  EXPECT_THAT(
      ::orvex::testing::thrownBy<TimingAnalysisException>([&] {
        // The play in the node lifts the branch budget, so nothing ends this loop before the step
        // limit, which throws.
        run({label("loop"), in(id(0), ins(op::wvfi, -1, 0, -1, {32})), in(id(0), jump("loop"))});
      }),
      ::orvex::testing::Threw<TimingAnalysisException>("Ops! Sorry, your simulation didn't reach an end"));
}

TEST_F(TimingAnalysisTest, WaitsCountThePendingPlaybackAndTriggerTime) {
  chart(3, {{0, 1}, {1, 2}});
  const auto mask = [](int32_t reg) { return ins(op::addiu, reg, -1, 0, {0x20000}); };
  run({in(id(0), addi(1, 0, 100)), in(id(0), mask(2)), in(id(0), ins(op::st, -1, -1, 1, {26})),
       in(id(1), ins(op::wtrig, -1, 2, 2)), in(id(2), nop())});
  // The wait lasts the 100 cycles stored from register 1 plus 4 more. It is exact only with the
  // mask value in register 2; with 5 there, as in the next run, just a lower bound of 1 is known.
  EXPECT_EQ(ofLink(link(1, 2)), std::make_tuple(104, 0, eDELAY_EXACT));

  reset();
  chart(3, {{0, 1}, {1, 2}});
  run({in(id(0), addi(1, 0, 100)), in(id(0), addi(2, 0, 5)), in(id(0), ins(op::st, -1, -1, 1, {26})),
       in(id(1), ins(op::wtrig, -1, 2, 2)), in(id(2), nop())});
  EXPECT_EQ(ofLink(link(1, 2)), std::make_tuple(1, 0, eDELAY_AT_LEAST));

  // The calls below share one state, so their order matters.
  TimingAnalysis waves(constants, program);
  EXPECT_EQ(of(waves.instructionDelay(ins(op::cwvf, -1, -1, -1, {1 | (3 << 2)}).instruction)),
            of(exactly(1)));
  // (3 + 1) x (1600 / 2) >> 3 = 400 cycles of playback.
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wvf, -1, 0, -1, {1600}).instruction)), of(exactly(1)));
  // wvfi does not wait for the playback that is pending.
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wvfi, -1, 0, -1, {1600}).instruction)), of(exactly(1)));
  // wvf first waits out the pending 400 cycles, then takes 1 itself. The result is 401 and not
  // 801, so the playback of wvfi replaced the earlier one instead of adding to it.
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wvf, -1, 0, -1, {1600}).instruction)), of(exactly(401)));
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wwvf, -1, -1, -1).instruction)), of(exactly(401)));
  EXPECT_EQ(of(waves.instructionDelay(ins(op::prf, -1, 0, 0, {160}).instruction)), of(exactly(1)));
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wprf, -1, -1, -1).instruction)),
            std::make_tuple(11, 0, eDELAY_APPROXIMATE));
}

TEST_F(TimingAnalysisTest, UnknownPlaybackAndRegistersBeyondTheFileGiveLowerBounds) {
  TimingAnalysis waves(constants, program);
  waves.instructionDelay(ins(op::cwvf, -1, -1, -1, {0}).instruction);  // no channel
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wvfi, -1, 0, -1, {1600}).instruction)), of(exactly(1)));
  // Without a channel the length of the playback can't be computed, so waiting for it gives only a
  // lower bound.
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wwvf, -1, -1, -1).instruction)),
            std::make_tuple(1, 0, eDELAY_AT_LEAST));
  waves.instructionDelay(ins(op::cwvf, -1, -1, -1, {1}).instruction);
  // Register 400 lies beyond the file. The play itself still costs 1, but its length is unknown,
  // which shows in the wait of the next wvf.
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wvfs, 400, 0, -1, {64}).instruction)), of(exactly(1)));
  EXPECT_EQ(of(waves.instructionDelay(ins(op::wvf, -1, 0, -1, {16}).instruction)),
            std::make_tuple(1, 0, eDELAY_AT_LEAST));

  // A branch on a register beyond the file is unknown: both ways are taken.
  chart(2, {{0, 1}});
  run({in(id(0), addi(40, 0, 0)), in(id(0), branch(op::brz, 40, "x")), nop(), label("x"),
       in(id(1), ins(op::end, -1, -1, -1))});
  // Taken, the way costs addi 1 and branch 3, together 4; the nop on the other way makes it 5.
  EXPECT_EQ(ofLink(link(0, 1)), std::make_tuple(4, 5, eDELAY_RANGE));
}

TEST_F(TimingAnalysisTest, MissingLabelsAndRegisterFieldsFail) {
  chart(1, {});
  struct Case {
    AsmEntry entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {jump("nowhere"), "label 'nowhere' not found"},
      {addi(-1, 0, 5), "\taddi R0, 5"},
      {branch(op::brnz, -1, "x"), "\tbrnz x"},
      {ins(op::wvfs, 1, 2, -1, {4}), "\twvfs R1, R2, 4"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(::orvex::testing::thrownBy<TimingAnalysisException>([&] {
                  run({c.entry, label("x")});
                }),
                ::orvex::testing::Threw<TimingAnalysisException>(c.message));
  }
}

}  // namespace
}  // namespace orvex::awg
