/*
 * Compiles small whole programs and checks what comes out: messages, constants and strings in the
 * scope, listings, flow graph elements and, after running the code in a register interpreter, the
 * values of vars. program() evaluates a text with the current compiler and scope, so later texts
 * in a test still see earlier declarations and messages. fresh() replaces both, and messagesOf()
 * calls it before each text. A register must be read while the scope that compiled the code is
 * still in place.
 */
#include "CompilerFixture.hpp"
#include "RegisterInterpreter.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::thrownBy;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The real evaluator with the real built-in registry, over whole programs.
class CompilerFunctions : public CompilerFixture {
 protected:
  CompilerFunctions() { fresh(); }

  // A new evaluator and global scope, as for a new compile.
  void fresh() {
    // Evaluator, scope and numbering start over together. Expected listings name registers and
    // labels outright, such as R1 and else0, and would shift if an earlier program's count carried
    // on.
    real = std::make_unique<Compiler>(config, device, table);
    scope = std::make_shared<GlobalResources>(staticScope);
    resetCompileNumbering();
  }

  EvalResultsPtr program(const std::string& text) {
    // Several programs may run on one evaluator, so each begins at nesting depth 0 whatever the
    // last one left behind.
    real->setDepth(0);
    EvalResultsPtr result = real->evaluate(parse(text), scope);
    return result ? result : std::make_shared<EvalResults>();
  }

  // Puts each message into one string for matching: a letter for the kind, the line and the text,
  // as in "E 3: ...". Whatever is neither an error nor a warning gets I.
  std::vector<std::string> realMessages() const {
    std::vector<std::string> lines;
    for (const CompilerMessage& m : real->getMessages()) {
      lines.push_back(std::string(m.kind == eERROR     ? "E "
                                  : m.kind == eWARNING ? "W "
                                                       : "I ") +
                      std::to_string(m.line) + ": " + m.text);
    }
    return lines;
  }

  // The messages of the program compiled afresh.
  std::vector<std::string> messagesOf(const std::string& text) {
    fresh();
    program(text);
    return realMessages();
  }

  // Runs the program's code and answers the register of the named var.
  int32_t runAndRead(const EvalResults& result, const std::string& variable) {
    // The code runs from its start on a new machine, so reading y and then z executes the program
    // twice and neither reading depends on the other.
    RegisterInterpreter machine;
    machine.run(result.asmList);
    return machine.get(scope->getVariableRegister(variable));
  }

  // The listing without the leading tab of instructions.
  static std::vector<std::string> code(const EvalResults& result) {
    std::vector<std::string> lines = listing(result);
    for (std::string& line : lines) {
      if (!line.empty() && line[0] == '\t') line.erase(0, 1);
    }
    return lines;
  }

  // Labels are told from instructions by the colon at the end of the line. The colon stays in the
  // answer, so a caller looking for the jump must cut the last character first.
  static std::vector<std::string> labels(const EvalResults& result) {
    std::vector<std::string> names;
    for (const AsmEntry& entry : result.asmList) {
      const std::string line = entry.instruction.toString();
      if (!line.empty() && line.back() == ':') names.push_back(line);
    }
    return names;
  }

  std::unique_ptr<Compiler> real;
};

// Two calls give two copies of the body: twice(x) with x = 3 leaves 6 in y, and twice(5) leaves 10
// in z. The definition itself adds no label, hence two labels and not three.
TEST_F(CompilerFunctions, CallsExpandTheBodyInlineWithAReturnLabelEach) {
  const auto result =
      program("var twice(var a) {\n  return a + a;\n}\nvar x = 3;\nvar y = twice(x);\nvar z = twice(5);\n");
  EXPECT_THAT(realMessages(), IsEmpty());
  EXPECT_EQ(runAndRead(*result, "y"), 6);
  EXPECT_EQ(runAndRead(*result, "z"), 10);
  const std::vector<std::string> found = labels(*result);
  ASSERT_EQ(found.size(), 2u);
  for (const std::string& label : found) EXPECT_EQ(label.rfind("ret", 0), 0u) << label;
  EXPECT_NE(found[0], found[1]);
  // f(x) copies x's register, f(5) loads the constant from R0.
  const std::vector<std::string> code = listing(*result);
  EXPECT_THAT(code, Contains(HasSubstr("addi R" + std::to_string(scope->getVariableRegister("y")))));
  EXPECT_THAT(code, Contains(HasSubstr(", R0, 5")));
  EXPECT_THAT(code, Contains(HasSubstr(", R" + std::to_string(scope->getVariableRegister("x")) + ", 0")));
  // Each expansion's return jumps to its own label; the calls are drawn
  // as one function element each.
  EXPECT_THAT(code, Contains("\tjmp " + found[0].substr(0, found[0].size() - 1)));
  EXPECT_THAT(code, Contains("\tjmp " + found[1].substr(0, found[1].size() - 1)));
  fresh();
  program("void f(var a) {\n  a = 1;\n}\nvar x = 0;\nf(x);\nf(2);\n");
  std::vector<std::string> drawn;
  for (const Element& element : real->flowGraph().elements()) {
    if (element.type == Element::func) drawn.push_back(element.code + " " + std::to_string(element.lineNr));
  }
  EXPECT_THAT(drawn, ElementsAre("f(x) 5", "f(2) 6"));
}

