// The switch statement and the collection of its cases.
//
// A compile-time switch keeps the code of the one case it picks. A run-time
// switch dispatches through a chain of compare-and-branch pairs; the chain's
// length in cycles is stored for the sequencer and every case begins with a
// wait on the wait trigger, so that each case starts the same number of
// cycles after the dispatch began, whichever matched. There is no
// fall-through: every case ends with a jump to the end.
//
// Case values are compared as integers everywhere (labels are written as
// numbers, while a folded comparison or bitwise result is an integer value).

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/LookaheadScope.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Mnemonics.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <iterator>
#include <string>

namespace orvex::awg {

namespace {

// Where the sequencer reads the dispatch chain's length in cycles.
constexpr uint32_t kDispatchCyclesAddress = 26;

bool isCompileTime(const EvalResultValue& value) { return value.varType == eCONST || value.varType == eCVAR; }

// The label stage stores its constant as the entry's single value, so one compile-time value marks
// a numbered case.
bool isValueCase(const EvalResults& entry) {
  return entry.values.size() == 1 && isCompileTime(entry.values[0]);
}

// A default label leaves its entry without values, which is what the size test catches. An entry
// with one value of another type, such as a var, is neither kind and is reported during the
// run-time dispatch.
bool isDefaultCase(const EvalResults& entry) {
  return entry.values.size() != 1 || entry.values[0].varType == eNOTYPE;
}

void append(std::vector<AsmEntry>& list, AsmCommands::AsmList entries) {
  for (AsmEntry& entry : entries) list.push_back(std::move(entry));
}

// Moves the entries behind the list's own, leaving `entries` empty.
void appendEntries(std::vector<AsmEntry>& list, std::vector<AsmEntry>& entries) {
  // The move leaves hollow entries behind in the source, so the clear that follows is needed
  // before the source list can be used again.
  list.insert(list.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  entries.clear();
}

// A statement's prefetch chain continues the case's chain.
void chainNode(EvalResults& entry, const NodePtr& node) {
  // A statement without a node leaves the chain as it is. The first real node becomes the head,
  // and later ones are hung behind the current tail, so the order of play follows the order of the
  // statements.
  if (!node) return;
  if (!entry.node) {
    entry.node = node;
  } else {
    lastOf(entry.node)->next = node;
  }
}

uint32_t cyclesOf(const char* mnemonic) { return opcodeCycles(mnemonicTable().at(mnemonic)); }

}  // namespace

// Builds the graph node for the condition, collects the cases and then takes one of two routes: a
// var selector gives a dispatch chain with all case blocks, a const or cvar selector gives the
// code of one case. Bad input is reported and still yields a result object, never null, so the
// caller can go on.
EvalResultsPtr Compiler::evaluateSwitch(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ResourcesPtr switchScope = scope->createChild("switch");
  const EvalResultsPtr expression =
      evaluate(node->children.empty() ? nullptr : node->children[0], switchScope);
  if (!expression) {
    error(currentLine_, formatMessageC(38, "switch"));
    return result;
  }
  // The text is taken while the expression is still whole; its instructions are moved out further
  // down.
  result->text = "switch (" + expression->text + ")";
  const Element conditionElement(Element::cond, result->text, scope->name, currentLine_);
  flowGraph_.addNode(conditionElement);
  flowGraph_.closeLink(conditionElement, false);
  // The join of a switch belongs to no scope of its own.
  const Element join(Element::join, "", "global", 0);
  const ExpressionPtr body = node->children.size() > 1 ? node->children[1] : nullptr;

  // The selector must be exactly one value. Several values, none, or a type such as a string or
  // wave match neither flag and are reported below.
  const bool single = expression->values.size() == 1;
  const bool runTime = single && expression->values[0].varType == eVAR;
  const bool compileTime = single && isCompileTime(expression->values[0]);

  if (!runTime && !compileTime) {
    error(currentLine_, formatMessageC(38, "switch"));
  } else if (!body) {
    if (runTime) switchScope->setScopeKind(eSCOPE_BRANCH);
    reportWarning(formatMessage(208));
    return result;
  } else if (runTime) {
    switchScope->setScopeKind(eSCOPE_BRANCH);
    // The cases are collected before the expression is moved into the result, because collectCases
    // reads the selector to tell the two kinds of switch apart.
    const std::vector<EvalResultsPtr> cases =
        collectCases(body, switchScope, conditionElement, join, *expression);
    // collectCases closes the link of a case only when the next case begins, so the last one is
    // closed here.
    flowGraph_.closeLink(join, false);

    result->appendAsm(std::move(*expression));
    // Only the selector's own instructions are in the list at this point, so they alone get the
    // condition's id as their group.
    for (AsmEntry& entry : result->asmList) entry.groupId = conditionElement.id;
    result->flowNodeId = conditionElement.id;
    AsmEntry placeholder = asmCommands_->branchPlaceholder();
    const NodePtr branch = placeholder.node;
    result->node = branch;
    result->asmList.push_back(std::move(placeholder));
    // Stays true unless a default is found. It then stands for the path on which no case matches
    // and nothing is played.
    bool hasEmptyArm = true;

    std::vector<AsmEntry> dispatch;
    std::vector<AsmEntry> caseBlocks;
    std::vector<AsmEntry> defaultBlock;
    const auto caseCount = static_cast<int32_t>(cases.size());
    const int32_t cycleRegister = newRegister();
    const auto pairCycles = static_cast<int32_t>(cyclesOf("brz") + cyclesOf("addi"));
    // The count includes the default entry, and one more pair is added before 4 is taken off. With
    // p cycles for a pair, two values and a default give (3 + 1) * p - 4. A change to the
    // instructions in the chain below has to be matched here.
    append(dispatch, asmCommands_->addi(cycleRegister, 0, (caseCount + 1) * pairCycles - 4));
    dispatch.push_back(asmCommands_->suser(cycleRegister, kDispatchCyclesAddress));

    // Starts true and is and-ed with each value case. The switch as a whole counts as returned
    // only if the default returns too, since without a default a value may match nothing and run
    // on past the end.
    result->returned = true;
    const std::string endLabel = Resources::newLabel("end");
    bool defaultReturned = false;
    bool hasDefault = false;
    const int32_t switchRegister = expression->values[0].reg;
    const int32_t waitMask = scope->readConst("AWG_WAIT_TRIGGER", 0).value.toInt();
    const auto waitForTrigger = [&](std::vector<AsmEntry>& block) {
      const int32_t maskRegister = newRegister();
      append(block, asmCommands_->addi(maskRegister, 0, waitMask));
      block.push_back(asmCommands_->wtrig(maskRegister, maskRegister));
    };
    for (const EvalResultsPtr& entry : cases) {
      if (isValueCase(*entry)) {
        const int32_t compareRegister = newRegister();
        const std::string caseLabel = Resources::newLabel("case");
        // Adding the negated label gives zero exactly on a match: a selector of 5 against case 5
        // gives 5 + (-5) = 0 and brz jumps, while 7 gives 2 and falls through to the next pair.
        // evalCaseLabel refuses negative labels, so the negation cannot overflow.
        append(dispatch,
               asmCommands_->addi(compareRegister, switchRegister, -entry->values[0].value.toInt()));
        dispatch.push_back(asmCommands_->brz(compareRegister, caseLabel));
        caseBlocks.push_back(asmCommands_->label(caseLabel));
        waitForTrigger(caseBlocks);
        appendEntries(caseBlocks, entry->asmList);
        if (entry->node) branch->branches.push_back(entry->node);
        result->returned = result->returned && entry->returned;
        caseBlocks.push_back(asmCommands_->jmp(endLabel, true));
      } else if (isDefaultCase(*entry)) {
        hasEmptyArm = false;
        hasDefault = true;
        // The default is gathered in its own block, so it may stand anywhere among the cases in
        // the program and is still reached only after every comparison has failed.
        waitForTrigger(defaultBlock);
        appendEntries(defaultBlock, entry->asmList);
        defaultBlock.push_back(asmCommands_->jmp(endLabel, true));
        if (entry->node) branch->branches.push_back(entry->node);
        defaultReturned = entry->returned;
      } else {
        error(currentLine_, formatMessage(23));
      }
    }
    dispatch.push_back(asmCommands_->nop());
    std::string defaultLabel;
    if (hasDefault) {
      defaultLabel = Resources::newLabel("default");
      dispatch.push_back(asmCommands_->jmp(defaultLabel));
    } else {
      dispatch.push_back(asmCommands_->jmp(endLabel));
    }
    // A null arm records the path without a default, so that the branch node also covers the run
    // in which no case is entered.
    if (hasEmptyArm) branch->branches.push_back(nullptr);
    // The chain must come first, because control runs into it straight from the selector's code.
    // The blocks behind it are entered only through their labels.
    appendEntries(result->asmList, dispatch);
    appendEntries(result->asmList, caseBlocks);
    if (hasDefault) {
      result->asmList.push_back(asmCommands_->label(defaultLabel));
      appendEntries(result->asmList, defaultBlock);
    }
    result->asmList.push_back(asmCommands_->label(endLabel));
    result->returned = result->returned && defaultReturned;
  } else {
    std::vector<EvalResultsPtr> cases;
    {
      // Lookahead is switched on for the collection, so cases that are not picked are only
      // examined. evalCase and collectCases switch it off again around the statements of a taken
      // case.
      const LookaheadScope examining(*switchScope, true);
      cases = collectCases(body, switchScope, conditionElement, join, *expression);
      flowGraph_.closeLink(join, false);
    }
    // In a definition check the question is whether every path returns, so the flag starts true
    // and each value case, and finally the default, can clear it.
    if (definitionCheck_) result->returned = true;
    const int32_t selector = expression->values[0].value.toInt();
    EvalResultsPtr chosen;
    EvalResultsPtr fallback;
    bool defaultReturned = false;
    for (const EvalResultsPtr& entry : cases) {
      if (isValueCase(*entry)) {
        // The loop goes on after a match, because the returned flag still has to take in the
        // remaining cases.
        if (entry->values[0].value.toInt() == selector) chosen = entry;
        result->returned = result->returned && entry->returned;
      } else if (isDefaultCase(*entry)) {
        fallback = entry;
        defaultReturned = entry->returned;
      }
    }
    // The default is used only when no value matched, wherever it was written.
    if (!chosen) chosen = fallback;
    if (chosen) {
      result->appendAsm(std::move(*chosen));
      if (chosen->returned) {
        result->setConstValue(switchScope->getReturnValue());
        // Outside a definition check a taken return ends the evaluation here, before the join is
        // added to the graph. During a check the code goes on, so that the other cases decide the
        // flag as well.
        if (!definitionCheck_) {
          result->returned = true;
          return result;
        }
      }
      result->node = chosen->node;
    }
    if (definitionCheck_) result->returned = result->returned && defaultReturned;
  }

  flowGraph_.openLink(join, "", false);
  flowGraph_.addNode(join);
  return result;
}

// Walks the body once. A case node opens a new entry together with its first statement, and each
// statement after it is added to the newest entry until the next case node. The caller gets the
// entries in source order.
std::vector<EvalResultsPtr> Compiler::collectCases(const ExpressionPtr& body, const ResourcesPtr& scope,
                                                   const Element& condition, const Element& join,
                                                   const EvalResults& switchValue) {
  std::vector<EvalResultsPtr> cases;
  if (body->type != eSTMTLIST) {
    evalCase(body, cases, scope, condition, switchValue);
    return cases;
  }
  // evalCase answers true for every case of a run-time switch, so its answer alone does not show
  // that a case was picked at compile time.
  const bool constantSwitch = switchValue.values.size() == 1 && isCompileTime(switchValue.values[0]);
  bool newestTaken = false;
  for (std::size_t i = 0; i < body->children.size(); ++i) {
    const ExpressionPtr& child = body->children[i];
    if (child && child->type == eCOMMAND && child->command == eCASE) {
      // The first child has no case before it whose path would have to be led to the join.
      if (i > 0) flowGraph_.closeLink(join, false);
      newestTaken = evalCase(child, cases, scope, condition, switchValue);
      continue;
    }
    // A statement ahead of the first label has no entry to go to; the error ends the collection
    // with an empty list.
    if (cases.empty()) {
      error(currentLine_, formatMessage(26));
      return cases;
    }
    // Every statement of a case taken at compile time runs for real, not
    // only the one right after its label.
    EvalResultsPtr statement;
    {
      const LookaheadScope running(*scope, constantSwitch && newestTaken ? false : scope->lookahead);
      statement = evaluate(child, scope);
    }
    if (!statement) continue;
    EvalResults& entry = *cases.back();
    entry.appendAsm(std::move(*statement));
    chainNode(entry, statement->node);
    // A case has returned once any of its statements has.
    entry.returned = entry.returned || statement->returned;
  }
  return cases;
}

// Evaluates the label, checks it against the earlier cases, evaluates the first statement and adds
// the entry. The return value tells collectCases whether the statements that follow belong to a
// taken case.
bool Compiler::evalCase(const ExpressionPtr& caseNode, std::vector<EvalResultsPtr>& cases,
                        const ResourcesPtr& scope, const Element& condition, const EvalResults& switchValue) {
  const EvalResultsPtr entry = evalCaseLabel(caseNode, scope, condition);
  const bool valueCase = isValueCase(*entry);
  const bool defaultCase = isDefaultCase(*entry);
  // The new entry is not in the list yet, so it is never compared with itself. A duplicate is
  // reported but still added, and the evaluation continues.
  for (const EvalResultsPtr& earlier : cases) {
    if (valueCase && isValueCase(*earlier) &&
        earlier->values[0].value.toInt() == entry->values[0].value.toInt()) {
      error(lineOf(caseNode.get()), formatMessageI(24, entry->values[0].value.toInt()));
      break;
    }
    if (defaultCase && isDefaultCase(*earlier)) {
      error(lineOf(caseNode.get()), formatMessage(25));
      break;
    }
  }

  bool taken = true;
  if (switchValue.values.size() == 1 && isCompileTime(switchValue.values[0])) {
    if (defaultCase) {
      // The match flag lives on the scope made for this switch. With a selector of 2, case 2 sets
      // it, and a default written after that case is then not taken.
      taken = !scope->caseMatched;
    } else if (valueCase) {
      taken = entry->values[0].value.toInt() == switchValue.values[0].value.toInt();
    } else {
      taken = false;
    }
    if (taken) scope->caseMatched = true;
  }

  EvalResultsPtr statement;
  {
    const LookaheadScope running(*scope, taken ? false : scope->lookahead);
    statement = evaluate(caseNode->children.size() > 1 ? caseNode->children[1] : nullptr, scope);
  }
  if (statement) {
    // A case that is not taken gives up its instructions and node, but its returned flag is kept,
    // because a definition check asks for it in every case.
    if (taken) {
      entry->appendAsm(std::move(*statement));
      entry->node = statement->node;
    }
    entry->returned = statement->returned;
  }
  cases.push_back(entry);
  return taken;
}

EvalResultsPtr Compiler::evalCaseLabel(const ExpressionPtr& caseNode, const ResourcesPtr& scope,
                                       const Element& condition) {
  auto entry = std::make_shared<EvalResults>();
  // The link is opened before its text is known; the id lets the text be set once the label has
  // been evaluated.
  const int32_t linkId = flowGraph_.openLink(condition, "", false);
  const EvalResultsPtr label = evaluate(caseNode->children.empty() ? nullptr : caseNode->children[0], scope);
  if (!label) {
    flowGraph_.setLinkLabel(linkId, "default");
    return entry;
  }
  // Only a const is accepted here. A cvar is refused even though isValueCase would let it pass.
  if (label->values.size() != 1 || label->values[0].varType != eCONST) {
    OX_THROW(CompilerException(formatMessage(23)));
  }
  const Value& value = label->values[0].value;
  const double number = value.toDouble();
  const int32_t whole = value.toInt();
  // A label such as 2.5 is only a warning. The entry keeps the value as written, and the later
  // comparisons go through toInt.
  if (number != static_cast<double>(whole)) reportWarning(formatMessageDI(28, number, whole));
  if (whole < 0) OX_THROW(CompilerException(formatMessageI(27, whole)));
  // Evaluating the label left a flow node of its own; it is removed because the label appears as
  // the text of the link.
  flowGraph_.removeNode(label->flowNodeId);
  entry->setConstValue(value);
  flowGraph_.setLinkLabel(linkId, "case " + value.toString());
  return entry;
}

}  // namespace orvex::awg
