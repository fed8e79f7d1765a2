// The loop statements: for, while, do/while and repeat.
//
// A loop whose condition is a cvar is run by the compiler itself: its body
// is evaluated once per iteration and the iterations' code is laid end to
// end, up to the configured unroll limit. Any other loop becomes labels and
// branches around one copy of its body, with a loop node for the prefetch
// planner. Only the first unrolled iteration is drawn in the flow graph.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/LookaheadScope.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <functional>
#include <iterator>
#include <string>

namespace orvex::awg {

namespace {

using ExpressionPtr = Compiler::ExpressionPtr;
using ResourcesPtr = Compiler::ResourcesPtr;

ExpressionPtr childAt(const Expression& node, std::size_t index) {
  return index < node.children.size() ? node.children[index] : nullptr;
}

bool isCompileTime(const EvalResults& condition) {
  return condition.values.size() == 1 && condition.values[0].varType == eCVAR;
}

// The value a condition is tested by; a condition without values gives a
// value of no kind, whose conversion throws.
Value lastValue(const EvalResults& condition) {
  return condition.values.empty() ? Value() : condition.values.back().value;
}

void setGroup(EvalResults& result, int32_t id) {
  for (AsmEntry& entry : result.asmList) entry.groupId = id;
  result.flowNodeId = id;
}

void appendEntries(EvalResults& result, AsmCommands::AsmList entries) {
  for (AsmEntry& entry : entries) result.asmList.push_back(std::move(entry));
}

// The iterations of an unrolled loop: their code in the loop's result and
// their prefetch nodes chained one behind the other.
class Unrolling {
 public:
  enum class Exit { normal, returned, error };

  Unrolling(Compiler& compiler, EvalResults& result, ResourcesPtr loopScope)
      : compiler_(compiler), result_(result), loopScope_(std::move(loopScope)) {}

  // A body evaluated before the unrolling that heads the chain; when it
  // returned, no further iteration runs.
  void startChainWith(const EvalResultsPtr& body) {
    lastBody_ = body;
    chain(body);
    if (body && body->returned) result_.setConstValue(lastValue(*body));
  }

  // `test` says whether one more iteration runs; `between` does the loop's
  // work after each body and returns false for an error exit.
  Exit run(const ExpressionPtr& body, const std::function<bool()>& test,
           const std::function<bool()>& between) {
    if (lastBody_ && lastBody_->returned) {
      finish();
      return Exit::returned;
    }
    bool first = true;
    for (;;) {
      if (!test()) break;
      if (iterate(body)) {
        finish();
        return Exit::returned;
      }
      if (!between()) return Exit::error;
      if (first) {
        first = false;
        compiler_.flowGraph().suspend();
      }
      ++counter_;
    }
    finish();
    return Exit::normal;
  }

  // Reports message 120 when the loop has gone past the limit.
  bool withinLimit() {
    if (compiler_.config().unrollLimit >= counter_) return true;
    compiler_.reportError(formatMessage(120));
    return false;
  }

  const EvalResultsPtr& lastBody() const { return lastBody_; }

  // The iterations of a repeat with a known count: no condition, no limit.
  void repeat(const ExpressionPtr& body, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      if (iterate(body)) break;
      if (i == 0) compiler_.flowGraph().suspend();
    }
    finish();
  }

 private:
  // One body in a scope of its own; true when it returned, its last value
  // then being the loop's.
  bool iterate(const ExpressionPtr& body) {
    const EvalResultsPtr iteration = compiler_.evaluate(body, loopScope_->createChild("unroll"));
    lastBody_ = iteration;
    if (!iteration) return false;
    chain(iteration);
    // Moved, not copied: only the iteration's flag, values and node are
    // read after this.
    AsmCommands::AsmList& code = iteration->asmList;
    result_.asmList.insert(result_.asmList.end(), std::make_move_iterator(code.begin()),
                           std::make_move_iterator(code.end()));
    code.clear();
    if (iteration->returned) result_.setConstValue(lastValue(*iteration));
    return iteration->returned;
  }

  // Keeps a tail so that a long unrolling links in constant time, and links
  // every body that has a node, also behind bodies that have none.
  void chain(const EvalResultsPtr& body) {
    if (!body || !body->node) return;
    if (!head_) {
      head_ = body->node;
    } else {
      tail_->next = body->node;
    }
    tail_ = lastOf(body->node);
  }

  // Also resumes when this loop never suspended: an inner loop that ran no
  // iteration ends the suspension of an outer unrolled one.
  void finish() {
    compiler_.flowGraph().resume();
    result_.node = head_;
  }

