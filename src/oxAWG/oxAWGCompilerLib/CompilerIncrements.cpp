// "++" and "--" in both forms. A var changes at run time in its own
// register; a cvar is rewritten in the scope while compiling, as a double.
// The parser puts the operand of x++ on the left and that of ++x on the
// right.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/OperandKinds.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <cstdint>

namespace orvex::awg {

namespace {

using operands::appendEntries;

EvalResultsPtr step(Compiler& compiler, int32_t delta, const EvalResultsPtr& left,
                    const EvalResultsPtr& right, const Compiler::ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const AsmCommands& builders = *compiler.asmCommands();
  const int32_t code = delta > 0 ? 108 : 109;
  const EvalResultValue* l = operands::single(*left);
  const EvalResultValue* r = operands::single(*right);
  const auto refuse = [&](const EvalResultValue* value, const EvalResults& operand) {
    compiler.reportError(formatMessageSS(code, operands::typeName(value), operand.text));
  };
  // The scope's own refusal (not a cvar, undeclared, written from inside a
  // loop or branch) is reported as a failed increment of the operand.
  const auto writeBack = [&](const EvalResultValue* value, const EvalResults& operand) {
    try {
      scope->writeCvar(operand.text, value->value.toDouble() + delta, eTAG_NONE);
    } catch (const ResourcesException&) {
      refuse(value, operand);
    }
  };

  if (operands::isVar(l)) {
    result->appendAsm(std::move(*left));
    const int32_t copy = newRegister();
    result->setRegisterValue(eVAR, copy);
    appendEntries(*result, builders.addi(copy, l->reg, 0));
    appendEntries(*result, builders.addi(l->reg, l->reg, delta));
  } else if (operands::isVar(r)) {
    result->appendAsm(std::move(*right));
    result->setRegisterValue(eVAR, r->reg);
    appendEntries(*result, builders.addi(r->reg, r->reg, delta));
  } else if (l != nullptr && l->varType == eCVAR) {
    result->setValue(eCVAR, Value(l->value.toDouble()));
    writeBack(l, *left);
  } else if (r != nullptr && r->varType == eCVAR) {
    writeBack(r, *right);
    result->setValue(eCVAR, Value(r->value.toDouble() + delta));
  } else if (l != nullptr && l->varType != eNOTYPE) {
    refuse(l, *left);
  } else if (r != nullptr && r->varType != eNOTYPE) {
    refuse(r, *right);
  }
  return result;
}

}  // namespace

EvalResultsPtr Compiler::increment(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope) {
  return step(*this, 1, left, right, scope);
}

EvalResultsPtr Compiler::decrement(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                   const ResourcesPtr& scope) {
  return step(*this, -1, left, right, scope);
}

}  // namespace orvex::awg
