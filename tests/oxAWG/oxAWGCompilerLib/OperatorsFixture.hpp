#pragma once
// The evaluator with its real operators over parsed programs. Calls are a
// stand-in: a waveform function's name calls that function with the
// argument values; "nothing()" yields no value; "pending(n)" yields a wave
// of n samples tagged arg, as a built-in that fills its waveform later does.

#include "CompilerFixture.hpp"
#include "RegisterInterpreter.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {

class WaveCallCompiler : public Compiler {
 public:
  using Compiler::Compiler;

  EvalResultsPtr evaluateFunctionCall(const ExpressionPtr& node, const ResourcesPtr& scope) override {
    const std::string function = node->children[0]->text;
    EvalResultsPtr arguments = node->children.size() > 1 ? evaluate(node->children[1], scope) : nullptr;
    std::vector<Value> values;
    if (arguments) {
      for (const EvalResultValue& value : arguments->values) values.push_back(value.value);
    }
    if (function == "nothing") return std::make_shared<EvalResults>();
    if (function == "pending") {
      EvalResultsPtr wave = waveformGenerator()->evaluate("rect", {values.at(0), Value(0.0)});
      wave->values[0].tag = eTAG_ARG;
      return wave;
    }
    return waveformGenerator()->evaluate(function, values);
  }
};

class OperatorsFixture : public CompilerFixture {
 protected:
  OperatorsFixture() : real(config, device, table) {
    auto warn = real.lineWarningReporter();
    generator = real.waveformGenerator();
    staticScope = std::make_shared<StaticResources>(warn);
    staticScope->definePredefinedConstants(config, device);
    scope = std::make_shared<GlobalResources>(staticScope);
    setAsmIdCounter(0);
  }

  // Evaluates every statement of the program in the global scope and hands
  // back the last one's own result.
  EvalResultsPtr last(const std::string& program) {
    const auto root = parse(program);
    if (root->type != eSTMTLIST) return real.evaluate(root, scope);
    EvalResultsPtr result;
    for (const auto& statement : root->children) result = real.evaluate(statement, scope);
    return result;
  }

  // The register of a declared var.
  int32_t reg(const std::string& name) {
    const EvalResultsPtr value = last(name + ";");
    return value->values.at(0).reg;
  }

  std::vector<std::string> realMessages() const {
    std::vector<std::string> lines;
    for (const CompilerMessage& m : real.getMessages()) {
      lines.push_back(std::string(m.kind == eERROR ? "E " : m.kind == eWARNING ? "W " : "I ") + m.text);
    }
    return lines;
  }

  WaveformPtr waveOf(const EvalResults& result) {
    return table->getWaveform(result.values.at(0).value.toString());
  }

  WaveCallCompiler real;
  std::shared_ptr<WaveformGenerator> generator;
};

}  // namespace orvex::awg::testing
