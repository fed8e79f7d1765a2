// The conditional operator and the return statement.
//
// A compile-time condition picks one operand while compiling; the other is
// still evaluated first so that its messages and effects are kept, and only
// its output is dropped. A var condition branches on its register, both
// operands moving their value into one fresh register.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <string>

namespace orvex::awg {

namespace {

// Gives null both when the index is past the last child and when the child slot itself is null, so
// one test covers an operand left out in either way.
Compiler::ExpressionPtr childOf(const Expression& node, std::size_t index) {
  return index < node.children.size() ? node.children[index] : nullptr;
}

// Only a result with exactly one value has a usable type. Zero values and several values both give
// eNOTYPE, so a caller that has tested for a real type may read values[0].
VarType singleType(const EvalResults& result) {
  return result.values.size() == 1 ? result.values[0].varType : eNOTYPE;
}

bool isConstant(VarType type) { return type == eCONST || type == eCVAR; }

void appendList(EvalResults& result, AsmCommands::AsmList entries) {
  for (AsmEntry& entry : entries) result.asmList.push_back(std::move(entry));
}

}  // namespace

// Child 0 is the condition, child 1 the operand for true and child 2 the operand for false. A
// condition that is neither a var nor a constant gets message 31 and a result without a value. On
// the var path an operand of an unusable type drops everything built so far and returns an empty
// result.
EvalResultsPtr Compiler::evaluateCondExpr(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  // The element takes its caption from the text of the result, so the text has to be set before
  // this runs.
  auto closeConstruct = [this](const EvalResultsPtr& done, const std::string& scopeName, int32_t line) {
    drawAsElement(*done, Element::inst, scopeName, line);
    return done;
  };
  const EvalResultsPtr condition = evaluate(childOf(*node, 0), scope);
  if (!condition) {
    error(currentLine_, formatMessage(31));
    return result;
  }
  // The whole construct becomes one element at the end, so the nodes that the condition and the
  // operands drew for themselves are taken out again.
  flowGraph_.removeNode(condition->flowNodeId);
  const VarType conditionType = singleType(*condition);
  if (conditionType != eVAR && !isConstant(conditionType)) {
    error(currentLine_, formatMessage(31));
    return closeConstruct(result, scope->name, currentLine_);
  }
  auto evaluateOperand = [&](std::size_t index) {
    EvalResultsPtr operand = evaluate(childOf(*node, index), scope->createChild(index == 1 ? "if" : "else"));
    if (operand) flowGraph_.removeNode(operand->flowNodeId);
    return operand;
  };
  auto textOf = [](const EvalResultsPtr& operand) { return operand ? operand->text : std::string(); };

  if (conditionType == eVAR) {
    // The code comes out in this order: condition, placeholder, branch to the else label if false,
    // first operand and its move, jump to the end label, else label, second operand and its move,
    // end label. Without the jump a true condition would run on into the second operand and
    // overwrite the target.
    const std::string elseLabel = Resources::newLabel("else");
    const std::string endLabel = Resources::newLabel("end");
    result->appendAsm(std::move(*condition));
    AsmEntry placeholder = asmCommands_->branchPlaceholder();
    result->node = placeholder.node;
    result->asmList.push_back(std::move(placeholder));
    appendList(*result, branchIfFalse(*condition, elseLabel));
    // Both operands are evaluated before the code of either is appended, so messages for the
    // second appear even when the first turns out to be unusable.
    const EvalResultsPtr first = evaluateOperand(1);
    const EvalResultsPtr second = evaluateOperand(2);
    const int32_t target = newRegister();
    result->setRegisterValue(eVAR, target);
    // False when the operand holds no value a register can take.
    auto move = [&](const EvalResultsPtr& operand) {
      // An operand that evaluated to nothing adds no code and counts as success, which leaves the
      // target unwritten on that path.
      if (!operand) return true;
      const VarType type = singleType(*operand);
      if (type == eVAR) {
        result->appendAsm(std::move(*operand));
        // An add of zero serves as the register move: a value in register 5 becomes addi(target,
        // 5, 0). A constant 7 is loaded below as addi(target, 0, 7).
        appendList(*result, asmCommands_->addi(target, operand->values[0].reg, 0));
      } else if (isConstant(type)) {
        appendList(*result, asmCommands_->addi(target, 0, operand->values[0].value.toInt()));
      } else {
        error(currentLine_, formatMessage(222, varTypeToString(type)));
        return false;
      }
      return true;
    };
    if (!move(first)) return std::make_shared<EvalResults>();
    result->asmList.push_back(asmCommands_->jmp(endLabel));
    result->asmList.push_back(asmCommands_->label(elseLabel));
    if (!move(second)) return std::make_shared<EvalResults>();
    result->asmList.push_back(asmCommands_->label(endLabel));
    result->text = "(" + condition->text + ") ? " + textOf(first) + " : " + textOf(second);
    return closeConstruct(result, scope->name, currentLine_);
  }

  // The condition is known now, so no branch is emitted and the code of the condition is not
  // appended.
  const bool truth = condition->values[0].value.toInt() != 0;
  // The operand not taken runs first; only its output is discarded.
  const EvalResultsPtr notTaken = evaluateOperand(truth ? 2 : 1);
  const EvalResultsPtr taken = evaluateOperand(truth ? 1 : 2);
  if (taken) {
    const VarType type = singleType(*taken);
    if (type == eVAR) {
      result->appendAsm(std::move(*taken));
      // The value is copied into a register of its own, so the result does not share the register
      // of the operand, which may belong to a variable.
      const int32_t target = newRegister();
      result->setRegisterValue(eVAR, target);
      appendList(*result, asmCommands_->addi(target, taken->values[0].reg, 0));
    } else {
      // An operand with several values passes on the last one, but with type eNOTYPE and no tag.
      // One without values gives a default Value.
      const ValueTag tag = taken->values.size() == 1 ? taken->values[0].tag : eTAG_NONE;
      result->setValue(type, tag, taken->values.empty() ? Value() : taken->values.back().value, -1);
    }
    result->text = truth ? "(" + condition->text + ") ? " + taken->text + " : " + textOf(notTaken)
                         : "(" + condition->text + ") ? " + textOf(notTaken) + " : " + taken->text;
  }
  return closeConstruct(result, scope->name, currentLine_);
}

// Checks the expression against the return type of the scope, stores the value where
// evaluateFunctionCall picks it up, and jumps to the return label of that call. A var travels in
// the return register, the other kinds as a value kept in the scope. A bare return is accepted
// only for eVOID, and an expression only for the types listed below.
EvalResultsPtr Compiler::evaluateReturn(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ExpressionPtr expressionNode = childOf(*node, 0);
  if (!expressionNode) {
    const VarType returnType = scope->getReturnType();
    if (returnType != eVOID) {
      error(currentLine_, formatMessage(174, varTypeToString(returnType)));
      return std::make_shared<EvalResults>();
    }
    result->text = "return";
  } else {
    const EvalResultsPtr expression = evaluate(expressionNode, scope);
    if (!expression) {
      error(currentLine_, formatMessage(178));
      return result;
    }
    result->appendAsm(std::move(*expression));
    result->text = "return " + expression->text;
    flowGraph_.removeNode(expression->flowNodeId);
    const VarType returnType = scope->getReturnType();
    const VarType type = singleType(*expression);
    // Null unless there is exactly one value. In that case type is eNOTYPE and matches none of the
    // branches that read through the pointer.
    const EvalResultValue* value = expression->values.size() == 1 ? &expression->values[0] : nullptr;
    bool accepted = false;
    if (returnType == eVAR) {
      if (type == eVAR) {
        appendList(*result, asmCommands_->addi(scope->getReturnRegister(), value->reg, 0));
        accepted = true;
      } else if (isConstant(type)) {
        appendList(*result, asmCommands_->addi(scope->getReturnRegister(), 0, value->value));
        accepted = true;
      }
    } else if (returnType == eCONST || returnType == eCVAR || returnType == eSTRING || returnType == eWAVE) {
      // The two constant types may stand in for each other, while a string or a wave must match
      // exactly.
      const bool sameKind =
          (isConstant(returnType) && isConstant(type)) || (!isConstant(returnType) && type == returnType);
      if (sameKind) {
        result->setConstValue(value->value);
        scope->setReturnValue(value->value);
        accepted = true;
      } else if (returnType == eWAVE && type == eSTRING) {
        // Set before the lookup, so an unknown waveform name gives message 227 alone, without the
        // type mismatch of message 177 as well.
        accepted = true;
        // An argument's text names a waveform that is not generated yet.
        if (value->tag != eTAG_ARG) {
          const std::string waveName = value->value.toString();
          if (wavetable_->hasWaveform(waveName)) {
            result->setValue(eWAVE, value->tag, value->value, -1);
            scope->setReturnValue(value->value);
          } else {
            error(currentLine_, formatMessage(227, waveName));
          }
        }
      }
    } else {
      error(currentLine_, formatMessage(176, varTypeToString(type)));
      return std::make_shared<EvalResults>();
    }
    if (!accepted) {
      error(currentLine_, formatMessage(177, varTypeToString(returnType), varTypeToString(type)));
      return std::make_shared<EvalResults>();
    }
  }
  // The last label belongs to the innermost call being expanded. With no call in progress the
  // stack is empty and no jump is emitted.
  if (!returnLabels_.empty()) result->asmList.push_back(asmCommands_->jmp(returnLabels_.back()));
  // evaluateFunctionDefinition reads this flag to report a function that lacks its return, and
  // evaluateFunctionCall reads it to decide whether there is a value to hand over.
  result->returned = true;
  drawAsElement(*result, Element::inst, scope->name, node->line);
  return result;
}

}  // namespace orvex::awg
