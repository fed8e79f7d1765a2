// "&", "|", "&&", "||" and the reduction of an operand to a truth value.
// "&&" and "||" reduce both operands and combine them bitwise: both
// operands are always evaluated, and their code always runs.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/OperandKinds.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <cstdint>

namespace orvex::awg {

namespace {

using operands::appendEntries;

bool isBoolConstant(const EvalResultValue* value) {
  return operands::isConstant(value) && value->tag == eTAG_BOOL;
}

// One algorithm for both operators; `andOp` picks the instruction, the
// truth value that lets a bool-tagged constant decide, and the message.
EvalResultsPtr bitwise(Compiler& compiler, bool andOp, const EvalResultsPtr& left,
                       const EvalResultsPtr& right, const Compiler::ResourcesPtr& scope) {
  const AsmCommands& builders = *compiler.asmCommands();
  auto result = std::make_shared<EvalResults>();
  const EvalResultValue* l = operands::single(*left);
  const EvalResultValue* r = operands::single(*right);
  const auto refuse = [&] {
    compiler.reportError(formatMessageSS(andOp ? 139 : 140, operands::typeName(l), operands::typeName(r)));
    return result;
  };
  // The helpers below read l->tag, so a left operand without a single value is refused up front.
  if (l == nullptr) return refuse();

  // A truth value known while compiling either decides the operation
  // (false for "&", true for "|") or leaves it to the var operand's truth.
  // The var operand's code stays even when the constant decides: it may
  // change variables or call built-ins.
  const auto withBoolConstant = [&](const EvalResultsPtr& var, const EvalResultValue* constant) {
    // For "&" a false constant differs from andOp and decides, while a true one falls through to
    // the var's truth. For "|" it is the other way round. The deciding constant keeps its own
    // type, so the result stays known while compiling.
    if (constant->value.toBool() != andOp) {
      result->appendAsm(std::move(*var));
      result->setTaggedValue(constant->varType, eTAG_BOOL, constant->value);
      return result;
    }
    // This takes the code out of var. A var already tagged as bool comes back as it is, so the
    // result then shares its register and needs no further instruction.
    const EvalResultsPtr truth = compiler.convertToBool(var, scope);
    result->appendAsm(std::move(*truth));
    const EvalResultValue* t = operands::single(*truth);
    result->setValue(eVAR, combineValueTags(operands::tagOf(t), constant->tag), Value(),
                     t != nullptr ? t->reg : -1);
    return result;
  };
  const auto withConstant = [&](const EvalResultsPtr& var, const EvalResultValue* v,
                                const EvalResultValue* constant) {
    // Only the code moves; v points into the operand's values and is still read below.
    result->appendAsm(std::move(*var));
    // A fresh register leaves the operand's own register unchanged, as the variable may be used
    // again later.
    const int32_t reg = newRegister();
    result->setValue(eVAR, combineValueTags(l->tag, r->tag), Value(), reg);
    appendEntries(*result, andOp ? builders.andi(reg, v->reg, constant->value)
                                 : builders.ori(reg, v->reg, constant->value));
    return result;
  };

  // The bool tests must precede the general constant tests, because a bool-tagged constant
  // satisfies both and would otherwise end up as an immediate operand.
  if (operands::isVar(l) && isBoolConstant(r)) return withBoolConstant(left, r);
  if (operands::isVar(l) && operands::isConstant(r)) return withConstant(left, l, r);
  if (isBoolConstant(l) && operands::isVar(r)) return withBoolConstant(right, l);
  if (operands::isConstant(l) && operands::isVar(r)) return withConstant(right, r, l);
  if (operands::isVar(l) && operands::isVar(r)) {
    // The left operand's code goes first, so the operands run in source order.
    result->appendAsm(std::move(*left));
    result->appendAsm(std::move(*right));
    const int32_t reg = newRegister();
    result->setValue(eVAR, combineValueTags(l->tag, r->tag), Value(), reg);
    // andr and orr take two registers and write to the first, so the left value is copied and its
    // own register stays intact.
    appendEntries(*result, builders.addi(reg, l->reg, 0));
    result->asmList.push_back(andOp ? builders.andr(reg, r->reg) : builders.orr(reg, r->reg));
    return result;
  }
  if (operands::isConstant(l) && operands::isConstant(r)) {
    // Two constants are folded without any instruction: 6 and 3 give 2 for "&" and 7 for "|".
    const uint32_t a = l->value.toUint();
    const uint32_t b = r->value.toUint();
    result->setTaggedValue(combineVarTypes(l->varType, r->varType), combineValueTags(l->tag, r->tag),
                           Value(andOp ? (a & b) : (a | b)));
    return result;
  }
  // Pairings that match none of the cases above are reported with both type names, and the empty
  // result is returned.
  return refuse();
}

}  // namespace

EvalResultsPtr Compiler::bitwiseAnd(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                    const ResourcesPtr& scope) {
  return bitwise(*this, true, left, right, scope);
}

EvalResultsPtr Compiler::bitwiseOr(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope) {
  return bitwise(*this, false, left, right, scope);
}

// The left operand's conversion draws its register and label first.
EvalResultsPtr Compiler::logicalAnd(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                    const ResourcesPtr& scope) {
  // Without the reduction 2 && 1 would be computed as 2 & 1, which is 0; reduced, it is 1 & 1. A
  // null operand comes back as an empty result, so bitwiseAnd can dereference it.
  const EvalResultsPtr l = convertToBool(left, scope);
  const EvalResultsPtr r = convertToBool(right, scope);
  return bitwiseAnd(l, r, scope);
}

EvalResultsPtr Compiler::logicalOr(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope) {
  // Here the reduction keeps the result within 0 and 1: 2 || 1 would otherwise give 3.
  const EvalResultsPtr l = convertToBool(left, scope);
  const EvalResultsPtr r = convertToBool(right, scope);
  return bitwiseOr(l, r, scope);
}

// Unless it hands the operand itself back, this moves the operand's code into the result, so
// callers must go on with the returned object and not append the operand's code as well.
EvalResultsPtr Compiler::convertToBool(const EvalResultsPtr& operand, const ResourcesPtr& /*scope*/) {
  if (!operand) return std::make_shared<EvalResults>();
  const EvalResultValue* value = operands::single(*operand);
  // Already 0 or 1.
  if (value != nullptr && value->tag == eTAG_BOOL) return operand;

  auto result = std::make_shared<EvalResults>();
  result->appendAsm(std::move(*operand));
  // An operand that does not have exactly one value counts as having no type and reaches the error
  // below.
  const uint32_t type = value != nullptr ? value->varType : eNOTYPE;
  if (type == eVAR) {
    const int32_t reg = newRegister();
    const std::string skip = Resources::newLabel("bool");
    // The register is cleared before the branch, so a zero operand skips to the label with 0 in
    // it. An operand of 5 does not branch and has the register set to 1. The operand's register is
    // only read.
    result->asmList.push_back(asmCommands_->clearRegister(reg));
    result->asmList.push_back(asmCommands_->brz(value->reg, skip));
    result->asmList.push_back(asmCommands_->setRegisterOne(reg));
    result->asmList.push_back(asmCommands_->label(skip));
    result->setValue(eVAR, eTAG_BOOL, Value(), reg);
  } else if (type == eCONST || type == eCVAR) {
    // The type is kept because it matters to the callers: a loop whose condition is a cvar is
    // unrolled, one whose condition is a constant is not.
    result->setValue(static_cast<VarType>(type), Value(int32_t{value->value.toInt() != 0 ? 1 : 0}));
  } else if (type == eSTRING) {
    // Only the length counts, so "0" is true and an empty string is false.
    result->setValue(eCONST, Value(int32_t{value->value.toString().empty() ? 0 : 1}));
  } else {
    // The result then holds the operand's code but no value.
    reportError(formatMessageS(17, varTypeToString(type)));
  }
  return result;
}

}  // namespace orvex::awg
