// User function definitions and calls of user and built-in functions.
//
// User functions are expanded inline: a definition registers the function
// and checks its body once, dropping the code; every call evaluates the
// body in a fresh scope of the function and splices its code in, a
// `return` jumping to a label right after it. Evaluation only reads the
// syntax tree (loops evaluate their bodies many times over), so every call
// evaluates the one copy the function keeps. Only "main" keeps the code of
// its definition.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctionsException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"
#include "oxAWG/oxAWGCompilerLib/WavetableException.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvex::awg {

namespace {

Compiler::ExpressionPtr childOf(const Expression& node, std::size_t index) {
  return index < node.children.size() ? node.children[index] : nullptr;
}

// Two types give "(first, second)" and an empty list gives "()".
std::string joinTypes(const std::vector<VarType>& types) {
  std::string text = "(";
  for (std::size_t i = 0; i < types.size(); ++i) text += (i == 0 ? "" : ", ") + varTypeToString(types[i]);
  return text + ")";
}

// Accepts a parameter list or a single parameter node. Null children are skipped, and a missing
// node gives "()".
std::string parameterSignature(const Compiler::ExpressionPtr& parameters) {
  std::vector<VarType> types;
  if (parameters && parameters->type == ePARAMLIST) {
    for (const auto& child : parameters->children) {
      if (child) types.push_back(child->varType);
    }
  } else if (parameters) {
    types.push_back(parameters->varType);
  }
  return joinTypes(types);
}

// A call without an argument result gives an empty string here, not the "()" that
// parameterSignature gives for a function without parameters.
std::string callSignature(const EvalResultsPtr& arguments) {
  if (!arguments) return "";
  std::vector<VarType> types;
  for (const auto& value : arguments->values) types.push_back(value.varType);
  return joinTypes(types);
}

std::string callText(const std::string& name, const EvalResultsPtr& arguments) {
  return arguments ? name + "(" + arguments->text + ")" : name + "()";
}

// A generated waveform is described by the call that made it; beyond ten
// arguments the rest is elided.
std::string cutAfterTenArguments(const std::string& text) {
  // Ten arguments have nine commas and stay whole. With twelve, the text is cut at the tenth
  // comma, which keeps ten arguments followed by " ...)". The scan knows no nesting, so commas
  // inside an argument count too.
  std::size_t commas = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ',' && ++commas == 10) return text.substr(0, at) + " ...)";
  }
  return text;
}

// The return label of one call lives exactly as long as the call.
class ReturnLabel {
 public:
  ReturnLabel(std::vector<std::string>& stack, std::string label) : stack_(stack) {
    stack_.push_back(std::move(label));
  }
  // Runs on every way out of the call, exceptions included, so the last entry is again the label
  // of the enclosing call.
  ~ReturnLabel() { stack_.pop_back(); }
  ReturnLabel(const ReturnLabel&) = delete;
  ReturnLabel& operator=(const ReturnLabel&) = delete;

 private:
  std::vector<std::string>& stack_;
};

}  // namespace

// The position in the list has to match the position of the argument, so an argument that is not a
// plain variable adds an empty name. For the arguments a, 3, b the list is "a", "", "b". A null
// node adds nothing.
std::vector<std::string> Compiler::collectVariableNames(const ExpressionPtr& node,
                                                        const ResourcesPtr& scope) const {
  std::vector<std::string> names;
  if (!node) return names;
  switch (node->type) {
    case eVARIABLE:
      names.push_back(node->text);
      break;
    case eARGLIST:
    case eDECLLIST:
    case ePARAMLIST:
    case eSTMTLIST:
      for (const auto& child : node->children) {
        const std::vector<std::string> inner = collectVariableNames(child, scope);
        names.insert(names.end(), inner.begin(), inner.end());
      }
      break;
    default:
      names.emplace_back();
      break;
  }
  return names;
}

