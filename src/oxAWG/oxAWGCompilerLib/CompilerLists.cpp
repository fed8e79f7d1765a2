/*
 * Evaluates argument, declaration and statement lists and literal values, merging the results of
 * the items into one. Arguments and statements first pass a check of their node kind, which throws
 * on a kind the list may not hold, and then go to evaluateByKind. An item that evaluates to null
 * ends its list with warning 18, and what was gathered before it is still returned. Statement
 * lists also link the prefetch nodes of their items and stop at the first one that returned.
 */
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <charconv>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

namespace orvex::awg {

namespace {

// Joins the items of a list: values and entries behind each other, texts
// separated by ", ".
class ListJoiner {
 public:
  explicit ListJoiner(EvalResults& list) : list_(list) {}

  // The values are read after the move, so this relies on appendAsm taking the code and leaving
  // the values in the item.
  void addCode(EvalResults& item) {
    list_.appendAsm(std::move(item));
    list_.appendValues(item);
  }
  void addText(const std::string& text) {
    // Counts items instead of testing for empty text, so "a", "" and "b" give "a, , b".
    if (items_++ > 0) list_.text += ", ";
    list_.text += text;
  }
  void add(EvalResults& item) {
    addCode(item);
    // Set but never cleared, so a later item cannot undo an earlier one's return.
    if (item.returned) list_.returned = true;
    addText(item.text);
  }

 private:
  EvalResults& list_;
  std::size_t items_ = 0;
};

// A number as a stream with five significant digits writes it. Under the
// classic locale that is the shortest "%.5g" form, which to_chars gives
// without building a stream; any other global locale goes through one.
std::string numberText(double number) {
  // A new stream picks up the global locale, which may change the decimal point or group digits;
  // to_chars ignores locales.
  if (std::locale() == std::locale::classic()) {
    char buffer[32];
    // 1234567 becomes 1.2346e+06 and 0.1234567 becomes 0.12346.
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::general, 5);
    if (written.ec == std::errc()) return std::string(buffer, written.ptr);
  }
  std::ostringstream text;
  text.precision(5);
  text << number;
  return text.str();
}

// The shift is defined for kinds below 32 only.
constexpr uint32_t kindBit(ExpressionType kind) { return 1u << kind; }

// The node kinds that may stand in each sort of list.
constexpr uint32_t kArgumentKinds = kindBit(eCOMMAND) | kindBit(eFUNCTIONCALL) | kindBit(eVARIABLE) |
                                    kindBit(eOPERATOR) | kindBit(eARRAY) | kindBit(eVALUE);
constexpr uint32_t kStatementKinds = kindBit(eCOMMAND) | kindBit(eFUNCTION) | kindBit(eFUNCTIONCALL) |
                                     kindBit(eVARIABLE) | kindBit(eOPERATOR) | kindBit(eDECLLIST) |
                                     kindBit(eSTMTLIST);

void checkItemKind(const Expression& node, uint32_t accepted, const char* list) {
  // The range test has to come first, since shifting by 32 or more is undefined.
  if (node.type < 32 && (accepted & kindBit(node.type)) != 0) return;
  // The list argument brings its own article, giving "in an argument list".
  OX_THROW(CompilerException("Internal compiler error: type " + expressionTypeToString(node.type) +
                             " should never appear in " + list + " list."));
}

}  // namespace

EvalResultsPtr Compiler::evaluateArgument(const ExpressionPtr& node, const ResourcesPtr& scope) {
  if (!node) return nullptr;
  // Set before the check and the evaluation, so that whatever reads the current line there sees
  // this node's line.
  setCurrentLine(node->line);
  checkItemKind(*node, kArgumentKinds, "an argument");
  return evaluateByKind(node, scope);
}

EvalResultsPtr Compiler::evaluateStatement(const ExpressionPtr& node, const ResourcesPtr& scope) {
  if (!node) return nullptr;
  setCurrentLine(node->line);
  checkItemKind(*node, kStatementKinds, "a statement");
  return evaluateByKind(node, scope);
}

EvalResultsPtr Compiler::evaluateArgList(const ExpressionPtr& node, const ResourcesPtr& scope) {
  return joinItems(*node, "argument",
                   [&](const ExpressionPtr& child) { return evaluateArgument(child, scope); });
}

EvalResultsPtr Compiler::evaluateDeclList(const ExpressionPtr& node, const ResourcesPtr& scope) {
  // Kinds other than variables and operators become null and so end the list with a warning, where
  // evaluateArgument would throw.
  return joinItems(*node, "declaration", [&](const ExpressionPtr& child) -> EvalResultsPtr {
    if (child && child->type == eVARIABLE) return evaluateVariable(child, scope);
    if (child && child->type == eOPERATOR) return evaluateOperator(child, scope);
    return nullptr;
  });
}

EvalResultsPtr Compiler::joinItems(const Expression& list, const char* kind,
                                   const std::function<EvalResultsPtr(const ExpressionPtr&)>& evaluateItem) {
  auto result = std::make_shared<EvalResults>();
  ListJoiner joiner(*result);
  for (const ExpressionPtr& child : list.children) {
    const EvalResultsPtr item = evaluateItem(child);
    if (!item) {
      reportWarning(formatMessageC(18, kind));
      // The items behind the null one are not evaluated.
      return result;
    }
    joiner.add(*item);
  }
  return result;
}

EvalResultsPtr Compiler::evaluateStatementList(const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  ListJoiner joiner(*result);
  // The last node of the list's prefetch chain: each statement's chain is
  // walked once, so long programs link in linear time.
  NodePtr tail;
  const auto& statements = node->children;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const ExpressionPtr& statement = statements[i];
    const EvalResultsPtr item = evaluateStatement(statement, scope);
    if (!item) {
      reportWarning(formatMessageC(18, "statement"));
      return result;
    }
    // Not add(): the returned flag is handled below, and a returning statement contributes its
    // code and values but no text.
    joiner.addCode(*item);
    if (!item->returned) {
      joiner.addText(item->text);
      // Statements without a node are passed over, so the chain links straight across them.
      if (item->node) {
        if (tail) {
          tail->next = item->node;
        } else {
          result->node = item->node;
        }
        // The item may bring a whole chain, and the next statement has to hang behind its last
        // node.
        tail = lastOf(item->node);
      }
      continue;
    }
    // Only a literal return command warns about what follows it; a nested statement that returned
    // ends the list silently. The warning carries the line of the first statement that is not
    // reached.
    if (statement->type == eCOMMAND && statement->command == eRETURN && i + 1 < statements.size()) {
      reportWarning(formatMessage(34), lineOf(statements[i + 1].get()));
    }
    // The last value counts when there are several; a return without one stores an empty Value.
    scope->setReturnValue(item->values.empty() ? Value() : item->values.back().value);
    result->returned = true;
    break;
  }
  return result;
}

EvalResultsPtr Compiler::evaluateValue(const ExpressionPtr& node) {
  auto result = std::make_shared<EvalResults>();
  if (node->varType != eSTRING) {
    result->setDouble(node->number);
    // The text is rounded to five digits, while the value set above keeps its full precision.
    result->text = numberText(node->number);
    return result;
  }
  std::string text = node->text;
  // One matching pair of quotes is removed. The length test keeps a text that is a single quote
  // character from counting as its own partner, which would make the length below wrap around.
  if (text.size() >= 2 &&
      ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''))) {
    text = text.substr(1, text.size() - 2);
  }
  // Has to precede the move of text in the next line.
  result->setString(eSTRING, text);
  result->text = std::move(text);
  return result;
}

}  // namespace orvex::awg
