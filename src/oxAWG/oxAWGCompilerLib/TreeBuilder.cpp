#include "oxAWG/oxAWGCompilerLib/TreeBuilder.hpp"

namespace orvex::awg {

Expression* TreeBuilder::make(ExpressionType kind) {
  auto node = std::make_shared<Expression>(kind, tracker_.line());
  made_.push_back(node);
  return node.get();
}

Expression* TreeBuilder::makeValue(double number) {
  Expression* node = make(eVALUE);
  node->role = kRoleValue;
  node->number = number;
  return node;
}

Expression* TreeBuilder::makeString(const char* text) {
  Expression* node = make(eVALUE);
  node->role = kRoleValue;
  node->text = text;
  node->varType = eSTRING;
  return node;
}

Expression* TreeBuilder::makeVariable(const char* name) {
  Expression* node = make(eVARIABLE);
  node->text = name;
  return node;
}

Expression* TreeBuilder::makeVarType(VarType type) {
  Expression* node = make(eVARIABLETYPE);
  node->varType = type;
  return node;
}

Expression* TreeBuilder::makeOperator(Expression* left, Expression* right, OperatorType op) {
  Expression* node = make(eOPERATOR);
  node->op = op;
  node->children = {share(left), share(right)};
  return node;
}

void TreeBuilder::markAssignTarget(Expression* node) {
  if (!node) return;
  node->role = kRoleAssignTarget;
  node->direction = kDirectionIn;
}

Expression* TreeBuilder::makeAssignment(Expression* left, Expression* right) {
  Expression* node = makeOperator(left, right, eOP_ASSIGN);
  markAssignTarget(left);
  return node;
}

Expression* TreeBuilder::makeAssignOperator(Expression* left, Expression* right, OperatorType op) {
  Expression* operation = makeOperator(left, right, op);
  Expression* target = nullptr;
  if (left) {
    auto copy = std::make_shared<Expression>(*left);
    made_.push_back(copy);
    target = copy.get();
  }
  Expression* assignment = makeOperator(target, operation, eOP_ASSIGN);
  markAssignTarget(left);
  return assignment;
}

Expression* TreeBuilder::makeNode(ExpressionType kind, Expression* first, Expression* second) {
  Expression* node = make(kind);
  node->children = {share(first), share(second)};
  return node;
}

Expression* TreeBuilder::appendList(ExpressionType kind, Expression* list, Expression* item) {
  if (list && list->type == kind) {
    list->children.push_back(share(item));
    return list;
  }
  return makeNode(kind, list, item);
}

Expression* TreeBuilder::makeFunctionCall(Expression* callee, Expression* arguments) {
  Expression* node = makeNode(eFUNCTIONCALL, callee, arguments);
  node->role = kRoleValue;
  return node;
}

Expression* TreeBuilder::makeFunction(Expression* head, Expression* body, Expression* returnType) {
  Expression* node = make(eFUNCTION);
  std::shared_ptr<Expression> parameters;
  if (head && head->children.size() > 1) parameters = head->children[1];
  node->children = {share(head), parameters, share(body), share(returnType)};
  if (head && head->children.size() > 1) head->children.resize(1);
  return node;
}

Expression* TreeBuilder::makeCommand(CommandType command, std::initializer_list<Expression*> children) {
  Expression* node = make(eCOMMAND);
  node->command = command;
  node->children.reserve(children.size());
  for (Expression* child : children) node->children.push_back(share(child));
  return node;
}

Expression* TreeBuilder::makeIf(Expression* condition, Expression* statement) {
  return makeCommand(eIF, {condition, statement});
}

Expression* TreeBuilder::makeIfElse(Expression* condition, Expression* statement, Expression* elseStatement) {
  return makeCommand(eIFELSE, {condition, statement, elseStatement});
}

Expression* TreeBuilder::makeSwitch(Expression* expression, Expression* body) {
  return makeCommand(eSWITCH, {expression, body});
}

Expression* TreeBuilder::makeCase(Expression* value, Expression* statement, int32_t line) {
  Expression* node = makeCommand(eCASE, {value, statement});
  node->line = line;
  return node;
}

Expression* TreeBuilder::makeCondExpr(Expression* condition, Expression* ifTrue, Expression* ifFalse) {
  return makeCommand(eCONDEXPR, {condition, ifTrue, ifFalse});
}

Expression* TreeBuilder::makeFor(Expression* init, Expression* condition, Expression* step,
                                 Expression* body) {
  return makeCommand(eFOR, {init, condition, step, body});
}

Expression* TreeBuilder::makeWhile(Expression* condition, Expression* body) {
  return makeCommand(eWHILE, {condition, body});
}

Expression* TreeBuilder::makeRepeat(Expression* count, Expression* body) {
  return makeCommand(eREPEAT, {count, body});
}

Expression* TreeBuilder::makeDoWhile(Expression* condition, Expression* body) {
  return makeCommand(eDOWHILE, {body, condition});
}

Expression* TreeBuilder::applyType(Expression* declarator, const Expression* typeNode) {
  if (!declarator || !typeNode) return declarator;
  auto give = [&](Expression& node) {
    node.varType = typeNode->varType;
    node.line = tracker_.line();
  };
  if (declarator->type == eDECLLIST) {
    for (auto& child : declarator->children) {
      if (child) give(*child);
    }
  } else {
    give(*declarator);
  }
  return declarator;
}

std::shared_ptr<Expression> TreeBuilder::finish(Expression* root) {
  std::shared_ptr<Expression> tree = share(root);
  // Nodes are made children first, so releasing them in order never lets a
  // node die before its parent does; the root, if any, stays with `tree`.
  made_.clear();
  return tree;
}

}  // namespace orvex::awg
