// Waves in arithmetic emit no instructions: the result is a new waveform,
// computed now by a waveform function and entered in the wavetable, so a
// later operation can look up its length and use it again.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerOperands.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"

#include <string>
#include <vector>

namespace orvex::awg {

namespace {

// The argument an operand gives a waveform function: its last value's, or
// none for an operand without value (a routine that failed before).
Value argumentOf(const EvalResults& operand) {
  return operand.values.empty() ? Value() : operand.values.back().value;
}

// The waveform function's result; its refusal becomes an error message and
// an empty result so that the evaluation goes on.
EvalResultsPtr callWaveFunction(Compiler& compiler, const std::string& function,
                                const WaveformGenerator::Arguments& arguments) {
  std::string failure;
  try {
    return compiler.waveformGenerator()->evaluate(function, arguments);
  } catch (const WaveformGeneratorException& e) {
    failure = e.what();
    if (failure.empty()) failure = "WaveformGenerator Exception";
  } catch (const WaveformGeneratorValueException& e) {
    failure = e.what();
    if (failure.empty()) failure = "WaveformGenerator Value Exception";
  }
  compiler.reportError(failure);
  return std::make_shared<EvalResults>();
}

}  // namespace

EvalResultsPtr Compiler::combineWaves(const std::string& function, const EvalResultsPtr& left,
                                      const EvalResultsPtr& right) {
  if (operands::taggedArg(*left)) return left;
  if (operands::taggedArg(*right)) return right;
  return callWaveFunction(*this, function, {argumentOf(*left), argumentOf(*right)});
}

EvalResultsPtr Compiler::makeConstantWave(uint32_t length, double value) {
  return callWaveFunction(*this, "rect", {Value(length), Value(value)});
}

EvalResultsPtr Compiler::scaleWave(const EvalResultsPtr& factor, const EvalResultsPtr& wave) {
  if (operands::taggedArg(*wave)) return wave;
  return callWaveFunction(*this, "scale", {argumentOf(*wave), argumentOf(*factor)});
}

EvalResultsPtr Compiler::scaleByInteger(int32_t factor, const EvalResultsPtr& operand) {
  auto constant = std::make_shared<EvalResults>();
  constant->setDouble(static_cast<double>(factor));
  return scaleWave(constant, operand);
}

}  // namespace orvex::awg
