#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"

#include "AsmListFixture.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace orvex::awg {
namespace {

using namespace orvex::awg::testing;

struct Reported {
  std::string text;
  int32_t line;
  bool operator==(const Reported& o) const { return text == o.text && line == o.line; }
};

class OptimizerTest : public ::testing::Test {
 protected:
  Optimizer make(uint64_t flags, std::weak_ptr<CancelCallback> cancel = {}) {
    return Optimizer(
        constants, flags,
        [this](const std::string& t, int32_t l) {
          errors.push_back({t, l});
        },
        [this](const std::string& t, int32_t l) {
          infos.push_back({t, l});
        },
        std::move(cancel));
  }
  // Opcodes of the result, deleted entries as "-".
  static std::vector<std::string> shape(const std::vector<AsmEntry>& list) {
    std::vector<std::string> out;
    for (const AsmEntry& e : list) out.push_back(deleted(e) ? "-" : e.instruction.toString());
    return out;
  }

  DeviceConstants constants = getDeviceConstants(ePXAWG);
  std::vector<Reported> errors;
  std::vector<Reported> infos;
};

TEST_F(OptimizerTest, JumpsToTheNextEntryGoThroughLabelsAndDeletedEntriesOnly) {
  AsmEntry kept = jump("c");
  kept.keep = 1;
  const std::vector<AsmEntry> list = {
      jump("a"),
      none(),
      label("x"),
      label("a"),  // through a none entry and another label
      branch(op::brnz, 3, "b"),
      label("b"),  // conditional branches too
      jump("d"),
      addi(1, 0, 5),
      label("d"),  // an instruction in between
      kept,
      label("c"),  // kept for a case table
      jump("e"),   // end of the list
  };
  const auto result = make(eOPT_JUMPS_TO_NEXT).optimize(list);
  EXPECT_EQ(shape(result), (std::vector<std::string>{"-", "-", "x:", "a:", "-", "b:", "\tjmp d",
                                                     "\taddi R1, R0, 5", "d:", "\tjmp c", "c:", "\tjmp e"}));
}

TEST_F(OptimizerTest, UnreachableCodeEndsAtLabelsThatEarlierBranchesTarget) {
  const NodePtr root = Node::make(0, 0);
  const NodePtr played = Node::make(1, 0);
  const NodePtr after = Node::make(2, 0);
  root->next = played;
  played->next = after;
  linkParents(root);

  AsmEntry carrier = ins(op::wvf, -1, 0, -1, {16});
  carrier.node = played;
  const std::vector<AsmEntry> list = {
      branch(op::brz, 3, "late"),  // a branch on R3 may fall through
      addi(1, 0, 1),
      jump("target"),
      carrier,
      message("eunreachable", 4),
      label("untargeted"),  // nothing targets it: stays, code behind it still dead
      addi(2, 0, 2),
      label("target"),               // the jmp above targets it: reachable again
      branch(op::brz, 0, "target"),  // a branch on R0 is always taken
      addi(3, 0, 3),
      label("later"),  // only a later branch targets it
      addi(4, 0, 4),
      label("late"),  // the first branch targets it
      jump("later"),
  };
  const auto result = make(eOPT_UNREACHABLE).optimizeEarly(list);
  EXPECT_EQ(shape(result),
            (std::vector<std::string>{"\tbrz R3, late", "\taddi R1, R0, 1", "\tjmp target", "-", "-",
                                      "untargeted:", "-", "target:", "\tbrz R0, target", "-", "later:", "-",
                                      "late:", "\tjmp later"}));
  EXPECT_EQ(root->next, after);  // the dead play left the prefetch tree
  EXPECT_EQ(shape(make(0).optimizeEarly(list)).at(3), "\twvf R0, 16");
}

TEST_F(OptimizerTest, UnusedLabelsGoAndAdjacentOnesMergeIntoTheFirst) {
  const std::vector<AsmEntry> list = {
      label("first"),     label("second"), label("third"),      label("unused"), addi(1, 0, 1),
      label("apart"),     none(),          label("behindNone"), jump("second"),  branch(op::brnz, 2, "third"),
      jump("behindNone"), jump("apart"),   jump("first"),
  };
  const auto result = make(eOPT_LABELS).optimize(list);
  EXPECT_EQ(shape(result), (std::vector<std::string>{"first:", "-", "-", "-", "\taddi R1, R0, 1", "apart:",
                                                     "-", "behindNone:", "\tjmp first", "\tbrnz R2, first",
                                                     "\tjmp behindNone", "\tjmp apart", "\tjmp first"}));
  EXPECT_TRUE(result[1].instruction.label.empty());
  EXPECT_TRUE(result[2].instruction.label.empty());
}

TEST_F(OptimizerTest, ConstantPairWithZeroLowPartBecomesOneUpperLoad) {
  AsmEntry keptLoad = addi(6, 0, 0);
  keptLoad.keep = 1;
  const std::vector<AsmEntry> list = {
      addi(5, 0, 0), ins(op::addiu, 5, -1, 5, {3}),  // fused
      addi(7, 0, 1), ins(op::addiu, 7, -1, 7, {3}),  // low part not zero
      keptLoad,      ins(op::addiu, 6, -1, 6, {3}),  // kept
      addi(8, 0, 0), ins(op::addiu, 9, -1, 8, {3}),  // another destination
      addi(4, 0, 0),                                 // last entry
  };
  const auto result = make(eOPT_IMMEDIATES).optimize(list);
  EXPECT_EQ(shape(result),
            (std::vector<std::string>{"-", "\taddiu R5, R0, 3", "\taddi R7, R0, 1", "\taddiu R7, R7, 3",
                                      "\taddi R6, R0, 0", "\taddiu R6, R6, 3", "\taddi R8, R0, 0",
                                      "\taddiu R9, R8, 3", "\taddi R4, R0, 0"}));
}

TEST_F(OptimizerTest, MessageEntriesAreReportedWithTheirLineAndDeletedWhateverTheFlags) {
  const std::vector<AsmEntry> list = {message("ebad thing", 7), message("inote", 9), message("wdropped", 11),
                                      message("", 12), addi(1, 0, 1)};
  for (const uint64_t flags : {uint64_t{0}, uint64_t{255}}) {
    errors.clear();
    infos.clear();
    const auto result = make(flags).optimize(list);
    EXPECT_EQ(errors, (std::vector<Reported>{{"bad thing", 7}}));
    EXPECT_EQ(infos, (std::vector<Reported>{{"note", 9}}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(deleted(result[i])) << i;
  }
  Optimizer unbound(constants, 0, nullptr, nullptr);
  EXPECT_THROW(unbound.optimize(list), std::bad_function_call);
}

class AnsweringCancel : public CancelCallback {
 public:
  explicit AnsweringCancel(std::function<bool()> answer) : answer_(std::move(answer)) {}
  bool operator()() override { return answer_(); }

 private:
  std::function<bool()> answer_;
};

TEST_F(OptimizerTest, CancelDuringRegisterPassesInterruptsInsteadOfReturningAPartialList) {
  const std::vector<AsmEntry> list = {addi(1, 0, 1), ins(op::st, -1, -1, 1, {26}), message("elate", 3)};
  auto yes = std::make_shared<AnsweringCancel>([] { return true; });
  Optimizer cancelled = make(255, yes);
  EXPECT_THAT(::orvex::testing::thrownBy<OXInterruptException>([&] { cancelled.optimize(list); }),
              ::orvex::testing::Threw<OXInterruptException>("Compiler interrupted."));
  EXPECT_TRUE(errors.empty());  // the compile ended before the messages

  auto throwing =
      std::make_shared<AnsweringCancel>([]() -> bool { throw std::runtime_error("from the caller"); });
  EXPECT_THROW(make(255, throwing).optimize(list), std::runtime_error);

  auto no = std::make_shared<AnsweringCancel>([] { return false; });
  EXPECT_EQ(shape(make(255, no).optimize(list)).at(1), "\tst R1, 26");
}

}  // namespace
}  // namespace orvex::awg
