/*
 * Walks the syntax tree and turns each node into an EvalResults with its code, values and text.
 * Nested evaluation goes through evaluate, which does the bookkeeping and then dispatches on the
 * node type; command nodes are dispatched once more on their command. Labels and variables are
 * handled here, and the other kinds go to their own methods. Mistakes in a variable are reported
 * through error and leave a partial result, while a broken tree, a stray case or too deep a
 * nesting throws CompilerException and unwinds. A null result means that there was nothing to
 * evaluate, so callers have to test for it.
 */
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <string>

namespace orvex::awg {

namespace {

// Counts one nested evaluation for as long as it runs, also when it leaves
// by exception, so that a caller that goes on after catching sees the depth
// it had.
class DepthScope {
 public:
  explicit DepthScope(uint64_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  // A copy would lower the counter a second time for a single increment.
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  uint64_t& depth_;
};

}  // namespace

EvalResultsPtr Compiler::evaluate(const ExpressionPtr& node, const ResourcesPtr& scope) {
  if (!node) return nullptr;
  DepthScope nesting(depth_);
  // The counter already includes this call. With a limit of 100, for example, 99 nested
  // evaluations run and the 100th throws. Null nodes return earlier and are not counted.
  if (depth_ >= kDepthLimit) {
    OX_THROW(CompilerException("Internal compiler error: Recursion depth limit (" +
                               std::to_string(kDepthLimit) + ") exceeded during program evaluation"));
  }
  // Asked once per node, so a long evaluation can be stopped between any two nodes.
  throwIfCancelled(cancelCallback_);
  // The line is not put back on return. After evaluating a child, currentLine_ may point into that
  // child, so a caller that needs its own line has to take it from its node or save it first.
  setCurrentLine(node->line);
  // The test depends on the order of the enumerators: a type that sorts after eVALUE is refused
  // here and never reaches the switch in evaluateByKind.
  if (node->type == ePARAMLIST || node->type > eVALUE) {
    OX_THROW(CompilerException("Internal compiler error: type " + expressionTypeToString(node->type) +
                               " should never need to be evaluated."));
  }
  return evaluateByKind(node, scope);
}

EvalResultsPtr Compiler::evaluateByKind(const ExpressionPtr& node, const ResourcesPtr& scope) {
  switch (node->type) {
    case eCOMMAND:
      return evaluateCommand(node, scope);
    case eFUNCTION:
      return evaluateFunctionDefinition(node, scope);
    case eFUNCTIONCALL:
      return evaluateFunctionCall(node, scope);
    case eVARIABLE:
      return evaluateVariable(node, scope);
    case eOPERATOR:
      return evaluateOperator(node, scope);
    case eARRAY:
      return evaluateArray(node, scope);
    case eARGLIST:
      return evaluateArgList(node, scope);
    case eDECLLIST:
      return evaluateDeclList(node, scope);
    case eSTMTLIST:
      return evaluateStatementList(node, scope);
    case eLABEL:
      return evaluateLabel(node);
    case eVALUE:
      return evaluateValue(node);
    case eVARIABLETYPE:
    case ePARAMLIST:
    default:
      return nullptr;
  }
}

// Conditions, loops, returns and unary operators are passed on. A break or continue evaluated
// through here gets message 207 and an empty result, so the rest of the program is still checked.
EvalResultsPtr Compiler::evaluateCommand(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  switch (node->command) {
    case eIF:
      return evaluateIf(node, scope);
    case eIFELSE:
      return evaluateIfElse(node, scope);
    case eSWITCH:
      return evaluateSwitch(node, scope);
    case eCASE:
      // Only the switch reads its case nodes; one that arrives here stands
      // outside any switch.
      OX_THROW(CompilerException(formatMessage(29)));
    case eFOR:
      return evaluateFor(node, scope);
    case eWHILE:
      return evaluateWhile(node, scope);
    case eDOWHILE:
      return evaluateDoWhile(node, scope);
    case eREPEAT:
      return evaluateRepeat(node, scope);
    case eCONDEXPR:
      return evaluateCondExpr(node, scope);
    case eCONTINUE:
      error(lineOf(node.get()), formatMessageC(207, "continue"));
      return result;
    case eBREAK:
      error(lineOf(node.get()), formatMessageC(207, "break"));
      return result;
    case eRETURN:
      return evaluateReturn(node, scope);
    case eNEG:
      return unaryMinus(node, scope);
    case ePOS:
      return unaryPlus(node, scope);
    case eINV:
      return bitwiseNot(node, scope);
    case eNOT:
      return logicalNot(node, scope);
    case eNOCMD:
      error(currentLine_, formatMessage(33));
      return result;
  }
  return result;
}

EvalResultsPtr Compiler::evaluateLabel(const ExpressionPtr& node) {
  if (node->children.empty() || !node->children.front()) {
    OX_THROW(CompilerException("Internal compiler error: label without name"));
  }
  auto result = std::make_shared<EvalResults>();
  result->asmList.push_back(asmCommands_->label(node->children.front()->text));
  return result;
}

// A node without a type uses an existing name, and a node with a type declares a new one. A
// ResourcesException from the scope is reported at the line of the node, and the result then keeps
// an empty text because the assignment at the end of the try block is skipped.
EvalResultsPtr Compiler::evaluateVariable(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const std::string& name = node->text;
  try {
    switch (node->varType) {
      case eNOTYPE:
        switch (scope->getVariableType(name)) {
          case eVAR:
            // The check is left out for a node marked kDirectionIn and for a scope in lookahead.
            if (node->direction != kDirectionIn && !scope->lookahead) scope->checkVarReadable(name);
            result->setRegisterValue(eVAR, scope->getVariableRegister(name));
            break;
          case eSTRING:
            result->values.assign(1, scope->readString(name, node->direction));
            break;
          case eCONST:
            result->values.assign(1, scope->readConst(name, node->direction));
            break;
          case eWAVE:
            result->values.assign(1, scope->readWave(name, node->direction));
            break;
          case eCVAR:
            result->values.assign(1, scope->readCvar(name, node->direction));
            break;
          // A name of another type leaves the result without values, and callers see that as no
          // usable type.
          default:
            break;
        }
        break;
      case eVAR:
        // The declaration has to come first, since the next line asks the scope for the register
        // of this name.
        scope->declareVar(name, eTAG_NONE);
        result->setRegisterValue(eVAR, scope->getVariableRegister(name));
        break;
      case eSTRING:
        scope->declareString(name, eTAG_NONE);
        // The declaration gives its result a type only; no value is set at this point.
        result->setType(eSTRING);
        break;
      case eCONST:
        scope->declareConst(name, eTAG_NONE);
        result->setType(eCONST);
        break;
      case eCVAR:
        scope->declareCvar(name, eTAG_NONE);
        result->setType(eCVAR);
        break;
      case eWAVE: {
        const WaveformPtr waveform = wavetable_->newWaveform(name);
        // Scope and result both take the name from the waveform rather than from the variable, so
        // they refer to the same entry of the table.
        scope->declareWave(name, waveform->name);
        result->setString(eWAVE, waveform->name);
        break;
      }
      default:
        error(lineOf(node.get()), formatMessageS(218, name));
        break;
    }
    result->text = name;
  } catch (const ResourcesException& e) {
    // ResourcesException gives its own default for an empty text.
    error(lineOf(node.get()), e.what());
  }
  return result;
}

}  // namespace orvex::awg
