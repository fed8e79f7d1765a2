// Costs of the program evaluator:
// - evaluating a generated straight-line program of 1 000 and 10 000 lines
//   (declarations, assignments, sums; operations stand in as a fold or one
//   addi, so that the figure is the evaluator's own), beside parsing the same
//   text in the same run: "x_parse" is the evaluation time as a multiple of
//   the parse time, "us_per_line" stays flat while both grow linearly;
// - the C stack that the deepest accepted nesting (499 evaluations) takes,
//   as the counter "stack_bytes".
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;

// Replaces the operators and function calls of the inherited evaluator with minimal versions, so
// the time measured is mostly that of walking the tree and handling scopes.
class StandInCompiler : public Compiler {
 public:
  using Compiler::Compiler;

  // Code of the left operand goes before that of the right, whichever case follows. Two constants
  // fold without a new instruction: 0 + 0.5 yields the constant 0.5.
  EvalResultsPtr add(const EvalResultsPtr& left, const EvalResultsPtr& right, const ResourcesPtr&) override {
    auto result = std::make_shared<EvalResults>();
    result->appendAsm(*left);
    result->appendAsm(*right);
    if (isConstant(*left) && isConstant(*right)) {
      result->setDouble(left->values[0].value.toDouble() + right->values[0].value.toDouble());
      return result;
    }
    // Any other pair of operands gets a fresh register and one addi whose operands are fixed, so
    // the emitted code does not compute the real sum.
    const int32_t reg = newRegister();
    for (AsmEntry& entry : asmCommands()->addi(reg, 0, 1)) result->asmList.push_back(std::move(entry));
    result->setRegisterValue(eVAR, reg);
    return result;
  }
  EvalResultsPtr assign(const EvalResultsPtr& left, const EvalResultsPtr& right, const ExpressionPtr&,
                        const ResourcesPtr& scope) override {
    auto result = std::make_shared<EvalResults>();
    result->appendAsm(*left);
    result->appendAsm(*right);
    // The assignment itself yields the left side's values, which the checks below also use to
    // choose the case.
    result->values = left->values;
    if (left->values.size() == 1 && left->values[0].varType == eVAR) {
      // A variable is written in place through its existing register; the right side's value does
      // not enter the instruction.
      for (AsmEntry& entry : asmCommands()->addi(left->values[0].reg, 0, 1))
        result->asmList.push_back(std::move(entry));
    } else if (left->values.size() == 1 && left->values[0].varType == eCONST && isConstant(*right)) {
      // A constant target emits no instruction: its value is stored in the scope under the name in
      // left->text, so later reads can find it.
      scope->writeConst(left->text, right->values[0].value.toDouble(), eTAG_NONE, false);
    }
    return result;
  }
  // The leaf of the nesting chain: where the stack is deepest.
  EvalResultsPtr evaluateFunctionCall(const ExpressionPtr&, const ResourcesPtr&) override {
    // The address of a local marks how far the stack has grown at this call; each call overwrites
    // the previous mark.
    char here = 0;
    deepest = reinterpret_cast<uintptr_t>(&here);
    auto result = std::make_shared<EvalResults>();
    result->setDouble(1.0);
    return result;
  }

  uintptr_t deepest = 0;

 private:
  // The size test comes first, so callers may read values[0] once this returns true.
  static bool isConstant(const EvalResults& operand) {
    return operand.values.size() == 1 && operand.values[0].varType == eCONST;
  }
};

// Member order matters: compiler is built last, from config, device and table. makeConfig() runs
// in the initializer list and writes to config, which must already be constructed by then.
struct Evaluator {
  Evaluator()
      : device(getDeviceConstants(ePXAWG)),
        table(std::make_shared<Wavetable>(device, 0, 0, "")),
        compiler(makeConfig(), device, table) {}

  const AWGCompilerConfig& makeConfig() {
    config.deviceType = ePXAWG;
    return config;
  }

