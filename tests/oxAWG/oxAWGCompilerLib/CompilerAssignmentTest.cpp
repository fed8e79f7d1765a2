/*
 * Checks what an assignment does for each kind of target. A var gets code that writes its
 * register, a const, cvar, string or wave is rewritten in the scope at compile time, and a wave
 * element changes the samples of a waveform in the table. Most tests run source text through
 * last(); others call real.assign() with hand-built operands to reach states directly. Messages
 * pile up within a test, and the list keeps one per line and text, so repeated failures are given
 * different line numbers.
 */
#include "OperatorsFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using Lines = std::vector<std::string>;
using Samples = std::vector<double>;

class CompilerAssignmentTest : public OperatorsFixture {
 protected:
  // The "=" node of a hand-made assignment to `target`.
  static std::shared_ptr<Expression> assignment(const std::string& target) {
    // Only the target is added as a child; the right side is missing because assign() receives its
    // evaluated result as an argument.
    auto op = node(eOPERATOR);
    op->op = eOP_ASSIGN;
    op->children.push_back(name(target));
    return op;
  }
  static EvalResultsPtr value(VarType type, ValueTag tag, const Value& v, int32_t reg = -1) {
    auto result = std::make_shared<EvalResults>();
    result->setValue(type, tag, v, reg);
    return result;
  }
  // The value of a wave variable is the name of a waveform in the table, so two variables with
  // equal names share their samples.
  std::string waveNameOf(const std::string& variable) {
    return last(variable + ";")->values.at(0).value.toString();
  }
  // Returns a copy of the samples, looked up through the variable's current name. After a write
  // has moved the variable to another waveform, this reads the new one.
  Samples samplesOf(const std::string& variable) {
    return table->getWaveform(waveNameOf(variable))->signal.samples;
  }
};

TEST_F(CompilerAssignmentTest, VarTargetsGetInstructionsAndASetvar) {
  last("var x = 0; var y = 0;");
  const std::string rx = "R" + std::to_string(reg("x"));
  const std::string ry = "R" + std::to_string(reg("y"));
  struct Case {
    const char* program;
    std::string first;
  };
  // The copy is one addi into the target's own register: from R0 for a constant, with 2.7 cut to
  // 2, or from the source register with 0 added.
  const Case cases[] = {
      {"x = 5;", "\taddi " + rx + ", R0, 5"},
      {"x = 2.7;", "\taddi " + rx + ", R0, 2"},
      {"x = y;", "\taddi " + rx + ", " + ry + ", 0"},
  };
  for (const Case& c : cases) {
    const EvalResultsPtr result = last(c.program);
    ASSERT_EQ(result->asmList.size(), 2u) << c.program;
    EXPECT_EQ(result->asmList[0].instruction.toString(), c.first) << c.program;
    // The second entry holds no instruction, just a node that marks the write. Entry and node must
    // carry the same asmId, and the result hands out that very node.
    const AsmEntry& setvar = result->asmList[1];
    EXPECT_EQ(setvar.instruction.opcode, op::noInstruction) << c.program;
    ASSERT_NE(setvar.node, nullptr) << c.program;
    EXPECT_EQ(setvar.node->type, 16u) << c.program;
    EXPECT_EQ(setvar.node->asmId, setvar.asmId) << c.program;
    EXPECT_EQ(result->node, setvar.node) << c.program;
    // Writing a var leaves no value behind, which is why the chain "y = x = 5" is refused in
    // MismatchesAreReported.
    EXPECT_TRUE(result->values.empty()) << c.program;
  }
  // The source's own instructions come before the copy.
  const EvalResultsPtr computed = last("x = y + 3;");
  // With y = 4 the sum 7 has to be computed before it is copied into x; a copy placed first would
  // read a register not yet written.
  RegisterInterpreter machine;
  machine.set(reg("y"), 4).run(computed->asmList);
  EXPECT_EQ(machine.get(reg("x")), 7);
  EXPECT_TRUE(realMessages().empty());
}