TEST_F(CompilerFunctions, EveryPathReturningPassesTheDefinitionCheck) {
  fresh();
  // Both branches return, so no path reaches the end, unlike the if without an else in
  // DefinitionErrors. With c = 0 the call takes the else branch and k becomes 2.
  program(
      "const pick(const c) {\n  if (c) {\n    return 1;\n  } else {\n    return 2;\n  }\n}\n"
      "const k = pick(0);\n");
  EXPECT_THAT(realMessages(), IsEmpty());
  EXPECT_EQ(scope->readConst("k", 0).value.toDouble(), 2.0);
}

TEST_F(CompilerFunctions, CompileTimeFunctionsReturnTheirValues) {
  program(
      "const scaled(const n, cvar m) {\n  return n * m;\n}\nconst k = scaled(3, 4);\n"
      "string name(string s) {\n  return s;\n}\nstring t = name(\"abc\");\n");
  EXPECT_THAT(realMessages(), IsEmpty());
  EXPECT_EQ(scope->readConst("k", 0).value.toDouble(), 12.0);
  EXPECT_EQ(scope->readString("t", 0).value.toString(), "abc");
}

TEST_F(CompilerFunctions, DefinitionsAreCheckedOnceWithoutCode) {
  const auto result = program("var f() {\n  return 1;\n}\n");
  EXPECT_THAT(realMessages(), IsEmpty());
  EXPECT_THAT(listing(*result), IsEmpty());
}

TEST_F(CompilerFunctions, MainContributesItsCodeWhereItStands) {
  const auto result = program("var x;\nvoid main() {\n  x = 7;\n  return;\n}\n");
  EXPECT_THAT(realMessages(), IsEmpty());
  EXPECT_EQ(runAndRead(*result, "x"), 7);
  // Without this flag the line check inside the loop would pass even if no return element were
  // drawn.
  bool returnDrawn = false;
  for (const Element& element : real->flowGraph().elements()) {
    if (element.code == "return") {
      returnDrawn = true;
      EXPECT_EQ(element.lineNr, 4);
    }
  }
  EXPECT_TRUE(returnDrawn);
}

struct ProgramCase {
  const char* program;
  const char* message;
};

TEST_F(CompilerFunctions, DefinitionErrors) {
  const ProgramCase cases[] = {
      {"const f() {\n  wait(1);\n}\n", "E 3: function 'f' reaches end without returning a const"},
      {"const f(const c) {\n  if (c) {\n    return 1;\n  }\n}\n",
       "E 5: function 'f' reaches end without returning a const"},
      {"const main() {\n  wait(1);\n}\n", "E 3: function 'main' reaches end without returning a const"},
      {"void f() {\n}\n", "W 2: function 'void f()' is empty"},
      {"void playWave() {\n  wait(1);\n}\n",
       "E 3: function 'playWave' is a predefined function and cannot be overwritten"},
      {"void f() {\n  wait(1);\n}\nvoid f() {\n  wait(2);\n}\n",
       "E 6: tried to define 'f' but it is already defined"},
      {"void f(const a) {\n  wait(a);\n}\nvoid f(var a) {\n  wait(2);\n}\n",
       "E 6: tried to define 'f' but it is already defined"},
      {"const f(var a) {\n  return 1;\n}\n",
       "E 3: function 'f' can't have a var argument with a const return value"},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_THAT(messagesOf(c.program), Contains(c.message));
  }
}

TEST_F(CompilerFunctions, AnArgumentOfTheWrongTypeStopsTheCallWithoutCode) {
  const auto result = program("void f(const a) {\n  wait(a);\n}\nvar x = 1;\nf(x);\n");
  EXPECT_THAT(
      realMessages(),
      ElementsAre("E 5: invalid argument type var in function 'f'; expects argument 'a' to be const"));
  // Only the declaration of x remains.
  EXPECT_EQ(labels(*result).size(), 0u);
  EXPECT_THAT(listing(*result), Not(Contains(HasSubstr("wait"))));
}