// Draws the whole result as one element. Every entry present now gets the id of the element,
// replacing the id of a nested one, so code has to be appended before the call if it is to belong
// to the group. The id is also kept in flowNodeId, which lets an enclosing construct remove this
// node and draw itself instead.
void Compiler::drawAsElement(EvalResults& result, Element::Type type, const std::string& scopeName,
                             int32_t line) {
  const Element element(type, result.text, scopeName, line);
  for (AsmEntry& entry : result.asmList) entry.groupId = element.id;
  result.flowNodeId = element.id;
  // Links are closed onto the element before a new one is opened from it; the other way round it
  // could be linked to itself.
  flowGraph_.closeLink(element, false);
  flowGraph_.addNode(element);
  flowGraph_.openLink(element, "", false);
}

// Child 0 is the head with the name as its first child, child 1 the parameters, child 2 the body
// and child 3 the return type. For a function other than main the result stays empty, since only
// the registration and the messages of the check matter.
EvalResultsPtr Compiler::evaluateFunctionDefinition(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  if (node->children.empty()) {
    error(currentLine_, formatMessage(68));
    return result;
  }
  const ExpressionPtr head = childOf(*node, 0);
  const ExpressionPtr nameNode = head ? childOf(*head, 0) : nullptr;
  const std::string name = nameNode ? nameNode->text : std::string();
  // A call looks for user functions first, so a user function with the name of a built-in one
  // would take over its calls.
  if (customFunctions_ && customFunctions_->hasFunction(name)) {
    error(currentLine_, formatMessageS(72, name));
    return result;
  }
  const ExpressionPtr parameters = childOf(*node, 1);
  const std::string signature = parameterSignature(parameters);
  const ExpressionPtr returnTypeNode = childOf(*node, 3);
  // A definition without a return type node counts as eVOID.
  const VarType returnType = returnTypeNode ? static_cast<VarType>(returnTypeNode->varType) : eVOID;
  std::shared_ptr<Resources::Function> function;
  try {
    function = scope->addFunction(name, signature, returnType);
    function->addParameters(parameters);
  } catch (const ResourcesException& exception) {
    error(currentLine_, exception.what());
    return result;
  }
  const std::string emptyWarning = formatMessage(57, varTypeToString(returnType), name, signature);
  const ExpressionPtr body = childOf(*node, 2);
  if (!body) {
    reportWarning(emptyWarning);
    return result;
  }
  // Set before the body is evaluated, for main as well as for the check of any other function.
  function->scope->setParent(scope);

  EvalResultsPtr checked;
  if (name == "main") {
    checked = evaluate(body, function->scope);
    if (!checked) {
      reportWarning(emptyWarning);
      return std::make_shared<EvalResults>();
    }
    // Read from the checked body here because result receives only its code.
    mainNode_ = checked->node;
    result->appendAsm(std::move(*checked));
  } else {
    // Lasts to the end of this block, so that checking the body does not draw into the flow graph.
    // The body of main is evaluated without it and does appear there.
    FlowSuspension suspension(flowGraph_);
    // Stored before the check, so a call within the body that resolves to this function finds a
    // tree to expand.
    function->setBody(body);
    definitionCheck_ = true;
    try {
      checked = evaluate(body, function->scope);
    } catch (...) {
      // Cleared on this path too; otherwise whoever catches the exception would go on with the
      // flag still set.
      definitionCheck_ = false;
      throw;
    }
    definitionCheck_ = false;
    if (!checked) {
      reportWarning(emptyWarning);
      return std::make_shared<EvalResults>();
    }
  }
  // For main this also discards the code already moved into result.
  if (returnType != eVOID && !checked->returned) {
    error(lineOf(node.get()), formatMessageSS(69, name, varTypeToString(returnType)));
    return std::make_shared<EvalResults>();
  }
  return result;
}