  Compiler& compiler_;
  EvalResults& result_;
  ResourcesPtr loopScope_;
  EvalResultsPtr lastBody_;
  NodePtr head_;
  NodePtr tail_;
  uint64_t counter_ = 0;
};

void finishLoop(FlowGraph& graph, EvalResults& result, const EvalResultsPtr& lastBody,
                const Element& loopElement, const std::string& label) {
  result.returned = lastBody && lastBody->returned;
  graph.closeLink(loopElement);
  graph.openLink(loopElement, label);
}

void hangPart(const NodePtr& loopNode, const EvalResultsPtr& part) {
  if (part && part->node) appendNodeChildTakingId(loopNode, part->node);
}

}  // namespace

EvalResultsPtr Compiler::evaluateFor(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  ResourcesPtr loopScope = scope->createChild("for");
  const auto empty = std::make_shared<EvalResults>();

  EvalResultsPtr init = evaluate(childAt(*node, 0), loopScope);
  if (init) {
    flowGraph_.removeNode(init->flowNodeId);
    result->appendAsm(std::move(*init));
  } else {
    init = empty;
  }
  const std::string headLabel = Resources::newLabel("for");
  result->asmList.push_back(asmCommands_->label(headLabel));
  EvalResultsPtr condition = evaluate(childAt(*node, 1), loopScope);
  const bool hasCondition = condition != nullptr;
  if (condition) {
    flowGraph_.removeNode(condition->flowNodeId);
  } else {
    condition = empty;
  }
  const bool unroll = isCompileTime(*condition);
  const ExpressionPtr stepNode = childAt(*node, 2);
  EvalResultsPtr step;
  if (unroll) {
    // An unrolled step first runs after the first body; this evaluation
    // only names it and must not change the cvars the condition tests.
    const TrialWrites undone;
    const LookaheadScope naming(*loopScope, true);
    step = evaluate(stepNode, loopScope);
  } else {
    step = evaluate(stepNode, loopScope);
  }
  if (step) {
    flowGraph_.removeNode(step->flowNodeId);
    for (AsmEntry& entry : step->asmList) entry.groupId = -1;
    step->flowNodeId = -1;
  } else {
    step = empty;
  }
  result->text = "for (" + init->text + "; " + condition->text + "; " + step->text + ")";
  const Element loopElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.closeLink(loopElement);
  flowGraph_.addNode(loopElement);
  flowGraph_.openLink(loopElement, "true");
  setGroup(*result, loopElement.id);

  const ExpressionPtr bodyNode = childAt(*node, 3);
  if (!unroll) {
    const std::string bodyLabel = Resources::newLabel("body");
    const std::string endLabel = Resources::newLabel("end");
    result->appendAsm(std::move(*condition));
    AsmCommands::AsmList exit = branchIfFalse(*condition, endLabel);
    const bool exitless = exit.empty();
    appendEntries(*result, std::move(exit));
    result->asmList.push_back(asmCommands_->label(bodyLabel));
    loopScope->setScopeKind(eSCOPE_LOOP);
    AsmEntry placeholder = asmCommands_->loopPlaceholder();
    placeholder.node->runsAtLeastOnce = exitless || !hasCondition;
    result->node = placeholder.node;
    result->asmList.push_back(std::move(placeholder));
    const EvalResultsPtr body = evaluate(bodyNode, loopScope->createChild("for-body"));
    if (body) result->appendAsm(std::move(*body));
    result->appendAsm(std::move(*step));
    result->asmList.push_back(asmCommands_->jmp(headLabel));
    result->asmList.push_back(asmCommands_->label(endLabel));
    hangPart(result->node, init);
    hangPart(result->node, condition);
    hangPart(result->node, step);
    if (body) appendNodeChild(*result->node, body->node);
    finishLoop(flowGraph_, *result, body, loopElement, "false");
    return result;
  }

  // Nothing branches back; the initialisation ran once and keeps its code.
  result->asmList.pop_back();
  Unrolling unrolling(*this, *result, loopScope);
  const ExpressionPtr conditionNode = childAt(*node, 1);
  const auto exit = unrolling.run(
      bodyNode, [&] { return lastValue(*condition).toDouble() != 0.0; },
      [&] {
        if (const EvalResultsPtr stepped = evaluate(stepNode, loopScope)) {
          flowGraph_.removeNode(stepped->flowNodeId);
          for (AsmEntry& entry : stepped->asmList) entry.groupId = -1;
          result->appendAsm(std::move(*stepped));
        }
        if (!unrolling.withinLimit()) return false;
        condition = evaluate(conditionNode, loopScope);
        if (condition) flowGraph_.removeNode(condition->flowNodeId);
        return condition != nullptr;
      });
  if (exit == Unrolling::Exit::error) return result;
  finishLoop(flowGraph_, *result, unrolling.lastBody(), loopElement, "false");
  return result;
}

