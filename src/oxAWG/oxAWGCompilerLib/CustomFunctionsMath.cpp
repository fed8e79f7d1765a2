// Functions evaluated entirely while compiling: maths on constants and the
// waveform functions, which all run through the built-in `generate`.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"

#include <utility>

namespace orvex::awg {

EvalResultsPtr CustomFunctions::callMathFunction(const std::string& name, const Arguments& args) const {
  return callMathFunction(name, mathCompiler_.find(name, static_cast<uint32_t>(args.size())), args);
}

EvalResultsPtr CustomFunctions::callMathFunction(const std::string& name,
                                                 const MathCompiler::Function& function,
                                                 const Arguments& args) const {
  // Kept between calls, so that a call allocates nothing but its result.
  thread_local std::vector<double> numbers;
  numbers.clear();
  for (const EvalResultValue& arg : args) {
    if (arg.varType != eCONST && arg.varType != eCVAR) {
      OX_THROW(CustomFunctionsException(formatMessageS(71, name)));
    }
    numbers.push_back(arg.value.toDouble());
  }
  double result = 0.0;
  try {
    // Without a function found, the call by name refuses the name.
    result = function ? mathCompiler_.call(function, numbers) : mathCompiler_.call(name, numbers);
  } catch (const MathCompilerException& e) {
    const std::string text = e.what();
    OX_THROW(CustomFunctionsException(text.empty() ? std::string("MathCompiler Exception") : text));
  }
  auto results = std::make_shared<EvalResults>();
  // Made in place: moving a value costs as much as the lookup of the call.
  EvalResultValue& value = results->values.emplace_back();
  value.varType = eCONST;
  value.value = Value(result);
  return results;
}

EvalResultsPtr CustomFunctions::callWaveformGenerator(const std::string& name, const Arguments& args,
                                                      const std::shared_ptr<Resources>& resources) {
  Arguments withName;
  withName.reserve(args.size() + 1);
  EvalResultValue nameArgument;
  nameArgument.varType = eSTRING;
  nameArgument.value = Value(name);
  withName.push_back(std::move(nameArgument));
  withName.insert(withName.end(), args.begin(), args.end());
  try {
    return generate(withName, resources);
  } catch (const WaveformGeneratorValueException& e) {
    OX_THROW(CustomFunctionsValueException(e.what(), e.argument()));
  } catch (const WaveformGeneratorException& e) {
    OX_THROW(CustomFunctionsException(e.what()));
  }
}

EvalResultsPtr CustomFunctions::generate(const Arguments& args, std::shared_ptr<Resources> /*resources*/) {
  if (args.empty() || args.front().varType != eSTRING) {
    OX_THROW(CustomFunctionsException(catalogueText(99)));
  }
  const std::string function = args.front().value.toString();
  if (args.size() == 1) {
    OX_THROW(CustomFunctionsException(formatMessageS(94, function)));
  }
  WaveformGenerator::Arguments values;
  values.reserve(args.size() - 1);
  for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
    if (arg->varType == eVAR) {
      OX_THROW(CustomFunctionsException(formatMessageS(100, function)));
    }
    if (arg->tag == eTAG_ARG) {
      // An argument that stands for nothing yet: the call makes no waveform.
      auto results = std::make_shared<EvalResults>();
      EvalResultValue ignored;
      ignored.varType = eWAVE;
      ignored.tag = eTAG_ARG;
      ignored.value = Value(std::string());
      results->values.push_back(std::move(ignored));
      return results;
    }
    values.push_back(arg->value);
  }
  return waveformGenerator_->evaluate(function, values);
}

}  // namespace orvex::awg
