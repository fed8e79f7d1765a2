// "<<" and ">>". The instruction set shifts by one place only, so a shift
// by a known count is an unrolled chain and one by a register count is a
// loop. All three forms agree: a negative count shifts the other way and a
// count is taken modulo 32.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/OperandKinds.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <cstdint>

namespace orvex::awg {

namespace {

using operands::appendEntries;

struct ShiftCount {
  bool right;
  uint32_t places;
};

// The magnitude is taken on the unsigned pattern, so -2^31 stays -2^31 and
// shifts by none.
ShiftCount shiftCount(int32_t count, bool shiftRight) {
  const bool negative = count < 0;
  const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(count) : static_cast<uint32_t>(count);
  return {negative != shiftRight, magnitude & 31u};
}

// Arithmetic right shift (the sign is copied), spelled out so that it does
// not rest on how the compiler shifts negative numbers.
int32_t shiftedBy(int32_t value, ShiftCount count) {
  const uint32_t bits = static_cast<uint32_t>(value);
  if (!count.right) return static_cast<int32_t>(bits << count.places);
  const uint32_t shifted = bits >> count.places;
  const uint32_t sign = (value < 0 && count.places > 0) ? ~(0xFFFFFFFFu >> count.places) : 0u;
  return static_cast<int32_t>(shifted | sign);
}

}  // namespace

EvalResultsPtr Compiler::shift(const EvalResultsPtr& left, const EvalResultsPtr& right,
                               const ResourcesPtr& /*scope*/, bool shiftRight) {
  auto result = std::make_shared<EvalResults>();
  const EvalResultValue* l = operands::single(*left);
  const EvalResultValue* r = operands::single(*right);
  const auto refuse = [&] {
    reportError(formatMessageSS(206, operands::typeName(l), operands::typeName(r)));
  };

  if (operands::isConstant(l) && operands::isConstant(r)) {
    const int32_t folded = shiftedBy(l->value.toInt(), shiftCount(r->value.toInt(), shiftRight));
    result->setTaggedValue(combineVarTypes(l->varType, r->varType), combineValueTags(l->tag, r->tag),
                           Value(folded));
    return result;
  }
  if (!operands::isVar(l) && !operands::isVar(r)) {
    refuse();
    return result;
  }

  result->appendAsm(std::move(*left));
  if (operands::isVar(r)) result->appendAsm(std::move(*right));
  const int32_t target = newRegister();
  result->setValue(eVAR, combineValueTags(operands::tagOf(l), operands::tagOf(r)), Value(), target);

  int32_t source = -1;
  if (operands::isVar(l)) {
    source = l->reg;
  } else if (operands::isConstant(l)) {
    source = newRegister();
    appendEntries(*result, asmCommands_->addi(source, 0, l->value));
  } else {
    refuse();
    return result;
  }
  const auto step = [&](bool right) { return right ? asmCommands_->ssr(target) : asmCommands_->ssl(target); };

  if (operands::isVar(l) && operands::isConstant(r)) {
    const ShiftCount count = shiftCount(r->value.toInt(), shiftRight);
    appendEntries(*result, asmCommands_->addi(target, source, 0));
    for (uint32_t i = 0; i < count.places; ++i) result->asmList.push_back(step(count.right));
    return result;
  }
  if (!operands::isVar(r)) {
    refuse();
    return result;
  }

  // A count whose low five bits are zero must not enter a loop: the loops
  // test their counter only after a step.
  const int32_t count = r->reg;
  appendEntries(*result, asmCommands_->addi(target, source, 0));
  const std::string positive = Resources::newLabel("shift");
  const std::string end = Resources::newLabel("end");
  result->asmList.push_back(asmCommands_->brgz(count, positive));
  result->asmList.push_back(asmCommands_->brz(count, end));
  const int32_t places = newRegister();
  appendEntries(*result, asmCommands_->addi(places, 0, 0));
  result->asmList.push_back(asmCommands_->subr(places, count));
  appendEntries(*result, asmCommands_->andi(places, places, 31));
  result->asmList.push_back(asmCommands_->brz(places, end));
  const std::string negativeLoop = Resources::newLabel("iloop");
  result->asmList.push_back(asmCommands_->label(negativeLoop));
  result->asmList.push_back(step(!shiftRight));
  appendEntries(*result, asmCommands_->addi(places, places, -1));
  result->asmList.push_back(asmCommands_->brgz(places, negativeLoop));
  result->asmList.push_back(asmCommands_->brz(0, end));
  result->asmList.push_back(asmCommands_->label(positive));
  appendEntries(*result, asmCommands_->andi(places, count, 31));
  result->asmList.push_back(asmCommands_->brz(places, end));
  const std::string positiveLoop = Resources::newLabel("loop");
  result->asmList.push_back(asmCommands_->label(positiveLoop));
  result->asmList.push_back(step(shiftRight));
  appendEntries(*result, asmCommands_->addi(places, places, -1));
  result->asmList.push_back(asmCommands_->brgz(places, positiveLoop));
  result->asmList.push_back(asmCommands_->label(end));
  return result;
}

}  // namespace orvex::awg