EvalResultsPtr Compiler::evaluateWhile(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ResourcesPtr loopScope = scope->createChild("while");
  const ExpressionPtr conditionNode = childAt(*node, 0);
  EvalResultsPtr condition = evaluate(conditionNode, loopScope);
  if (!condition) {
    error(currentLine_, formatMessageC(38, "while"));
    return result;
  }
  const std::string headLabel = Resources::newLabel("while");
  result->asmList.push_back(asmCommands_->label(headLabel));
  result->appendAsm(std::move(*condition));
  result->text = "while (" + condition->text + ")";
  const Element loopElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.addNode(loopElement);
  flowGraph_.closeLink(loopElement);
  flowGraph_.openLink(loopElement, "true");

  const ExpressionPtr bodyNode = childAt(*node, 1);
  if (!isCompileTime(*condition)) {
    const std::string bodyLabel = Resources::newLabel("loop");
    const std::string endLabel = Resources::newLabel("end");
    AsmCommands::AsmList exit = branchIfFalse(*condition, endLabel);
    const bool exitless = exit.empty();
    appendEntries(*result, std::move(exit));
    setGroup(*result, loopElement.id);
    AsmEntry placeholder = asmCommands_->loopPlaceholder();
    placeholder.node->runsAtLeastOnce = exitless;
    result->node = placeholder.node;
    result->asmList.push_back(std::move(placeholder));
    result->asmList.push_back(asmCommands_->label(bodyLabel));
    loopScope->setScopeKind(eSCOPE_LOOP);
    const EvalResultsPtr body = evaluate(bodyNode, loopScope->createChild("while-body"));
    if (body) result->appendAsm(std::move(*body));
    result->asmList.push_back(asmCommands_->jmp(headLabel));
    result->asmList.push_back(asmCommands_->label(endLabel));
    hangPart(result->node, condition);
    if (body) appendNodeChild(*result->node, body->node);
    finishLoop(flowGraph_, *result, body, loopElement, "false");
    return result;
  }

  Unrolling unrolling(*this, *result, loopScope);
  const auto exit = unrolling.run(
      bodyNode, [&] { return lastValue(*condition).toInt() != 0; },
      [&] {
        condition = evaluate(conditionNode, loopScope);
        if (!condition) {
          error(lineOf(conditionNode.get()), formatMessageC(38, "while"));
          return false;
        }
        return unrolling.withinLimit();
      });
  if (exit == Unrolling::Exit::error) return result;
  finishLoop(flowGraph_, *result, unrolling.lastBody(), loopElement, "false");
  return result;
}

EvalResultsPtr Compiler::evaluateDoWhile(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string headLabel = Resources::newLabel("do");
  const std::string conditionLabel = Resources::newLabel("while");
  const std::string endLabel = Resources::newLabel("end");
  result->asmList.push_back(asmCommands_->label(headLabel));
  const Element doElement(Element::inst, "do", scope->name, currentLine_);
  flowGraph_.closeLink(doElement);
  flowGraph_.addNode(doElement);
  flowGraph_.openLink(doElement, "");

  const ResourcesPtr loopScope = scope->createChild("dowhile");
  const ExpressionPtr conditionNode = childAt(*node, 1);
  EvalResultsPtr condition;
  {
    const TrialWrites undone;
    const LookaheadScope ahead(*loopScope, true);
    condition = evaluate(conditionNode, loopScope);
  }
  if (!condition) {
    error(currentLine_, formatMessageC(38, "do/while"));
    return result;
  }
  const bool unroll = isCompileTime(*condition);
  if (!unroll) loopScope->setScopeKind(eSCOPE_LOOP);
  const ExpressionPtr bodyNode = childAt(*node, 0);
  const EvalResultsPtr body = evaluate(bodyNode, loopScope->createChild("dowhile-body"));
  if (body) result->appendAsm(std::move(*body));
  // Reports what the look-ahead evaluation let pass. It is also the test
  // after the first body: the look-ahead one saw the values before it.
  const EvalResultsPtr afterFirstBody = evaluate(conditionNode, loopScope);
  result->asmList.push_back(asmCommands_->label(conditionLabel));

  EvalResultsPtr lastBody = body;
  if (!unroll) {
    result->appendAsm(std::move(*condition));
    AsmEntry placeholder = asmCommands_->loopPlaceholder();
    placeholder.node->runsAtLeastOnce = true;
    result->node = placeholder.node;
    result->asmList.push_back(std::move(placeholder));
    appendEntries(*result, branchIfTrue(*condition, headLabel));
    result->asmList.push_back(asmCommands_->label(endLabel));
    hangPart(result->node, condition);
    if (body) appendNodeChild(*result->node, body->node);
  } else {
    if (!afterFirstBody) {
      error(currentLine_, formatMessageC(38, "do/while"));
      return result;
    }
    condition = afterFirstBody;
    Unrolling unrolling(*this, *result, loopScope);
    unrolling.startChainWith(body);
    const auto exit = unrolling.run(
        bodyNode, [&] { return lastValue(*condition).toDouble() != 0.0; },
        [&] {
          condition = evaluate(conditionNode, loopScope);
          if (!condition) {
            error(currentLine_, formatMessageC(38, "do/while"));
            return false;
          }
          return unrolling.withinLimit();
        });
    if (exit == Unrolling::Exit::error) return result;
    lastBody = unrolling.lastBody();
  }

  result->returned = lastBody && lastBody->returned;
  result->text = "while (" + condition->text + ")";
  flowGraph_.removeNode(condition->flowNodeId);
  const Element whileElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.closeLink(whileElement);
  flowGraph_.addNode(whileElement);
  flowGraph_.openLink(whileElement, "true");
  flowGraph_.closeLink(doElement);
  flowGraph_.openLink(whileElement, "false");
  return result;
}