// A name unknown as a user function goes to the built-in functions with its evaluated arguments. A
// user function is expanded in steps that depend on each other: evaluate the arguments, find the
// overload, reset its scope, bind the parameters, evaluate the body, then place the return label
// behind it.
EvalResultsPtr Compiler::evaluateFunctionCall(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const ExpressionPtr callee = childOf(*node, 0);
  const std::string name = callee ? callee->text : std::string();
  const ExpressionPtr argumentsNode = childOf(*node, 1);

  auto closeCall = [&](Element::Type type, const EvalResultsPtr& arguments) {
    // The text comes first because drawAsElement uses it as the caption.
    result->text = callText(name, arguments);
    drawAsElement(*result, type, scope->name, node->line);
  };

  if (!scope->functionExists(name, "")) {
    // These arguments are evaluated in a child scope named after the function, while those of a
    // user function are evaluated directly in the scope of the caller.
    const EvalResultsPtr arguments = evaluate(argumentsNode, scope->createChild(name));
    CustomFunctions::Arguments values;
    if (arguments) {
      result->appendAsm(std::move(*arguments));
      values = arguments->values;
    }
    EvalResultsPtr builtin;
    try {
      builtin = customFunctions_->call(name, values, scope);
    } catch (const CustomFunctionsException& exception) {
      error(lineOf(callee.get()), exception.what());
      return result;
    } catch (CustomFunctionsValueException& exception) {
      // Inside an expansion the bad value may have come in through a parameter. The exception then
      // leaves with the name of the variable used as argument, so the call being expanded can
      // trace it further out. An argument that is not a plain variable leaves an empty name.
      if (inCall_) {
        const std::vector<std::string> names = collectVariableNames(argumentsNode, scope);
        exception.argumentText =
            exception.argumentIndex < names.size() ? names[exception.argumentIndex] : std::string();
        throw;
      }
      error(lineOf(node.get()), exception.what());
      return result;
    } catch (const WavetableException& exception) {
      error(currentLine_, exception.what());
      return result;
    }
    if (builtin) {
      result->appendAsm(std::move(*builtin));
      result->values = builtin->values;
      result->node = builtin->node;
      result->waveform = builtin->waveform;
    }
    closeCall(Element::inst, arguments);
    // Has to follow closeCall, which sets the text being cut here.
    if (result->waveform) result->waveform->callText = cutAfterTenArguments(result->text);
    return result;
  }

  // Pushed before the arguments are evaluated. Calls among the arguments push and pop labels of
  // their own, so this one is on top again when the body runs.
  const ReturnLabel returnLabel(returnLabels_, Resources::newLabel("ret"));
  const EvalResultsPtr arguments = evaluate(argumentsNode, scope);
  const std::string signature = callSignature(arguments);
  const std::shared_ptr<Resources::Function> function = scope->findFunction(name, signature);
  if (!function) {
    error(currentLine_, formatMessageS(73, name + signature));
    // Lists the signatures known under this name below the message, one per line.
    for (const std::string& alternative : scope->functionSignatures(name))
      error(currentLine_, "\t" + alternative);
    return result;
  }
  // Fresh parameter registers and local names for this expansion.
  function->resetScope();
  const ResourcesPtr body = function->scope;
  // Clears the value of an earlier expansion, which would otherwise be handed over if this body
  // sets none.
  body->returnValue = Value();
  if (arguments) {
    // The code of the arguments has to precede the moves into the parameter registers, because
    // those moves read the registers it fills.
    result->appendAsm(std::move(*arguments));
    // The binding loop indexes parameters and values with the same counter, so the counts must
    // agree before it starts.
    if (arguments->values.size() != function->parameters.size()) {
      error(currentLine_, formatMessageSZZ(74, name, function->parameters.size(), arguments->values.size()));
      return std::make_shared<EvalResults>();
    }
  }

  // Names of the parameters bound so far, used below to recognise a parameter in an exception that
  // comes out of the body.
  std::vector<std::string> boundNames;
  for (std::size_t i = 0; arguments && i < function->parameters.size(); ++i) {
    const Resources::Variable& parameter = function->parameters[i];
    const EvalResultValue& argument = arguments->values[i];
    // Either constant type can be bound to a const, cvar or var parameter.
    const bool constant = argument.varType == eCONST || argument.varType == eCVAR;
    const char* expected = nullptr;
    try {
      switch (parameter.varType) {
        case eVAR: {
          // The parameter gets a register of its own, so assignments in the body leave the
          // variable of the caller alone. A constant 5 is loaded as addi(reg, 0, 5), and a value
          // in register 7 is copied as addi(reg, 7, 0).
          const int32_t reg = body->getVariableRegister(parameter.name);
          result->appendEntries(constant ? asmCommands_->addi(reg, 0, argument.value)
                                         : asmCommands_->addi(reg, argument.reg, 0));
          break;
        }
        case eSTRING:
          if (argument.varType != eSTRING)
            expected = "string";
          else
            body->writeString(parameter.name, argument.value.toString(), argument.tag);
          break;
        case eCONST:
          if (!constant)
            expected = "const";
          else
            body->writeConst(parameter.name, argument.value.toDouble(), argument.tag, true);
          break;
        case eWAVE:
          if (argument.varType != eWAVE)
            expected = "wave";
          else
            body->writeWave(parameter.name, argument.value.toString(), argument.tag);
          break;
        case eCVAR:
          if (!constant)
            expected = "const";
          else
            body->writeCvar(parameter.name, argument.value.toDouble(), argument.tag);
          break;
        default:
          break;
      }
    } catch (const ResourcesException& exception) {
      // A failure to bind one parameter is reported and the loop goes on, so later parameters are
      // checked too. A type mismatch, in contrast, gives up the call with an empty result.
      error(currentLine_, exception.what());
      continue;
    }
    if (expected != nullptr) {
      error(currentLine_,
            formatMessageSSSS(67, varTypeToString(argument.varType), name, parameter.name, expected));
      return std::make_shared<EvalResults>();
    }
    boundNames.push_back(parameter.name);
  }
  // Each expansion of a var function gets a new register. The return statements in the body write
  // to it, and the result of the call refers to it at the end.
  if (function->returnType == eVAR) body->setReturnRegister(newRegister());

  EvalResultsPtr expanded;
  {
    // Ends with this block, before closeCall draws the call as a single element in place of
    // everything in the body.
    FlowSuspension suspension(flowGraph_);
    // Evaluating the body moves currentLine_ into the function, so the line of the call is saved
    // for messages about its arguments.
    const int32_t callLine = currentLine_;
    // Calls nest, so the former value is restored rather than false, and that happens on every way
    // out.
    const bool outerInCall = inCall_;
    inCall_ = true;
    try {
      // Held here: the body may define the function anew while it runs.
      const ExpressionPtr tree = function->body;
      expanded = evaluate(tree, body);
    } catch (CustomFunctionsValueException& exception) {
      // Restored before the test below, which asks whether this call itself stands inside another
      // expansion.
      inCall_ = outerInCall;
      std::size_t position = 0;
      while (position < boundNames.size() && boundNames[position] != exception.argumentText) ++position;
      // Suppose g(w) calls f(w), and f passes its parameter x to a built-in function that refuses
      // the value. The exception arrives with "x", which is position 0 here. Inside the expansion
      // of g it is renamed to "w" and thrown on, and the handler for the call of g then finds "w"
      // among its own parameters. A name that is no parameter, such as a local variable, ends the
      // search here.
      const bool named = position < boundNames.size();
      if (named && inCall_) {
        const std::vector<std::string> names = collectVariableNames(argumentsNode, scope);
        if (position < names.size() && !names[position].empty()) {
          exception.argumentText = names[position];
          throw;
        }
      }
      // A value that came in as an argument is reported at the line of the call, any other at the
      // line reached in the body.
      if (named) setCurrentLine(callLine);
      error(currentLine_, exception.what());
    } catch (...) {
      inCall_ = outerInCall;
      throw;
    }
    inCall_ = outerInCall;
  }
  if (!expanded) return result;
  result->appendAsm(std::move(*expanded));
  result->node = expanded->node;
  closeCall(Element::func, arguments);
  if (returnLabels_.empty()) OX_THROW(CompilerException(formatMessage(175)));
  // Comes after all the code of the body, since every return in it jumps here. It is added after
  // closeCall, so it does not get the group id of the call.
  result->asmList.push_back(asmCommands_->label(returnLabels_.back()));
  // A function with a return type whose body did not return leaves the result without a value.
  if (function->returnType == eVOID || expanded->returned) {
    result->setValue(function->returnType, body->returnValue, body->returnRegister);
  }
  return result;
}

}  // namespace orvex::awg
