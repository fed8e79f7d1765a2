#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <string>

namespace orvex::awg {

namespace {

// The type of an operand: that of its only value, none otherwise.
uint32_t operandType(const EvalResults& operand) {
  return operand.values.size() == 1 ? operand.values.front().varType : eNOTYPE;
}

// The text between the operand texts; null for the codes that join none.
const char* joinerOf(OperatorType op) {
  switch (op) {
    case eOP_ADD:
      return " + ";
    case eOP_SUB:
      return " - ";
    case eOP_MUL:
      return " * ";
    case eOP_DIV:
      return " / ";
    case eOP_MOD:
      return " % ";
    case eOP_RSHIFT:
      return " >> ";
    case eOP_LSHIFT:
      return " << ";
    case eOP_GT:
      return " > ";
    case eOP_LT:
      return " < ";
    case eOP_LE:
      return " <= ";
    case eOP_GE:
      return " >= ";
    case eOP_EQ:
      return " == ";
    case eOP_NE:
      return " != ";
    case eOP_BITAND:
      return " & ";
    case eOP_BITOR:
      return " | ";
    case eOP_AND:
      return " && ";
    case eOP_OR:
      return " || ";
    case eOP_ASSIGN:
      return " = ";
    default:
      return nullptr;
  }
}

}  // namespace

EvalResultsPtr Compiler::evaluateOperator(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  if (!node) {
    error(currentLine_, formatMessage(43));
    return result;
  }
  if (node->type != eOPERATOR) {
    error(lineOf(node.get()), formatMessage(143));
    return result;
  }
  if (node->op == eOP_ASSIGN && node->varType != eNOTYPE && !node->children.empty() && node->children[0]) {
    node->children[0]->varType = node->varType;
  }

  EvalResultsPtr left;
  EvalResultsPtr right;
  {
    // Operands add no flow-graph elements of their own: only the outermost
    // expression of a statement does.
    FlowSuspension operands(flowGraph_);
    const ExpressionPtr leftNode = node->children.size() > 0 ? node->children[0] : nullptr;
    const ExpressionPtr rightNode = node->children.size() > 1 ? node->children[1] : nullptr;
    left = leftNode ? evaluate(leftNode, scope) : std::make_shared<EvalResults>();
    right = rightNode ? evaluate(rightNode, scope) : std::make_shared<EvalResults>();
  }
  if (!left || !right) return result;

  try {
    result->setType(combineVarTypes(operandType(*left), operandType(*right)));
  } catch (const VarTypeException& e) {
    error(lineOf(node.get()), e.what());
    return result;
  }

  bool operated = true;
  switch (node->op) {
    case eOP_ADD:
      result = add(left, right, scope);
      break;
    case eOP_SUB:
      result = subtract(left, right, scope);
      break;
    case eOP_MUL:
      result = multiply(left, right, scope);
      break;
    case eOP_DIV:
      result = divide(left, right);
      break;
    case eOP_MOD:
      result = modulo(left, right);
      break;
    case eOP_RSHIFT:
      result = shift(left, right, scope, true);
      break;
    case eOP_LSHIFT:
      result = shift(left, right, scope, false);
      break;
    case eOP_GT:
      result = greaterThan(left, right, scope);
      break;
    case eOP_LT:
      result = lessThan(left, right, scope);
      break;
    case eOP_LE:
      result = greaterThan(left, right, scope);
      result = logicalInvert(result, scope);
      break;
    case eOP_GE:
      result = lessThan(left, right, scope);
      result = logicalInvert(result, scope);
      break;
    case eOP_EQ:
      result = equalTo(left, right, scope);
      break;
    case eOP_NE:
      result = equalTo(left, right, scope);
      result = logicalInvert(result, scope);
      break;
    case eOP_INC:
      result = increment(left, right, scope);
      break;
    case eOP_DEC:
      result = decrement(left, right, scope);
      break;
    case eOP_BITAND:
      result = bitwiseAnd(left, right, scope);
      break;
    case eOP_BITOR:
      result = bitwiseOr(left, right, scope);
      break;
    case eOP_AND:
      result = logicalAnd(left, right, scope);
      break;
    case eOP_OR:
      result = logicalOr(left, right, scope);
      break;
    case eOP_ASSIGN:
      result = assign(left, right, node, scope);
      break;
    case eOP_BITXOR:
      error(currentLine_, formatMessage(236));
      operated = false;
      break;
    case eOP_NONE:
      error(lineOf(node.get()), formatMessage(122));
      operated = false;
      break;
    default:
      operated = false;
      break;
  }
  // The operations promise a result; one that breaks the promise must not
  // take the process down.
  if (!result) result = std::make_shared<EvalResults>();

  if (operated) {
    if (node->op == eOP_INC || node->op == eOP_DEC) {
      result->text = left->text + right->text + (node->op == eOP_INC ? "++" : "--");
    } else {
      result->text = left->text + joinerOf(node->op) + right->text;
    }
  }

  const Element element(Element::inst, result->text, scope->name, node->line);
  for (AsmEntry& entry : result->asmList) entry.groupId = element.id;
  result->flowNodeId = element.id;
  flowGraph_.closeLink(element, false);
  flowGraph_.addNode(element);
  flowGraph_.openLink(element, "", false);
  return result;
}

EvalResultsPtr Compiler::evaluateArray(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  if (node->children.size() != 2) return result;
  const EvalResultsPtr array = evaluate(node->children[0], scope);
  const EvalResultsPtr index = evaluate(node->children[1], scope);

  if (!array || array->values.size() != 1 || array->values.front().varType != eWAVE) {
    error(currentLine_, formatMessage(13));
    return result;
  }
  if (!index || index->values.size() != 1 ||
      (index->values.front().varType != eCONST && index->values.front().varType != eCVAR)) {
    error(currentLine_, formatMessage(14));
    return result;
  }
  const std::string name = array->values.front().value.toString();
  const WaveformPtr waveform = wavetable_->getWaveform(name);
  if (!waveform) {
    error(currentLine_, formatMessageS(227, name));
    return result;
  }
  const uint32_t position = index->values.front().value.toUint();
  Signal& signal = waveform->signal;
  const uint64_t count = signal.length * signal.channels;
  if (position >= count) {
    error(currentLine_, formatMessage(15));
    return result;
  }
  signal.fillPlaceholder();
  // A waveform may claim more samples than it holds; the read stays inside.
  if (position >= signal.samples.size()) {
    error(currentLine_, formatMessage(15));
    return result;
  }

  auto element = std::make_shared<EvalResults>();
  element->setValue(eWAVE, eTAG_VECT, Value(position), -1);
  element->waveform = waveform;
  result->element = element;
  result->setValue(eCVAR, Value(signal.samples[position]), -1);
  return result;
}

}  // namespace orvex::awg