TEST_F(CompilerAssignmentTest, CompileTimeTargetsAreRewrittenInTheScope) {
  // Unlike a var target, a compile-time target hands its value on as the statement's result, and
  // no register is involved.
  const EvalResultsPtr constant = last("const k = 2;");
  ASSERT_EQ(constant->values.size(), 1u);
  EXPECT_EQ(constant->values[0].varType, eCONST);
  EXPECT_EQ(last("k;")->values.at(0).value.toDouble(), 2.0);

  const EvalResultsPtr cvar = last("cvar c; c = 1.5;");
  ASSERT_EQ(cvar->values.size(), 1u);
  EXPECT_EQ(cvar->values[0].varType, eCVAR);
  EXPECT_EQ(cvar->values[0].value, Value(1.5));
  EXPECT_EQ(last("c;")->values.at(0).value.toDouble(), 1.5);
  // The source is read when the statement is evaluated, so c changes from 1.5 to the 2 of k.
  last("c = k;");
  EXPECT_EQ(last("c;")->values.at(0).value.toDouble(), 2.0);

  const EvalResultsPtr text = last("string s; s = \"ab\";");
  ASSERT_EQ(text->values.size(), 1u);
  EXPECT_EQ(text->values[0].varType, eSTRING);
  EXPECT_EQ(last("s;")->values.at(0).value.toString(), "ab");
  EXPECT_TRUE(realMessages().empty());
}

TEST_F(CompilerAssignmentTest, WaveTargets) {
  last("wave w = vect(0.1, 0.2, 0.3, 0.4); wave u = vect(0.5); wave e;");
  // Assigning a wave passes on the name, so e and w then refer to one waveform in the table.
  const EvalResultsPtr fromWave = last("e = w;");
  ASSERT_EQ(fromWave->values.size(), 1u);
  EXPECT_EQ(fromWave->values[0].varType, eWAVE);
  EXPECT_EQ(waveNameOf("e"), waveNameOf("w"));

  // A text that names a waveform of the table.
  const std::string uName = waveNameOf("u");
  last("e = \"" + uName + "\";");
  EXPECT_EQ(waveNameOf("e"), uName);
  // One that names none: the variable keeps its waveform.
  last("e = \"nowave\";");
  EXPECT_EQ(realMessages(), (Lines{"E no waveform with the name 'nowave' found"}));
  EXPECT_EQ(waveNameOf("e"), uName);

  // A text tagged arg: the variable gets a new, empty waveform.
  const EvalResultsPtr pending =
      real.assign(last("e;"), value(eSTRING, eTAG_ARG, Value("text")), assignment("e"), scope);
  // The result carries the new waveform's name with the arg tag still on it. It is the same name
  // that e now holds and that the table knows.
  ASSERT_EQ(pending->values.size(), 1u);
  EXPECT_EQ(pending->values[0].tag, eTAG_ARG);
  const std::string fresh = pending->values[0].value.toString();
  EXPECT_EQ(waveNameOf("e"), fresh);
  EXPECT_NE(fresh, uName);
  EXPECT_TRUE(table->hasWaveform(fresh));
}

