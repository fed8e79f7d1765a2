#pragma once
// A compact one-line text of a syntax tree for the parser's tests:
// kind[children] with "_" for a none child, operators by their symbol,
// commands by their name without the leading "e", names and numbers as
// they are; ":type" follows a node that carries a variable type, "^" one
// marked as assignment target.

#include "oxAWG/oxAWGCompilerLib/Expression.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace orvex::awg::testing {

inline std::string treeText(const std::shared_ptr<Expression>& node) {
  if (!node) return "_";
  std::string out;
  switch (node->type) {
    case eVARIABLE:
      out = node->text;
      break;
    case eVALUE:
      if (node->varType == eSTRING) {
        out = node->text;
      } else {
        char number[64];
        std::snprintf(number, sizeof number, "%.17g", node->number);
        out = number;
      }
      break;
    case eOPERATOR:
      out = operatorTypeToString(node->op);
      break;
    case eCOMMAND:
      out = commandTypeToString(node->command).substr(1);
      break;
    case eVARIABLETYPE:
      out = "TYPE";
      break;
    default:
      out = expressionTypeToString(node->type).substr(1);
      break;
  }
  if (node->varType != eNOTYPE && !(node->type == eVALUE && node->varType == eSTRING)) {
    out += ":" + varTypeToString(node->varType);
  }
  if (node->role == kRoleAssignTarget) out += "^";
  if (node->type != eVARIABLE && node->type != eVALUE && node->type != eVARIABLETYPE) {
    out += "[";
    for (size_t i = 0; i < node->children.size(); ++i) {
      if (i) out += " ";
      out += treeText(node->children[i]);
    }
    out += "]";
  }
  return out;
}

}  // namespace orvex::awg::testing