EvalResultsPtr Compiler::evaluateRepeat(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ResourcesPtr loopScope = scope->createChild("repeat");
  const EvalResultsPtr count = evaluate(childAt(*node, 0), loopScope);
  // A count that is not one var or constant value would leave the counter
  // unloaded, so it is refused like a missing one.
  const bool single = count && count->values.size() == 1;
  const VarType countType = single ? count->values[0].varType : eNOTYPE;
  const bool known = countType == eCONST || countType == eCVAR;
  if (!single || (countType != eVAR && !known)) {
    error(currentLine_, formatMessageC(38, "repeat"));
    return result;
  }
  if (known && count->values[0].value.toInt() < 0) {
    error(currentLine_, formatMessage(179));
    return result;
  }
  result->appendAsm(std::move(*count));
  result->text = "repeat(" + count->text + ")";
  flowGraph_.removeNode(count->flowNodeId);
  const Element loopElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.closeLink(loopElement);
  flowGraph_.addNode(loopElement);
  flowGraph_.openLink(loopElement, "repeat");

  const int32_t counter = newRegister();
  const ExpressionPtr bodyNode = childAt(*node, 1);
  bool unroll = false;
  bool zeroCheck = false;
  if (!known) {
    appendEntries(*result, asmCommands_->addi(counter, count->values[0].reg, 0));
    zeroCheck = true;
  } else {
    const uint32_t n = count->values[0].value.toUint();
    if (n < 2) {
      unroll = true;
    } else if (n <= config_.unrollLimit) {
      const int32_t line = currentLine_;
      EvalResultsPtr trial;
      {
        const TrialWrites undone;
        const LookaheadScope ahead(*loopScope, true);
        trial = evaluate(bodyNode, loopScope->createChild("maybe_unroll"));
      }
      setCurrentLine(line);
      unroll = !trial || trial->asmList.empty();
    }
    if (!unroll) appendEntries(*result, asmCommands_->addi(counter, 0, Value(n)));
  }

  EvalResultsPtr lastBody;
  if (unroll) {
    Unrolling unrolling(*this, *result, loopScope);
    unrolling.repeat(bodyNode, count->values[0].value.toInt());
    lastBody = unrolling.lastBody();
  } else {
    const std::string bodyLabel = Resources::newLabel("loop");
    const std::string endLabel = zeroCheck ? Resources::newLabel("end") : std::string();
    if (zeroCheck) result->asmList.push_back(asmCommands_->brz(counter, endLabel));
    result->asmList.push_back(asmCommands_->label(bodyLabel));
    AsmEntry placeholder = asmCommands_->loopPlaceholder();
    placeholder.node->runsAtLeastOnce = !zeroCheck;
    result->node = placeholder.node;
    result->asmList.push_back(std::move(placeholder));
    setGroup(*result, loopElement.id);
    loopScope->setScopeKind(eSCOPE_LOOP);
    lastBody = evaluate(bodyNode, loopScope);
    if (lastBody) {
      result->appendAsm(std::move(*lastBody));
      result->setConstValue(lastValue(*lastBody));
    }
    appendEntries(*result, asmCommands_->addi(counter, counter, -1));
    result->asmList.push_back(asmCommands_->brgz(counter, bodyLabel));
    if (zeroCheck) result->asmList.push_back(asmCommands_->label(endLabel));
    hangPart(result->node, count);
    if (lastBody) appendNodeChild(*result->node, lastBody->node);
  }
  finishLoop(flowGraph_, *result, lastBody, loopElement, "done");
  return result;
}

}  // namespace orvex::awg
