#pragma once
// How the operators look at an evaluated operand: an operand counts only
// when it has exactly one value, and messages name any other operand
// "notype".

#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include <string>

namespace orvex::awg::operands {

// The operand's only value, or null.
inline const EvalResultValue* single(const EvalResults& operand) {
  return operand.values.size() == 1 ? &operand.values.front() : nullptr;
}

inline bool isVar(const EvalResultValue* value) { return value != nullptr && value->varType == eVAR; }

// const or cvar: known while compiling.
inline bool isConstant(const EvalResultValue* value) {
  return value != nullptr && (value->varType == eCONST || value->varType == eCVAR);
}

inline ValueTag tagOf(const EvalResultValue* value) { return value != nullptr ? value->tag : eTAG_NONE; }

inline std::string typeName(const EvalResultValue* value) {
  return varTypeToString(value != nullptr ? value->varType : eNOTYPE);
}

inline void appendEntries(EvalResults& to, std::vector<AsmEntry>&& entries) {
  for (AsmEntry& entry : entries) to.asmList.push_back(std::move(entry));
}

}  // namespace orvex::awg::operands
