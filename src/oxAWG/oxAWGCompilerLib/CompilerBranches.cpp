// The if statements and the branch entries that the statements share.
//
// A condition known while compiling picks the code to keep and leaves no
// trace of its own; a var condition becomes a branch on its register, with
// a branch node for the prefetch planner whose arms are the statements'
// prefetch chains.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/LookaheadScope.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <string>

namespace orvex::awg {

namespace {

enum class ConditionKind { invalid, runTime, compileTime };

ConditionKind classify(const EvalResults& condition) {
  if (condition.values.size() != 1) return ConditionKind::invalid;
  switch (condition.values[0].varType) {
    case eVAR:
      return ConditionKind::runTime;
    case eCONST:
    case eCVAR:
      return ConditionKind::compileTime;
    default:
      return ConditionKind::invalid;
  }
}

// The entries that jump to the label when the condition's truth equals
// `jumpWhenTrue`; false for a condition that cannot steer a branch.
bool branchEntries(const AsmCommands& commands, const EvalResults& condition, const std::string& label,
                   bool jumpWhenTrue, AsmCommands::AsmList& entries) {
  if (condition.values.empty()) return true;
  switch (classify(condition)) {
    case ConditionKind::compileTime:
      if ((condition.values[0].value.toInt() != 0) == jumpWhenTrue) entries.push_back(commands.jmp(label));
      return true;
    case ConditionKind::runTime:
      entries.push_back(jumpWhenTrue ? commands.brnz(condition.values[0].reg, label)
                                     : commands.brz(condition.values[0].reg, label));
      return true;
    case ConditionKind::invalid:
      break;
  }
  return false;
}

// The start of a run-time branch: the condition's code, the placeholder
// whose branch node becomes the result's, and the jump; all of it drawn as
// the condition element. Returns the branch node.
NodePtr beginBranch(EvalResults& result, EvalResults& condition, const AsmCommands& commands,
                    AsmCommands::AsmList jump, int32_t conditionId) {
  result.appendAsm(std::move(condition));
  AsmEntry placeholder = commands.branchPlaceholder();
  const NodePtr branch = placeholder.node;
  result.node = branch;
  result.asmList.push_back(std::move(placeholder));
  for (AsmEntry& entry : jump) result.asmList.push_back(std::move(entry));
  for (AsmEntry& entry : result.asmList) entry.groupId = conditionId;
  result.flowNodeId = conditionId;
  return branch;
}

Compiler::ExpressionPtr childAt(const Expression& node, std::size_t index) {
  return index < node.children.size() ? node.children[index] : nullptr;
}

// A statement taken at compile time stands for the whole statement: its
// code, its last value, its return and its prefetch chain.
void takeOver(EvalResults& result, EvalResults& statement) {
  result.appendAsm(std::move(statement));
  result.setConstValue(statement.values.empty() ? Value() : statement.values.back().value);
  result.returned = statement.returned;
  result.node = statement.node;
}

// An arm of a run-time branch: its code, and its prefetch chain as the
// branch node's next arm. An arm without result counts as empty; the
// branch node keeps one null arm for all empty arms.
void addArm(EvalResults& result, Node& branch, const EvalResultsPtr& arm, bool& emptyArmNoted) {
  if (!arm) {
    if (!emptyArmNoted) branch.branches.push_back(nullptr);
    emptyArmNoted = true;
    return;
  }
  result.appendAsm(std::move(*arm));
  if (arm->node) branch.branches.push_back(arm->node);
}

}  // namespace

AsmCommands::AsmList Compiler::branchIfFalse(const EvalResults& condition, const std::string& label) {
  AsmCommands::AsmList entries;
  if (!branchEntries(*asmCommands_, condition, label, false, entries))
    error(currentLine_, formatMessage(123));
  return entries;
}

AsmCommands::AsmList Compiler::branchIfTrue(const EvalResults& condition, const std::string& label) {
  AsmCommands::AsmList entries;
  if (!branchEntries(*asmCommands_, condition, label, true, entries)) error(currentLine_, formatMessage(123));
  return entries;
}

EvalResultsPtr Compiler::evaluateIf(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string endLabel = Resources::newLabel("end");
  const ExpressionPtr conditionNode = childAt(*node, 0);
  const EvalResultsPtr condition = evaluate(conditionNode, scope->createChild("if-args"));
  if (!condition) {
    error(currentLine_, formatMessageC(38, "if"));
    return result;
  }
  result->text = "if (" + condition->text + ")";
  // The condition element stands in the place of the condition's own.
  flowGraph_.removeNode(condition->flowNodeId);
  const Element conditionElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.closeLink(conditionElement, false);
  flowGraph_.addNode(conditionElement);
  const Element join(Element::join, "", scope->name, 0);
  const ResourcesPtr ifScope = scope->createChild("if");

  bool falseNever = false;
  bool trueNever = false;
  switch (classify(*condition)) {
    case ConditionKind::invalid:
      error(lineOf(conditionNode.get()), formatMessageC(38, "if"));
      break;
    case ConditionKind::runTime: {
      flowGraph_.openLink(conditionElement, "true", false);
      const NodePtr branch = beginBranch(*result, *condition, *asmCommands_,
                                         branchIfFalse(*condition, endLabel), conditionElement.id);
      result->asmList.push_back(asmCommands_->label(Resources::newLabel("if")));
      ifScope->setScopeKind(eSCOPE_BRANCH);
      const EvalResultsPtr statement = evaluate(childAt(*node, 1), ifScope->createChild("if-body"));
      bool emptyArmNoted = false;
      if (statement) addArm(*result, *branch, statement, emptyArmNoted);
      // The way around the statement is always an arm without code.
      addArm(*result, *branch, nullptr, emptyArmNoted);
      AsmEntry end = asmCommands_->label(endLabel);
      end.groupId = join.id;
      result->asmList.push_back(std::move(end));
      break;
    }
    case ConditionKind::compileTime: {
      const bool truth = condition->values[0].value.toInt() != 0;
      flowGraph_.openLink(conditionElement, "true", !truth);
      if (truth) {
        const EvalResultsPtr statement = evaluate(childAt(*node, 1), ifScope);
        if (statement) takeOver(*result, *statement);
      }
      falseNever = truth;
      trueNever = !truth;
      break;
    }
  }

  flowGraph_.openLink(conditionElement, "false", false);
  flowGraph_.closeLink(join, falseNever);
  flowGraph_.closeLink(join, trueNever);
  flowGraph_.addNode(join);
  flowGraph_.openLink(join, "", false);
  return result;
}

EvalResultsPtr Compiler::evaluateIfElse(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ExpressionPtr conditionNode = childAt(*node, 0);
  const EvalResultsPtr condition = evaluate(conditionNode, scope->createChild("if-args"));
  if (!condition) {
    error(currentLine_, formatMessageC(38, "if"));
    return result;
  }
  result->text = "if (" + condition->text + ")";
  const Element conditionElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.closeLink(conditionElement, false);
  flowGraph_.addNode(conditionElement);
  const Element join(Element::join, "", scope->name, 0);

  switch (classify(*condition)) {
    case ConditionKind::invalid:
      error(lineOf(conditionNode.get()), formatMessageC(38, "if"));
      break;
    case ConditionKind::runTime: {
      flowGraph_.openLink(conditionElement, "true", false);
      // Made one after another so that their numbers are consecutive.
      const std::string ifLabel = Resources::newLabel("if");
      const std::string elseLabel = Resources::newLabel("else");
      const std::string endLabel = Resources::newLabel("end");
      const NodePtr branch = beginBranch(*result, *condition, *asmCommands_,
                                         branchIfFalse(*condition, elseLabel), conditionElement.id);

      const ResourcesPtr trueScope = scope->createChild("if-true");
      trueScope->setScopeKind(eSCOPE_BRANCH);
      const EvalResultsPtr thenArm = evaluate(childAt(*node, 1), trueScope->createChild("if-true-body"));
      flowGraph_.openLink(conditionElement, "false", false);
      const ResourcesPtr falseScope = scope->createChild("if-false");
      falseScope->setScopeKind(eSCOPE_BRANCH);
      const EvalResultsPtr elseArm = evaluate(childAt(*node, 2), falseScope->createChild("if-false-body"));

      bool emptyArmNoted = false;
      result->asmList.push_back(asmCommands_->label(ifLabel));
      addArm(*result, *branch, thenArm, emptyArmNoted);
      // The jump over the else arm belongs to the line of the if.
      if (conditionNode && conditionNode->line >= 0)
        asmCommands_->setLine(static_cast<uint32_t>(conditionNode->line));
      result->asmList.push_back(asmCommands_->jmp(endLabel));
      result->asmList.push_back(asmCommands_->label(elseLabel));
      addArm(*result, *branch, elseArm, emptyArmNoted);
      AsmEntry end = asmCommands_->label(endLabel);
      end.groupId = join.id;
      result->asmList.push_back(std::move(end));
      result->returned = thenArm && elseArm && thenArm->returned && elseArm->returned;
      flowGraph_.closeLink(join, false);
      flowGraph_.closeLink(join, false);
      break;
    }
    case ConditionKind::compileTime: {
      const bool truth = condition->values[0].value.toInt() != 0;
      // The arm not taken is examined first, for its messages only.
      flowGraph_.openLink(conditionElement, truth ? "false" : "true", true);
      EvalResultsPtr notTaken;
      {
        const LookaheadScope examining(*scope, true);
        notTaken =
            evaluate(childAt(*node, truth ? 2 : 1), scope->createChild(truth ? "if-false" : "if-true"));
      }
      flowGraph_.openLink(conditionElement, truth ? "true" : "false", false);
      const EvalResultsPtr taken =
          evaluate(childAt(*node, truth ? 1 : 2), scope->createChild(truth ? "if-true" : "if-false"));
      if (taken) takeOver(*result, *taken);
      if (definitionCheck_) {
        result->returned = taken && notTaken && taken->returned && notTaken->returned;
      }
      flowGraph_.closeLink(join, false);
      flowGraph_.closeLink(join, true);
      break;
    }
  }

  flowGraph_.addNode(join);
  flowGraph_.openLink(join, "", false);
  return result;
}

}  // namespace orvex::awg
