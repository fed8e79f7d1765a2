#pragma once
// What one evaluation step hands back to the program evaluator: its values
// and, when the step produced a waveform, a shared reference to it.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResultValue.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <vector>

namespace orvex::awg {

struct EvalResults {
  std::vector<EvalResultValue> values;
  // Instruction entries of the step, in program order.
  std::vector<AsmEntry> asmList;
  WaveformPtr waveform;
};

using EvalResultsPtr = std::shared_ptr<EvalResults>;

}  // namespace orvex::awg
