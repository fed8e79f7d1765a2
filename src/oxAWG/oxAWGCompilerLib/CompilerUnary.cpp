// The prefix operators "-", "+", "~" and "!". Each evaluates its own
// operand; a compile-time operand folds, a var gets instructions into a
// fresh register behind its own, and the operand's result object is
// extended and handed back.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerOperands.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <string>

namespace orvex::awg {

using operands::single;

namespace {

// The operand of a prefix command, or null when the statement yields none.
EvalResultsPtr operandOf(Compiler& compiler, const Compiler::ExpressionPtr& node,
                         const Compiler::ResourcesPtr& scope) {
  return node->children.empty() ? nullptr : compiler.evaluate(node->children[0], scope);
}

// The operand's type when it holds one value, else none; a missing operand
// is reported with the operator's message and gives null.
EvalResultsPtr operandOf(Compiler& compiler, const Compiler::ExpressionPtr& node,
                         const Compiler::ResourcesPtr& scope, int32_t message, uint32_t& type) {
  EvalResultsPtr operand = operandOf(compiler, node, scope);
  if (!operand) {
    compiler.reportError(formatMessageS(message, "none"));
    return nullptr;
  }
  const EvalResultValue* value = single(*operand);
  type = value ? static_cast<uint32_t>(value->varType) : eNOTYPE;
  return operand;
}

void append(EvalResults& result, AsmCommands::AsmList entries) {
  for (AsmEntry& entry : entries) result.asmList.push_back(std::move(entry));
}

}  // namespace

EvalResultsPtr Compiler::unaryMinus(const ExpressionPtr& node, const ResourcesPtr& scope) {
  uint32_t type = eNOTYPE;
  const EvalResultsPtr operand = operandOf(*this, node, scope, 121, type);
  if (!operand) return std::make_shared<EvalResults>();
  const EvalResultValue* value = single(*operand);
  if (type == eCONST || type == eCVAR) {
    operand->setDouble(-value->value.toDouble());
  } else if (type == eVAR) {
    const int32_t source = value->reg;
    const int32_t reg = newRegister();
    operand->asmList.push_back(asmCommands_->clearRegister(reg));
    operand->asmList.push_back(asmCommands_->subr(reg, source));
    operand->setRegisterValue(eVAR, reg);
  } else if (type == eWAVE) {
    return scaleByInteger(-1, operand);
  } else {
    error(currentLine_, formatMessageS(121, operands::typeName(*operand)));
  }
  return operand;
}

EvalResultsPtr Compiler::unaryPlus(const ExpressionPtr& node, const ResourcesPtr& scope) {
  return operandOf(*this, node, scope);
}

EvalResultsPtr Compiler::bitwiseNot(const ExpressionPtr& node, const ResourcesPtr& scope) {
  uint32_t type = eNOTYPE;
  const EvalResultsPtr operand = operandOf(*this, node, scope, 116, type);
  if (!operand) return std::make_shared<EvalResults>();
  const EvalResultValue* value = single(*operand);
  if (type == eCONST || type == eCVAR) {
    operand->setConstValue(Value(static_cast<uint32_t>(~value->value.toUint())));
  } else if (type == eVAR) {
    // All ones minus x is NOT x.
    const int32_t source = value->reg;
    const int32_t reg = newRegister();
    append(*operand, asmCommands_->addi(reg, 0, -1));
    operand->asmList.push_back(asmCommands_->subr(reg, source));
    operand->setRegisterValue(eVAR, reg);
  } else {
    error(currentLine_, formatMessageS(116, operands::typeName(*operand)));
  }
  return operand;
}

EvalResultsPtr Compiler::logicalNot(const ExpressionPtr& node, const ResourcesPtr& scope) {
  uint32_t type = eNOTYPE;
  const EvalResultsPtr operand = operandOf(*this, node, scope, 130, type);
  if (!operand) return std::make_shared<EvalResults>();
  const EvalResultValue* value = single(*operand);
  if (type == eCONST || type == eCVAR) {
    operand->setConstValue(Value(static_cast<int32_t>(value->value.toInt() == 0 ? 1 : 0)));
  } else if (type == eSTRING || type == eWAVE) {
    // As a condition a non-empty text is true, so its negation is 0.
    operand->setConstValue(Value(static_cast<int32_t>(value->value.toString().empty() ? 1 : 0)));
  } else if (type == eVAR) {
    const int32_t source = value->reg;
    const int32_t reg = newRegister();
    const std::string zero = Resources::newLabel("zero");
    const std::string end = Resources::newLabel("end");
    operand->asmList.push_back(asmCommands_->clearRegister(reg));
    operand->asmList.push_back(asmCommands_->brz(source, zero));
    operand->asmList.push_back(asmCommands_->jmp(end));
    operand->asmList.push_back(asmCommands_->label(zero));
    operand->asmList.push_back(asmCommands_->setRegisterOne(reg));
    operand->asmList.push_back(asmCommands_->label(end));
    operand->setRegisterValue(eVAR, reg);
  } else {
    error(currentLine_, formatMessageS(130, operands::typeName(*operand)));
  }
  return operand;
}

}  // namespace orvex::awg
