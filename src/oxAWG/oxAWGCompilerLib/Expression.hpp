#pragma once
// The syntax tree of a sequencer program: one node type for every construct,
// told apart by its kind, its operator or its statement code, with the
// operands as children in a fixed order per kind.
//
// Left-associative chains ("1+1+...+1", "f()()...") make trees as deep as
// the program is long while the parser's stack stays small. Destruction,
// deepCopy and every walk here therefore use explicit stacks: a deep tree
// costs heap, never C stack.

#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

enum ExpressionType : uint32_t {
  eCOMMAND = 0,
  eFUNCTION = 1,
  eFUNCTIONCALL = 2,
  eVARIABLE = 3,
  eOPERATOR = 4,
  eARRAY = 5,
  eARGLIST = 6,
  eDECLLIST = 7,
  ePARAMLIST = 8,
  eSTMTLIST = 9,
  eLABEL = 10,
  eVARIABLETYPE = 11,
  eVALUE = 12,
};

enum OperatorType : uint32_t {
  eOP_ADD = 0,
  eOP_SUB = 1,
  eOP_MUL = 2,
  eOP_DIV = 3,
  eOP_MOD = 4,
  eOP_RSHIFT = 5,
  eOP_LSHIFT = 6,
  eOP_GT = 7,
  eOP_LT = 8,
  eOP_LE = 9,
  eOP_GE = 10,
  eOP_EQ = 11,
  eOP_NE = 12,
  eOP_INC = 13,
  eOP_DEC = 14,
  eOP_BITAND = 15,
  eOP_BITOR = 16,
  eOP_BITXOR = 17,
  eOP_AND = 18,
  eOP_OR = 19,
  eOP_ASSIGN = 20,
  eOP_NONE = 21,
};

enum CommandType : uint32_t {
  eIF = 0,
  eIFELSE = 1,
  eSWITCH = 2,
  eCASE = 3,
  eFOR = 4,
  eWHILE = 5,
  eDOWHILE = 6,
  eREPEAT = 7,
  eCONDEXPR = 8,
  eCONTINUE = 9,
  eBREAK = 10,
  eRETURN = 11,
  eNEG = 12,
  ePOS = 13,
  eINV = 14,
  eNOT = 15,
  eNOCMD = 16,
};

// Values of `role`.
inline constexpr uint32_t kRoleDefault = 0;
inline constexpr uint32_t kRoleAssignTarget = 1;
inline constexpr uint32_t kRoleValue = 2;

// Values of `direction`: listings print 0 as " [IN]", 1 as " [OUT]" and
// anything else as " [INOUT]".
inline constexpr uint32_t kDirectionIn = 0;
inline constexpr uint32_t kDirectionOut = 1;
inline constexpr uint32_t kDirectionInOut = 2;

struct Expression : std::enable_shared_from_this<Expression> {
  Expression() = default;
  explicit Expression(ExpressionType kind, int32_t atLine) : type(kind), line(atLine) {}
  // Copies the fields and shares the children (a shallow copy).
  Expression(const Expression& other);
  Expression& operator=(const Expression&) = delete;
  ~Expression();

  ExpressionType type = eCOMMAND;
  uint32_t role = kRoleDefault;
  int32_t line = 0;
  double number = 0.0;
  std::string text;
  // Each child may be empty (none): an empty statement, a missing operand.
  std::vector<std::shared_ptr<Expression>> children;
  OperatorType op = eOP_NONE;
  CommandType command = eNOCMD;
  VarType varType = eNOTYPE;
  uint32_t direction = kDirectionInOut;
};

// A new tree with the same fields, sharing nothing with the source; none
// children stay none, and an empty reference copies to an empty reference.
std::shared_ptr<Expression> deepCopy(const std::shared_ptr<Expression>& node);

// Calls `visit(node, depth)` for every node in pre-order (a node before its
// children, children in order); none children are skipped.
template <class Visit>
void walkPreOrder(const std::shared_ptr<Expression>& root, Visit&& visit);

// Names of the three code tables; the empty text for a code outside them.
std::string expressionTypeToString(uint32_t type);
std::string operatorTypeToString(uint32_t op);
std::string commandTypeToString(uint32_t command);

template <class Visit>
void walkPreOrder(const std::shared_ptr<Expression>& root, Visit&& visit) {
  std::vector<std::pair<const Expression*, size_t>> stack;
  if (root) stack.emplace_back(root.get(), 0);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    visit(*node, depth);
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      if (*child) stack.emplace_back(child->get(), depth + 1);
    }
  }
}

}  // namespace orvex::awg