  // Each run gets new scopes and restarts the id counter and depth, so one tree can be evaluated
  // repeatedly without finding its names already declared.
  EvalResultsPtr evaluate(const std::shared_ptr<Expression>& root) {
    auto staticScope = std::make_shared<StaticResources>([](const std::string&) {});
    auto scope = std::make_shared<GlobalResources>(staticScope);
    setAsmIdCounter(0);
    compiler.setDepth(0);
    return compiler.evaluate(root, scope);
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  std::shared_ptr<Wavetable> table;
  StandInCompiler compiler;
};

std::string straightLineProgram(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    // Three consecutive lines share one number: i = 3, 4, 5 give "var v1;", "const k1 = 1 + 0.5;"
    // and "v1 = k1 + 2;".
    const std::string n = std::to_string(i / 3);
    switch (i % 3) {
      case 0:
        text += "var v" + n + ";\n";
        break;
      case 1:
        text += "const k" + n + " = " + n + " + 0.5;\n";
        break;
      default:
        text += "v" + n + " = k" + n + " + 2;\n";
        break;
    }
  }
  return text;
}

std::shared_ptr<Expression> parse(const std::string& text) {
  MessageTracker tracker;
  std::vector<std::string> lines;
  return parseProgram(text, tracker, lines);
}

void BM_EvaluateStraightLine(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string text = straightLineProgram(lines);
  using Clock = std::chrono::steady_clock;
  // Parsing, timed here too so that the ratio comes from one run.
  const auto parseStart = Clock::now();
  constexpr int kParses = 5;
  for (int i = 0; i < kParses; ++i) benchmark::DoNotOptimize(parse(text));
  const double parseSeconds = std::chrono::duration<double>(Clock::now() - parseStart).count() / kParses;

  // All iterations reuse this one tree, so parsing stays out of the evaluation time.
  const auto root = parse(text);
  Evaluator evaluator;
  double evaluateSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = evaluator.evaluate(root);
    evaluateSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(result);
    // Freeing the result is kept out of the benchmark's own time; evaluateSeconds has already been
    // taken.
    state.PauseTiming();
    result.reset();
    state.ResumeTiming();
  }
  const double perRun = evaluateSeconds / static_cast<double>(state.iterations());
  state.counters["x_parse"] = perRun / parseSeconds;
  state.counters["us_per_line"] = perRun * 1e6 / lines;
}
BENCHMARK(BM_EvaluateStraightLine)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 498 operators around a call: 499 nested evaluations, the most accepted.
void BM_DeepestNestingStack(benchmark::State& state) {
  auto chain = std::make_shared<Expression>(eFUNCTIONCALL, 1);
  // The loop runs kDepthLimit - 2 times; the call adds one more level, which leaves the nesting
  // one below the limit.
  for (uint64_t i = 0; i + 2 < Compiler::kDepthLimit; ++i) {
    auto sum = std::make_shared<Expression>(eOPERATOR, 1);
    sum->op = eOP_ADD;
    auto one = std::make_shared<Expression>(eVALUE, 1);
    one->number = 1;
    // The chain so far becomes the second operand, so the call ends up innermost.
    sum->children = {one, chain};
    chain = sum;
  }
  Evaluator evaluator;
  uintptr_t used = 0;
  for (auto _ : state) {
    char top = 0;
    benchmark::DoNotOptimize(evaluator.evaluate(chain));
    // Relies on a stack that grows towards lower addresses, and on the evaluation above having
    // just set deepest. Marks at 0x7000 and 0x3000 would give 0x4000, or 16384 bytes.
    used = reinterpret_cast<uintptr_t>(&top) - evaluator.compiler.deepest;
  }
  state.counters["stack_bytes"] = static_cast<double>(used);
}
BENCHMARK(BM_DeepestNestingStack)->Unit(benchmark::kMicrosecond);

}  // namespace