TEST_F(CompilerFunctions, CallErrors) {
  // The literal "s" fits neither signature. The alternatives follow as messages of their own, in
  // the order of definition and all at the line of the call, 7.
  EXPECT_THAT(messagesOf("void f(const a) {\n  wait(a);\n}\nvoid f(string s, const a) {\n  wait(a);\n}\n"
                         "f(\"s\");\n"),
              ElementsAre("E 7: function 'f(string)' not found, possible alternatives are", "E 7: \tf(const)",
                          "E 7: \tf(string, const)"));
  // Before its definition a name is the registry's, which knows no f.
  const std::vector<std::string> early = messagesOf("f(1);\nvoid f(const a) {\n  wait(a);\n}\n");
  ASSERT_FALSE(early.empty());
  EXPECT_THAT(early[0], HasSubstr("E 1: "));
  EXPECT_THAT(early[0], HasSubstr("f"));
  EXPECT_THAT(messagesOf("void f() {\n  wait(1);\n}\nf(1);\n"),
              ElementsAre("E 4: function 'f(const)' not found, possible alternatives are", "E 4: \tf()"));
}

TEST_F(CompilerFunctions, RecursionEndsAtTheNestingLimit) {
  // No statement outside the body calls f: checking the definition expands the body, which expands
  // f again. The limit is what ends an inline expansion that would otherwise go on without end.
  EXPECT_TRUE(thrownBy<CompilerException>([&] { program("void f() {\n  f();\n}\n"); }));
}

TEST_F(CompilerFunctions, ReturnChecksTheValueAgainstTheReturnType) {
  const ProgramCase cases[] = {
      {"const f() {\n  return;\n}\n", "E 2: expected a return value of type const but no value given"},
      {"void f() {\n  return 1;\n}\n", "E 2: expected no return value but value of type const given"},
      {"const f() {\n  return \"s\";\n}\n", "E 2: expected a return value of type const, string given"},
      {"string f() {\n  return 1;\n}\n", "E 2: expected a return value of type string, const given"},
      {"wave f() {\n  return \"nosuch\";\n}\n", "E 2: no waveform with the name 'nosuch' found"},
      // A parameter's text is looked up only when a call has bound it.
      {"wave f(string s) {\n  return s;\n}\nf(\"nosuch\");\n",
       "E 2: no waveform with the name 'nosuch' found"},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_THAT(messagesOf(c.program), Contains(c.message));
  }
  // A wave function may name a waveform that the table holds.
  fresh();
  program("wave w = zeros(32);\nwave f() {\n  return w;\n}\nwave v = f();\n");
  EXPECT_THAT(realMessages(), IsEmpty());
}

TEST_F(CompilerFunctions, ReturnOutsideAFunctionFailsInTheScope) {
  EXPECT_THROW(program("return 1;\n"), ResourcesException);
}

TEST_F(CompilerFunctions, ABadConstantIsTracedToTheOutermostCallThatPassedIt) {
  EXPECT_THAT(messagesOf("void g(const m) {\n  getCnt(m);\n}\nvoid f(const n) {\n  g(n);\n}\n"
                         "\n\nf(3);\n"),
              ElementsAre("E 9: getCnt counter argument must be either 0 or 1"));
  // A value made inside the body is reported where the body stands.
  EXPECT_THAT(messagesOf("void f() {\n  getCnt(5);\n}\n\nf();\n"),
              ElementsAre("E 2: getCnt counter argument must be either 0 or 1"));
  EXPECT_THAT(messagesOf("\ngetCnt(5);\n"),
              ElementsAre("E 2: getCnt counter argument must be either 0 or 1"));
}

TEST_F(CompilerFunctions, AGeneratedWaveformKeepsTheTextOfItsCallCutAfterTenArguments) {
  const auto shortCall = program("zeros(32);\n");
  ASSERT_TRUE(shortCall->waveform);
  EXPECT_EQ(shortCall->waveform->callText, "zeros(32)");
  // One zeros(32) here and ten from the loop make eleven arguments, one more than is kept; the
  // expected text below has one and nine, then the dots.
  std::string call = "join(zeros(32)";
  for (int i = 0; i < 10; ++i) call += ", zeros(32)";
  const auto longCall = program(call + ");\n");
  ASSERT_TRUE(longCall->waveform);
  std::string cut = "join(zeros(32)";
  for (int i = 0; i < 9; ++i) cut += ", zeros(32)";
  EXPECT_EQ(longCall->waveform->callText, cut + " ...)");
}

