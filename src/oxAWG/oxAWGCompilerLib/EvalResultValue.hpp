#pragma once
// One value of an evaluation step: known at compile time (`value`) or held
// in a sequencer register at run time (`reg`); `varType` says which to read.

#include "oxAWG/oxAWGCompilerLib/VarType.hpp"
#include "oxAWG/oxAWGUtils/Value.hpp"

#include <cstdint>

namespace orvex::awg {

struct EvalResultValue {
  VarType varType = eNOTYPE;
  ValueTag tag = eTAG_NONE;
  Value value;
  // -1: no register.
  int32_t reg = -1;
};

}  // namespace orvex::awg
