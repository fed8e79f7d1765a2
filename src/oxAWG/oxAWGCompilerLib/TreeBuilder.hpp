#pragma once
// The node constructors the parser uses. Every node made during one parse is
// held by the builder until the parse ends, so that the parser's value stack
// can pass plain pointers and a parse that fails, or throws, still releases
// every node it made.

#include "oxAWG/oxAWGCompilerLib/Expression.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class TreeBuilder {
 public:
  explicit TreeBuilder(const MessageTracker& tracker) : tracker_(tracker) {}
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  Expression* makeValue(double number);
  // The literal as written, quotes and an "L" prefix included.
  Expression* makeString(const char* text);
  Expression* makeVariable(const char* name);
  Expression* makeVarType(VarType type);
  Expression* makeOperator(Expression* left, Expression* right, OperatorType op);
  // "a op= b" as "a = a op b": the outer "a" is a shallow copy of the inner
  // one, which alone is marked as assignment target.
  Expression* makeAssignOperator(Expression* left, Expression* right, OperatorType op);
  // "=" of rules that mark the left side as assignment target.
  Expression* makeAssignment(Expression* left, Expression* right);
  Expression* makeNode(ExpressionType kind, Expression* first, Expression* second);
  Expression* makeArray(Expression* first, Expression* second) { return makeNode(eARRAY, first, second); }

  // A list of the kind that stands first is extended, anything else becomes
  // the first child of a new list; none entries are kept.
  Expression* appendArgList(Expression* list, Expression* item) { return appendList(eARGLIST, list, item); }
  Expression* appendDeclList(Expression* list, Expression* item) { return appendList(eDECLLIST, list, item); }
  Expression* appendParamList(Expression* list, Expression* item) {
    return appendList(ePARAMLIST, list, item);
  }
  Expression* appendStmtList(Expression* list, Expression* item) { return appendList(eSTMTLIST, list, item); }

  Expression* makeFunctionCall(Expression* callee, Expression* arguments);
  Expression* makeFunction(Expression* head, Expression* body, Expression* returnType);
  Expression* makeCommand(CommandType command, std::initializer_list<Expression*> children);
  Expression* makeIf(Expression* condition, Expression* statement);
  Expression* makeIfElse(Expression* condition, Expression* statement, Expression* elseStatement);
  Expression* makeSwitch(Expression* expression, Expression* body);
  // A case that holds its statement takes the line before the current one.
  Expression* makeCase(Expression* value, Expression* statement, int32_t line);
  Expression* makeCondExpr(Expression* condition, Expression* ifTrue, Expression* ifFalse);
  Expression* makeFor(Expression* init, Expression* condition, Expression* step, Expression* body);
  Expression* makeWhile(Expression* condition, Expression* body);
  Expression* makeRepeat(Expression* count, Expression* body);
  Expression* makeDoWhile(Expression* condition, Expression* body);
  // Gives the declared type to the declarator (each declarator of a list).
  Expression* applyType(Expression* declarator, const Expression* typeNode);

  int32_t line() const { return tracker_.line(); }

  // Hands the finished tree to the caller and lets go of every node made.
  std::shared_ptr<Expression> finish(Expression* root);

 private:
  Expression* make(ExpressionType kind);
  Expression* appendList(ExpressionType kind, Expression* list, Expression* item);
  static std::shared_ptr<Expression> share(Expression* node) {
    return node ? node->shared_from_this() : nullptr;
  }
  static void markAssignTarget(Expression* node);

  const MessageTracker& tracker_;
  std::vector<std::shared_ptr<Expression>> made_;
};

}  // namespace orvex::awg
