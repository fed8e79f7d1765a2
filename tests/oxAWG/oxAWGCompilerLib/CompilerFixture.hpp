/*
 * Gives the compiler tests a ready environment and turns results into strings that are easy to
 * compare. For each test the fixture builds a configuration, a device, a wavetable, a compiler and
 * a global scope on top of a static one. Program text goes through parse() to a tree and through
 * evaluate() to values and instructions, while messages collect in the compiler. A derived fixture
 * adds a second compiler with the real operations, which shares device and table but keeps its own
 * messages.
 */
#pragma once
// An evaluator over parsed programs in a fresh global scope, whose operator
// operations and return statement are small stand-ins: they record which
// entry point the dispatch reached and give a recognisable result (constants
// fold by the operator's arithmetic, anything with a var becomes one addi
// into a new register behind the operands' entries).

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {

// Overrides dereference their operands without a check, so the dispatch must pass non-null
// results; an operand without values is allowed.
class FakeOperationsCompiler : public Compiler {
 public:
  using Compiler::Compiler;

  // Names of the entry points in the order reached. Nothing here clears the list, so it spans all
  // evaluations of a test.
  std::vector<std::string> calls;

  EvalResultsPtr add(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("add", l, r, [](double a, double b) { return a + b; });
  }
  EvalResultsPtr subtract(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("subtract", l, r, [](double a, double b) { return a - b; });
  }
  EvalResultsPtr multiply(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("multiply", l, r, [](double a, double b) { return a * b; });
  }
  // The fold works in doubles, so 1 / 2 gives 0.5.
  EvalResultsPtr divide(const EvalResultsPtr& l, const EvalResultsPtr& r) override {
    return binary("divide", l, r, [](double a, double b) { return a / b; });
  }
  // Folds to 0 whatever the operands are, as do the shifts, increments, bitwise and logical
  // operations below; for these, the recorded name tells more than the value.
  EvalResultsPtr modulo(const EvalResultsPtr& l, const EvalResultsPtr& r) override {
    return binary("modulo", l, r, [](double, double) { return 0.0; });
  }
  // The two directions share one entry point, so the flag goes into the recorded name.
  EvalResultsPtr shift(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&,
                       bool right) override {
    return binary(right ? "shift right" : "shift left", l, r, [](double, double) { return 0.0; });
  }
  EvalResultsPtr greaterThan(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("greaterThan", l, r, [](double a, double b) { return a > b ? 1.0 : 0.0; });
  }
  EvalResultsPtr lessThan(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("lessThan", l, r, [](double a, double b) { return a < b ? 1.0 : 0.0; });
  }
  EvalResultsPtr equalTo(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("equalTo", l, r, [](double a, double b) { return a == b ? 1.0 : 0.0; });
  }
  // Changes the operand in place and returns the same object, so a caller still holding it sees
  // the inverted value. Only a single eCONST is inverted, 0 to 1 and anything else to 0; a cvar or
  // var passes unchanged.
  EvalResultsPtr logicalInvert(const EvalResultsPtr& operand, const ResourcesPtr&) override {
    calls.push_back("logicalInvert");
    if (operand->values.size() == 1 && operand->values[0].varType == eCONST) {
      operand->setDouble(operand->values[0].value.toDouble() == 0.0 ? 1.0 : 0.0);
    }
    return operand;
  }
  EvalResultsPtr increment(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("increment", l, r, [](double, double) { return 0.0; });
  }
  EvalResultsPtr decrement(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("decrement", l, r, [](double, double) { return 0.0; });
  }
  EvalResultsPtr bitwiseAnd(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("bitwiseAnd", l, r, [](double, double) { return 0.0; });
  }
  EvalResultsPtr bitwiseOr(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("bitwiseOr", l, r, [](double, double) { return 0.0; });
  }
  EvalResultsPtr logicalAnd(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("logicalAnd", l, r, [](double, double) { return 0.0; });
  }
  EvalResultsPtr logicalOr(const EvalResultsPtr& l, const EvalResultsPtr& r, const ResourcesPtr&) override {
    return binary("logicalOr", l, r, [](double, double) { return 0.0; });
  }
  // A var target receives an addi of the constant; other targets keep
  // their value (enough for declarations with initialisers).
  EvalResultsPtr assign(const EvalResultsPtr& l, const EvalResultsPtr& r, const ExpressionPtr&,
                        const ResourcesPtr& scope) override {
    calls.push_back("assign");
    auto result = std::make_shared<EvalResults>();
    result->appendAsm(*l);
    result->appendAsm(*r);
    // The result shows the target as it was before the assignment; the new value goes into the
    // instruction or the scope.
    result->values = l->values;
    // The size checks come first because values may be empty, and values[0] would then be out of
    // bounds.
    if (l->values.size() == 1 && l->values[0].varType == eVAR && r->values.size() == 1 &&
        r->values[0].varType == eCONST) {
      // Adds the constant to register 0, which loads it into the target's register. The builder
      // may return several entries, since a wide constant needs two steps, so all of them are
      // appended.
      for (AsmEntry& entry : asmCommands()->addi(l->values[0].reg, 0, r->values[0].value)) {
        result->asmList.push_back(std::move(entry));
      }
    }
    // A cvar target takes the constant, unless the scope only examines.
    if (l->values.size() == 1 && l->values[0].varType == eCVAR && r->values.size() == 1 &&
        r->values[0].varType == eCONST) {
      // The target is found by name, so the left operand's text must be the variable's name.
      scope->writeCvar(l->text, r->values[0].value.toDouble(), eTAG_NONE);
    }
    return result;
  }
  // The returned value is the operand's.
  EvalResultsPtr evaluateReturn(const ExpressionPtr& node, const ResourcesPtr& scope) override {
    calls.push_back("return");
    // The result may be null, either for a bare return or because the operand's evaluation gave
    // null. It is replaced by an empty one so that the returned flag can be set.
    EvalResultsPtr result = node->children.empty() ? nullptr : evaluate(node->children[0], scope);
    if (!result) result = std::make_shared<EvalResults>();
    result->returned = true;
    return result;
  }
  // The call's value is its argument list's.
  EvalResultsPtr evaluateFunctionCall(const ExpressionPtr& node, const ResourcesPtr& scope) override {
    // Expects the function's name in the first child; the argument list is the optional second
    // one.
    calls.push_back("call " + node->children[0]->text);
    EvalResultsPtr result = node->children.size() > 1 ? evaluate(node->children[1], scope) : nullptr;
    return result ? result : std::make_shared<EvalResults>();
  }

 private:
  EvalResultsPtr binary(const char* name, const EvalResultsPtr& l, const EvalResultsPtr& r,
                        const std::function<double(double, double)>& fold) {
    calls.push_back(name);
    auto result = std::make_shared<EvalResults>();
    result->appendAsm(*l);
    result->appendAsm(*r);
    // Exactly one value is required, so an operand with several values takes the register path.
    const auto isConstant = [](const EvalResults& operand) {
      return operand.values.size() == 1 &&
             (operand.values[0].varType == eCONST || operand.values[0].varType == eCVAR);
    };
    const auto number = [&](const EvalResults& operand) {
      return isConstant(operand) ? operand.values[0].value.toDouble() : 0.0;
    };
    // An operand without values counts as 0 and still folds: nothing plus 3 gives 3. This lets
    // evaluation go on after an operand has failed.
    if ((l->values.empty() || isConstant(*l)) && (r->values.empty() || isConstant(*r))) {
      result->setDouble(fold(number(*l), number(*r)));
      return result;
    }
    // Drawn after both operands have been evaluated, so its number follows theirs.
    const int32_t reg = newRegister();
    for (AsmEntry& entry : asmCommands()->addi(reg, 0, 0)) result->asmList.push_back(std::move(entry));
    result->setRegisterValue(eVAR, reg);
    return result;
  }
};

// Hand-made tree nodes.
inline std::shared_ptr<Expression> node(ExpressionType type, int32_t line = 1) {
  return std::make_shared<Expression>(type, line);
}
inline std::shared_ptr<Expression> number(double value, int32_t line = 1) {
  auto literal = node(eVALUE, line);
  literal->number = value;
  return literal;
}
inline std::shared_ptr<Expression> name(const std::string& text, int32_t line = 1) {
  auto variable = node(eVARIABLE, line);
  variable->text = text;
  return variable;
}

// Members are built in declaration order, and the compiler's initialiser uses config, device and
// table, so these have to stay declared before it.
class CompilerFixture : public ::testing::Test {
 protected:
  CompilerFixture()
      : device(getDeviceConstants(ePXAWG)),
        table(std::make_shared<Wavetable>(device, 0x80000000u, 0, "")),
        compiler(makeConfig(), device, table) {
    // Warnings from the static scope go through this reporter and so end up in the compiler's
    // messages with its current line.
    auto warn = compiler.lineWarningReporter();
    staticScope = std::make_shared<StaticResources>(warn);
    // Needs the device type in config, which makeConfig() has set by now while the compiler was
    // being initialised.
    staticScope->definePredefinedConstants(config, device);
    scope = std::make_shared<GlobalResources>(staticScope);
    // The counter outlives a single fixture, so it is reset to keep ids independent of the tests
    // that ran before.
    setAsmIdCounter(0);
  }

  // Called from the constructor's initialiser list, so that the compiler receives a config whose
  // device type is already set.
  const AWGCompilerConfig& makeConfig() {
    config.deviceType = ePXAWG;
    return config;
  }

  // Tracker and source lines are local and end with the call, so what the parser reports does not
  // appear in messages().
  static std::shared_ptr<Expression> parse(const std::string& program) {
    MessageTracker tracker;
    std::vector<std::string> lines;
    return parseProgram(program, tracker, lines);
  }

  // Uses the same scope each time: a second run can read what the first declared, and declaring a
  // name again is an error.
  EvalResultsPtr run(const std::string& program) { return compiler.evaluate(parse(program), scope); }

  // As a compile evaluates a program: a start element whose link the
  // program's first element closes, evaluation from depth 0, and an end
  // element that closes the last open link.
  EvalResultsPtr compileBody(const std::string& program) {
    // Parsed before the flow graph is touched; the graph then gets its start node and the open
    // link before evaluation begins.
    const auto root = parse(program);
    const Element start(Element::start, "", "global", 0);
    compiler.flowGraph().addNode(start);
    compiler.flowGraph().openLink(start, "", false);
    compiler.setDepth(0);
    auto result = compiler.evaluate(root, scope);
    const Element end(Element::end, "", "global", 0);
    // The open link is closed onto the end element before that element is added as a node. If
    // evaluation throws, neither step happens and the graph keeps its open link.
    compiler.flowGraph().closeLink(end, false);
    compiler.flowGraph().addNode(end);
    return result;
  }

  // Gives one string per entry, labels included, in program order.
  static std::vector<std::string> listing(const EvalResults& results) {
    std::vector<std::string> lines;
    for (const AsmEntry& entry : results.asmList) lines.push_back(entry.instruction.toString());
    return lines;
  }

  // "E 3: text" per message: E error, W warning, I info.
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    for (const CompilerMessage& m : compiler.getMessages()) {
      lines.push_back(std::string(m.kind == eERROR     ? "E "
                                  : m.kind == eWARNING ? "W "
                                                       : "I ") +
                      std::to_string(m.line) + ": " + m.text);
    }
    return lines;
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  // Shared, because tests may create further compilers on the same table; the one made last
  // receives the table's warnings.
  std::shared_ptr<Wavetable> table;
  FakeOperationsCompiler compiler;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<Resources> scope;
};

// The real operations of the evaluator beside the stand-ins, called with
// operands made by hand in the fixture's fresh global scope: registers are
// drawn from 1 and labels from 0.
class RealOperationsFixture : public CompilerFixture {
 protected:
  // The operand has no code and no register of its own; a test that needs code adds it to asmList.
  // The text stands for the variable's name where an operation looks at it.
  static EvalResultsPtr operand(VarType type, const Value& value, ValueTag tag = eTAG_NONE,
                                const std::string& text = "") {
    auto results = std::make_shared<EvalResults>();
    results->setTaggedValue(type, tag, value);
    results->text = text;
    return results;
  }
  // A var in a register of its own, drawn like every other register.
  static EvalResultsPtr var(ValueTag tag = eTAG_NONE, const std::string& text = "") {
    auto results = std::make_shared<EvalResults>();
    // The default Value is the one with type eVALUE_NONE: the content of a var is not known while
    // compiling.
    results->setValue(eVAR, tag, Value(), newRegister());
    results->text = text;
    return results;
  }
  // at() throws when there is no value, so a refused operation fails the test instead of reading
  // out of bounds.
  static int32_t reg(const EvalResultsPtr& results) { return results->values.at(0).reg; }
  // The listing without the leading tab of instructions.
  static std::vector<std::string> code(const EvalResults& results) {
    std::vector<std::string> lines = listing(results);
    for (std::string& line : lines) {
      // Only one tab is removed, and label lines, which start without one, stay as they are.
      if (!line.empty() && line[0] == '\t') line.erase(0, 1);
    }
    return lines;
  }
  // The texts of the real evaluator's messages.
  std::vector<std::string> reports() const {
    // Reads the second compiler's list; messages() of the base fixture reads the first one's, so
    // neither shows what the other reported.
    std::vector<std::string> texts;
    for (const CompilerMessage& m : evaluator.getMessages()) texts.push_back(m.text);
    return texts;
  }

  Compiler evaluator{config, device, table};
};

}  // namespace orvex::awg::testing
