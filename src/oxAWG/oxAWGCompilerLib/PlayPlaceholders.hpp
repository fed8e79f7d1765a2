#pragma once
// What every play built-in does with its placeholder and with a core that
// has nothing to play.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <cstdint>
#include <vector>

namespace orvex::awg {

// Cycles that a core without a waveform waits instead of playing `length`
// samples at `rate`. The rate is the user's and unchecked, so the shift
// count is taken modulo the operand's width rather than left undefined.
uint32_t silentPlayCycles(uint32_t length, int32_t rate, bool eightSamplesPerCycle);

// The node of a later placeholder follows the result's first one.
void attachPlaceholder(EvalResults& results, AsmEntry entry, std::vector<WaveformPtr> coreWaveforms);

}  // namespace orvex::awg