TEST_F(CompilerAssignmentTest, ElementWrites) {
  last("wave w = vect(0.1, 0.2, 0.3, 0.4);");
  const WaveformPtr original = table->getWaveform(waveNameOf("w"));
  // Set beforehand so that the write can be seen to clear the marker of the sample it replaces.
  original->signal.markers[3] = 1;
  // The variable is the waveform's single user, so the write happens in place: the pointer fetched
  // above sees the cleared marker and the modified flag.
  const EvalResultsPtr result = last("w[3] = 0.5;");
  EXPECT_TRUE(result->values.empty());
  EXPECT_EQ(samplesOf("w"), (Samples{0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ(original->signal.markers[3], 0);
  EXPECT_TRUE(original->modified);
  EXPECT_TRUE(realMessages().empty());
}

// A waveform that two variables hold is copied before one of them writes.
TEST_F(CompilerAssignmentTest, ElementWriteCopiesASharedWaveform) {
  // Two equal rect calls yield one waveform with a use count of 2, which the two assertions below
  // confirm before the write is tried.
  last("wave w = rect(4, 0.5); wave u = rect(4, 0.5);");
  const WaveformPtr shared = table->getWaveform(waveNameOf("w"));
  ASSERT_EQ(waveNameOf("u"), shared->name);
  ASSERT_EQ(shared->useCount, 2u);
  // The write moves w to a copy and gives up its use of the shared waveform, whose count drops
  // from 2 to 1. Without the copy, u would change as well.
  last("w[3] = 0.25;");
  EXPECT_NE(waveNameOf("w"), shared->name);
  EXPECT_EQ(samplesOf("w"), (Samples{0.5, 0.5, 0.5, 0.25}));
  EXPECT_EQ(samplesOf("u"), (Samples{0.5, 0.5, 0.5, 0.5}));
  EXPECT_EQ(shared->useCount, 1u);
  EXPECT_FALSE(shared->modified);
  // Now alone, the copy is written in place.
  const std::string copy = waveNameOf("w");
  last("w[0] = 0;");
  EXPECT_EQ(waveNameOf("w"), copy);
  EXPECT_EQ(samplesOf("w"), (Samples{0.0, 0.5, 0.5, 0.25}));
}

TEST_F(CompilerAssignmentTest, ElementOutsideTheSamplesWritesNothing) {
  last("wave w = vect(0.1, 0.2);");
  // Index 2 is the first one past the two samples 0 and 1. The target has no values of its own,
  // just this element, and assign() finds the waveform and the index through it.
  const EvalResultsPtr element = value(eWAVE, eTAG_VECT, Value(2u));
  element->waveform = table->getWaveform(waveNameOf("w"));
  auto target = std::make_shared<EvalResults>();
  target->element = element;
  const EvalResultsPtr result =
      real.assign(target, value(eCONST, eTAG_NONE, Value(0.5)), assignment("w"), scope);
  EXPECT_TRUE(result->values.empty());
  EXPECT_EQ(realMessages(), (Lines{"E the array index is out of the array range"}));
  EXPECT_EQ(samplesOf("w"), (Samples{0.1, 0.2}));
  EXPECT_FALSE(element->waveform->modified);
}

TEST_F(CompilerAssignmentTest, MismatchesAreReported) {
  last(
      "var x = 0; var y; const k = 2; string s; wave w = vect(0.1, 0.2, 0.3); wave v = vect(0.4, 0.5, 0.6);");
  struct Case {
    const char* program;
    const char* message;
  };
  // A refused element write names its target by the source's kind: a wave or a string can't go to
  // a "const", while a var can't go to a "wave". In "y = x = 5" the inner assignment succeeds but
  // leaves no value, so the outer one fails and the inner one's instructions are dropped too.
  const Case cases[] = {
      {"s = 5;", "can't assign a const to a string variable"},
      {"x = \"a\";", "can't assign a string to a var variable"},
      {"k = x;", "can't assign a var to a const variable"},
      {"x = w;", "can't assign a wave to a var variable"},
      {"w = 5;", "can't assign a const to a wave variable"},
      {"w[1] = v;", "can't assign a wave to a const variable"},
      // An element read is a cvar sample; only a write goes through the element.
      {"w = v[2];", "can't assign a cvar to a wave variable"},
      {"w[1] = \"a\";", "can't assign a string to a const variable"},
      {"w[1] = x;", "can't assign a var to a wave variable"},
      {"k = 3;", "tried to modify const value"},
      // A source without value must not leave the target silently unset.
      {"y = x = 5;", "can't assign a notype to a var variable"},
      {"x = nothing();", "can't assign a notype to a var variable"},
  };
  std::string lines;
  for (const Case& c : cases) {
    real.setErrorFlag(false);
    // One more newline moves each case to a line of its own. The last two cases have the same text
    // and would otherwise merge into one message, failing the count after the loop.
    lines += "\n";
    const EvalResultsPtr result = last(lines + c.program);
    EXPECT_EQ(realMessages().back(), std::string("E ") + c.message) << c.program;
    EXPECT_TRUE(real.errorFlag()) << c.program;
    EXPECT_TRUE(result->asmList.empty()) << c.program;
  }
  EXPECT_EQ(realMessages().size(), std::size(cases));
  // The refused const write still yields the source's value.
  const EvalResultsPtr refused = last("\n\n\n\n\n\n\n\n\n\n\n\n\n\nk = 3;");
  ASSERT_EQ(refused->values.size(), 1u);
  EXPECT_EQ(refused->values[0].varType, eCONST);
  EXPECT_EQ(refused->values[0].value, last("3;")->values.at(0).value);
}

TEST_F(CompilerAssignmentTest, ScopeRefusalsBecomeErrorsWithTheSourceValue) {
  last("const k = 2;");
  const Value five(5.0);
  // A var target whose name is a const, and a name nobody declared.
  const EvalResultsPtr wrongKind =
      real.assign(value(eVAR, eTAG_NONE, Value(), 3), value(eCONST, eTAG_BOOL, five), assignment("k"), scope);
  // The scope refuses the write, yet the result keeps the source's type, tag and value, so an
  // enclosing expression can still go on with them.
  ASSERT_EQ(wrongKind->values.size(), 1u);
  EXPECT_EQ(wrongKind->values[0].varType, eCONST);
  EXPECT_EQ(wrongKind->values[0].tag, eTAG_BOOL);
  EXPECT_EQ(wrongKind->values[0].value, five);
  // assign() is called without a parsed statement here, so the line is set by hand to keep this
  // message apart from the one before.
  real.setCurrentLine(2);
  const EvalResultsPtr undeclared = real.assign(value(eCVAR, eTAG_NONE, Value()),
                                                value(eCONST, eTAG_NONE, five), assignment("nosuch"), scope);
  ASSERT_EQ(undeclared->values.size(), 1u);
  EXPECT_EQ(realMessages().size(), 2u);
  EXPECT_TRUE(real.errorFlag());

  // A source with several values gives a typeless value of the last one.
  auto several = std::make_shared<EvalResults>();
  // Two values have no common type, so the message calls the source notype, and nothing is handed
  // on.
  several->values = {EvalResultValue{eCONST, eTAG_NONE, Value(1.0), -1},
                     EvalResultValue{eCONST, eTAG_NONE, five, -1}};
  real.setCurrentLine(3);
  const EvalResultsPtr fromSeveral =
      real.assign(value(eCONST, eTAG_NONE, Value()), several, assignment("k"), scope);
  EXPECT_EQ(realMessages().back(), "E can't assign a notype to a const variable");
  EXPECT_TRUE(fromSeveral->values.empty());
}

// A cvar declared outside a loop is refused inside it; the statement's
// value is still the source's.
TEST_F(CompilerAssignmentTest, WriteInsideALoopScopeIsRefused) {
  last("cvar c = 1;");
  // The loop scope is a child of the one that holds c, so the name is found through the parent,
  // but the write has to cross the loop's border. The final read uses the outer scope and still
  // gets 1.
  const auto loop = scope->createChild("loop");
  loop->setScopeKind(eSCOPE_LOOP);
  const EvalResultsPtr result = real.evaluate(parse("c = 2;"), loop);
  EXPECT_EQ(realMessages(),
            (Lines{"E can't modify a cvar variable depending on a var or inside of a repeat loop"}));
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].varType, eCONST);
  EXPECT_EQ(last("c;")->values.at(0).value.toDouble(), 1.0);
}

// A target without a single value is left alone without a message.
TEST_F(CompilerAssignmentTest, TargetWithoutValueIsSilent) {
  // This target has neither values nor an element. The one in
  // ElementOutsideTheSamplesWritesNothing lacks values too, but its element makes assign() check
  // the index and report it.
  const EvalResultsPtr result = real.assign(std::make_shared<EvalResults>(),
                                            value(eCONST, eTAG_NONE, Value(1.0)), assignment("x"), scope);
  EXPECT_TRUE(result->values.empty());
  EXPECT_TRUE(result->asmList.empty());
  EXPECT_TRUE(realMessages().empty());
  EXPECT_FALSE(real.errorFlag());
}

}  // namespace
}  // namespace orvex::awg::testing