TEST_F(CompilerFunctions, RunTimeConditionalOperatorBranchesIntoOneRegister) {
  for (const int32_t x : {0, 1}) {
    SCOPED_TRACE(x);
    fresh();
    const auto result = program("var x = " + std::to_string(x) + ";\nvar y = x ? 2 : 3;\n");
    EXPECT_THAT(realMessages(), IsEmpty());
    EXPECT_EQ(runAndRead(*result, "y"), x ? 2 : 3);
  }
  fresh();
  program("var x = 0;\n");
  const auto result = program("x ? 2 : x;\n");
  // R2 receives either operand, so code after end1 finds the result in one place. The jmp keeps
  // the first path from running on into the else part and overwriting the 2. Both labels are
  // numbered from one count.
  EXPECT_THAT(code(*result), ElementsAre("", "brz R1, else0", "addi R2, R0, 2", "jmp end1",
                                         "else0:", "addi R2, R1, 0", "end1:"));
  ASSERT_TRUE(result->node);
  EXPECT_THAT(result->node->branches, IsEmpty());
  EXPECT_EQ(result->text, "(x) ? 2 : x");
}

TEST_F(CompilerFunctions, CompileTimeConditionalOperatorEvaluatesTheOtherOperandFirst) {
  // The condition 1 picks c, but c++ is evaluated first and raises c from 1 to 2, so a is 2. In
  // written order a would be 1.
  program("cvar c = 1;\nconst a = 1 ? c : c++;\nconst b = 0 ? 5 : 6;\n");
  EXPECT_THAT(realMessages(), IsEmpty());
  EXPECT_EQ(scope->readConst("a", 0).value.toDouble(), 2.0);
  EXPECT_EQ(scope->readConst("b", 0).value.toDouble(), 6.0);
  EXPECT_EQ(scope->readCvar("c", 0).value.toDouble(), 2.0);
}

TEST_F(CompilerFunctions, CompileTimeConditionalOperatorCopiesAChosenVar) {
  program("var x = 0;\n");
  const auto chosenVar = program("1 ? x : 2;\n");
  // The chosen x is copied from R1 to R2, which gives the result a register apart from x, so a
  // later change of one leaves the other alone.
  EXPECT_THAT(code(*chosenVar), ElementsAre("addi R2, R1, 0"));
  ASSERT_EQ(chosenVar->values.size(), 1u);
  EXPECT_EQ(chosenVar->values[0].reg, 2);
  const auto chosenText = program("0 ? x : \"s\";\n");
  EXPECT_THAT(code(*chosenText), IsEmpty());
  ASSERT_EQ(chosenText->values.size(), 1u);
  EXPECT_EQ(chosenText->values[0].varType, eSTRING);
  EXPECT_EQ(chosenText->values[0].value.toString(), "s");
  EXPECT_THAT(realMessages(), IsEmpty());
}

TEST_F(CompilerFunctions, ConditionalOperatorErrors) {
  EXPECT_THAT(messagesOf("const a = \"s\" ? 1 : 2;\n"),
              Contains("E 1: conditional expression expects a var, cvar or const argument"));
  // A run-time condition leaves its result in one register, which can't hold text; the
  // compile-time condition of the previous test may choose a string.
  EXPECT_THAT(messagesOf("var x = 0;\nx ? \"s\" : 1;\n"),
              Contains("E 2: can't modify a string variable depending on a var or inside of a repeat loop"));
}

TEST_F(CompilerFunctions, ArgumentCountMessageReadsRight) {
  EXPECT_EQ(formatMessageSZZ(74, "f", 2, 3), "function 'f' expects 2 argument(s), 3 argument(s) given");
}

TEST_F(CompilerFunctions, VariableNamesOfACallsArguments) {
  const auto call = parse("f(a, 2 * b, c);\n");
  ASSERT_TRUE(call);
  // The parser may hand back the call itself or a statement list around it, and the test takes
  // either. Child 1 of the call is its argument list.
  Compiler::ExpressionPtr arguments = call->type == eSTMTLIST ? call->children.at(0) : call;
  arguments = arguments->children.at(1);
  EXPECT_THAT(real->collectVariableNames(arguments, scope), ElementsAre("a", "", "c"));
  // In order of the children: a gives "a", the null gives nothing, the inner list is flattened
  // into its three entries, and the number 1, not being a name, gives an empty string; five in
  // all.
  auto nested = node(eARGLIST);
  nested->children = {name("a"), nullptr, arguments, number(1)};
  EXPECT_THAT(real->collectVariableNames(nested, scope), ElementsAre("a", "a", "", "c", ""));
  EXPECT_THAT(real->collectVariableNames(node(eARGLIST), scope), IsEmpty());
  EXPECT_THAT(real->collectVariableNames(nullptr, scope), IsEmpty());
}

}  // namespace
}  // namespace orvex::awg::testing
