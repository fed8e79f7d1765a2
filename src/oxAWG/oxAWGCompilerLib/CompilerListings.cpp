/*
 * Writes the expression tree and the assembler list to standard output as readable text. printTree
 * recurses through the children and lets printLeaf finish the line of a node that has none, while
 * printAsmList walks the entries in list order. Neither changes compiler state.
 */
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/VarType.hpp"

#include <iomanip>
#include <iostream>

namespace orvex::awg {

namespace {

// The part of a childless node's line behind its kind name.
void printLeaf(std::ostream& out, const Expression& node) {
  switch (node.type) {
    case eVARIABLE:
      out << " = " << node.text;
      if (node.varType != eNOTYPE) out << " (" << varTypeToString(node.varType) << ")";
      if (node.direction == kDirectionIn) {
        out << " [IN]";
      } else if (node.direction == kDirectionOut) {
        out << " [OUT]";
      } else {
        // Any direction other than in or out lands here.
        out << " [INOUT]";
      }
      break;
    case eVARIABLETYPE:
      out << " = " << varTypeToString(node.varType);
      break;
    case eVALUE:
      out << " = ";
      if (node.varType == eSTRING) {
        out << node.text << " (STRING)";
      } else {
        out << node.number << " (VALUE)";
      }
      break;
    default:
      // Kinds without a case, such as an operator or list with no children, are marked this way
      // instead of being left blank.
      out << "????";
      break;
  }
}

}  // namespace

void Compiler::printTree(const ExpressionPtr& node, const std::string& prefix) const {
  std::ostream& out = std::cout;
  // The base set on a stream persists, so an earlier std::hex would otherwise show up in the line
  // numbers.
  out << std::dec;
  if (!node) {
    out << "NULL" << std::endl;
    return;
  }
  out << expressionTypeToString(node->type);
  if (node->type == eOPERATOR) out << " (" << operatorTypeToString(node->op) << ")";
  if (node->type == eCOMMAND) out << " (" << commandTypeToString(node->command) << ")";
  if (node->children.empty()) {
    printLeaf(out, *node);
    out << "  (line: " << node->line << ")" << std::endl;
    return;
  }
  out << "  (line: " << node->line << ")" << std::endl;
  const std::size_t count = node->children.size();
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    out << prefix << (last ? "`-" : "|-");
    // The caller has already written the branch mark, so a node prints its own line without the
    // prefix. Below a last child the prefix grows by two blanks, below the others by "| ", which
    // keeps the bar running down to the next sibling.
    printTree(node->children[i], prefix + (last ? "  " : "| "));
  }
}

void Compiler::printAsmList(bool showPlaceholders) const {
  std::ostream& out = std::cout;
  for (const AsmEntry& entry : asmList_) {
    out << std::setw(3) << static_cast<int32_t>(entry.line) << " (" << std::setw(3)
        << static_cast<int32_t>(entry.asmId) << "): ";
    if (entry.instruction.opcode != op::noInstruction) {
      out << entry.instruction.toString() << "\n";
    } else if (!showPlaceholders) {
      // The entry keeps its numbered line, so the listing has one entry per line either way.
      out << "\n";
    } else if (entry.node) {
      out << "// placeholder: " << nodeListingText(*entry.node) << "\n";
    } else {
      out << "// <empty command>\n";
    }
  }
}

}  // namespace orvex::awg
