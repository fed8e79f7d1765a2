#pragma once
// How the operators look at an evaluated operand: it counts only when it
// holds exactly one value; with none or several it matches no operand kind
// and messages call it "notype".

#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include <string>

namespace orvex::awg::operands {

// The operand's only value; null when it holds none or several.
inline const EvalResultValue* single(const EvalResults& operand) {
  return operand.values.size() == 1 ? &operand.values.front() : nullptr;
}

// const and cvar are both known while compiling and fold alike.
enum class Kind { other, var, constant, string, wave };

inline Kind kindOf(const EvalResults& operand) {
  const EvalResultValue* value = single(operand);
  if (value == nullptr) return Kind::other;
  switch (value->varType) {
    case eVAR:
      return Kind::var;
    case eCONST:
    case eCVAR:
      return Kind::constant;
    case eSTRING:
      return Kind::string;
    case eWAVE:
      return Kind::wave;
    default:
      return Kind::other;
  }
}

inline std::string typeName(const EvalResults& operand) {
  const EvalResultValue* value = single(operand);
  return value == nullptr ? std::string("notype") : varTypeToString(value->varType);
}

inline bool taggedArg(const EvalResults& operand) {
  const EvalResultValue* value = single(operand);
  return value != nullptr && value->tag == eTAG_ARG;
}

}  // namespace orvex::awg::operands
