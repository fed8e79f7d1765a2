// ">", "<", "==" and the inversion behind "<=", ">=" and "!=". There is no
// compare instruction: a comparison is a difference tested against zero by
// a branch, so operands more than 2^31 apart compare wrongly on the device
// (the difference wraps).

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/OperandKinds.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <cstdint>

namespace orvex::awg {

namespace {

using operands::appendEntries;

enum class Comparison { greater, less, equal };

// -k and 1 - k on the 32-bit pattern: they wrap rather than overflow.
int32_t negated(int32_t k, uint32_t plus = 0) {
  return static_cast<int32_t>(plus - static_cast<uint32_t>(k));
}

// Constants between the signed and the unsigned 32-bit limits cannot be an
// addi immediate of their own sign; "==" loads them into a register.
bool isWide(const Value& value) {
  const double number = value.toDouble();
  return number > 2147483647.0 && number < 4294967295.0;
}

// How the truth value is read off the difference register.
enum class Pattern { positive, zero, notPositive };

EvalResultsPtr compare(Compiler& compiler, Comparison kind, const EvalResultsPtr& left,
                       const EvalResultsPtr& right) {
  auto result = std::make_shared<EvalResults>();
  result->appendAsm(std::move(*left));
  result->appendAsm(std::move(*right));
  const EvalResultValue* l = operands::single(*left);
  const EvalResultValue* r = operands::single(*right);
  const bool varConst = operands::isVar(l) && operands::isConstant(r);
  const bool constVar = operands::isConstant(l) && operands::isVar(r);
  const bool varVar = operands::isVar(l) && operands::isVar(r);

  if (operands::isConstant(l) && operands::isConstant(r)) {
    bool truth = false;
    VarType type = eCVAR;
    if (kind == Comparison::equal) {
      truth = l->value == r->value;
    } else {
      const double a = l->value.toDouble();
      const double b = r->value.toDouble();
      truth = kind == Comparison::greater ? a > b : a < b;
      type = combineVarTypes(l->varType, r->varType);
    }
    result->setTaggedValue(type, eTAG_BOOL, Value(int32_t{truth ? 1 : 0}));
    return result;
  }
  if (!varConst && !constVar && !varVar) {
    compiler.reportError(formatMessageSS(142, operands::typeName(l), operands::typeName(r)));
    return result;
  }

  const AsmCommands& builders = *compiler.asmCommands();
  const int32_t difference = newRegister();
  Pattern pattern = kind == Comparison::equal ? Pattern::zero : Pattern::positive;
  if (varVar) {
    // "<" tests right - left, the others left - right.
    const bool swapped = kind == Comparison::less;
    appendEntries(*result, builders.addi(difference, swapped ? r->reg : l->reg, 0));
    result->asmList.push_back(builders.subr(difference, swapped ? l->reg : r->reg));
  } else if (varConst && kind == Comparison::equal && isWide(r->value)) {
    appendEntries(*result, builders.addi(difference, l->reg, 0));
    const int32_t wide = newRegister();
    appendEntries(*result, builders.addi(wide, 0, r->value.toInt()));
    result->asmList.push_back(builders.subr(difference, wide));
  } else {
    const int32_t reg = varConst ? l->reg : r->reg;
    const int32_t k = (varConst ? r : l)->value.toInt();
    // a > k: a - k > 0; k > e: e - k + 1 <= 0; a < k: a - k + 1 <= 0;
    // k < e: e - k > 0; equality: the difference is zero.
    const bool offByOne = (kind == Comparison::greater && constVar) || (kind == Comparison::less && varConst);
    appendEntries(*result, builders.addi(difference, reg, negated(k, offByOne ? 1u : 0u)));
    if (offByOne) pattern = Pattern::notPositive;
  }

  const std::string label = Resources::newLabel(pattern == Pattern::notPositive ? "false" : "true");
  const int32_t truth = newRegister();
  if (pattern == Pattern::notPositive) {
    result->asmList.push_back(builders.clearRegister(truth));
    result->asmList.push_back(builders.brgz(difference, label));
    result->asmList.push_back(builders.setRegisterOne(truth));
  } else {
    result->asmList.push_back(builders.setRegisterOne(truth));
    result->asmList.push_back(pattern == Pattern::zero ? builders.brz(difference, label)
                                                       : builders.brgz(difference, label));
    result->asmList.push_back(builders.clearRegister(truth));
  }
  result->asmList.push_back(builders.label(label));
  result->setValue(eVAR, eTAG_BOOL, Value(), truth);
  return result;
}

}  // namespace

EvalResultsPtr Compiler::greaterThan(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                     const ResourcesPtr& /*scope*/) {
  return compare(*this, Comparison::greater, left, right);
}

EvalResultsPtr Compiler::lessThan(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                  const ResourcesPtr& /*scope*/) {
  return compare(*this, Comparison::less, left, right);
}

EvalResultsPtr Compiler::equalTo(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                 const ResourcesPtr& /*scope*/) {
  return compare(*this, Comparison::equal, left, right);
}

EvalResultsPtr Compiler::logicalInvert(const EvalResultsPtr& operand, const ResourcesPtr& scope) {
  if (!operand) return std::make_shared<EvalResults>();
  EvalResultsPtr result = operand;
  const EvalResultValue* value = operands::single(*result);
  if (value == nullptr || value->tag != eTAG_BOOL) {
    result = convertToBool(result, scope);
    value = operands::single(*result);
  }
  if (operands::isVar(value)) {
    const int32_t source = value->reg;
    const int32_t inverted = newRegister();
    // NOT(a XOR 0xFFFFFFFE) is a XOR 1: the negation of a 0/1 value.
    appendEntries(*result, asmCommands_->xnori(inverted, source, -2));
    result->setRegisterValue(eVAR, inverted);
  } else if (operands::isConstant(value)) {
    const VarType type = value->varType;
    result->setValue(type, Value(int32_t{value->value.toInt() ^ 1}));
  } else {
    reportError(formatMessageS(16, operands::typeName(value)));
  }
  return result;
}

}  // namespace orvex::awg
