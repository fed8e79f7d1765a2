/*
 * Checks the expression trees that parseProgram builds: the names of their codes, deep copies,
 * string literals and the pre-order walk. Short programs go through parsed(), and the tests then
 * compare the tree's text or follow child indexes to a single node. Those indexes depend on the
 * shape the parser gives each statement.
 */
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/Expression.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"

#include "TreeText.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvex::awg {
namespace {

using testing::treeText;

// A code without a name gives an empty string rather than an error, and so does eOP_NONE.
TEST(Expression, CodeNames) {
  EXPECT_EQ(expressionTypeToString(eVARIABLETYPE), "eVARIABLETYPE");
  EXPECT_EQ(expressionTypeToString(eVALUE), "eVALUE");
  EXPECT_EQ(expressionTypeToString(13), "");
  EXPECT_EQ(commandTypeToString(eNOCMD), "eNOCMD");
  EXPECT_EQ(commandTypeToString(eCONDEXPR), "eCONDEXPR");
  EXPECT_EQ(commandTypeToString(17), "");
  EXPECT_EQ(operatorTypeToString(eOP_RSHIFT), ">>");
  EXPECT_EQ(operatorTypeToString(eOP_LSHIFT), "<<");
  EXPECT_EQ(operatorTypeToString(eOP_ASSIGN), "=");
  EXPECT_EQ(operatorTypeToString(eOP_NONE), "");
  EXPECT_EQ(operatorTypeToString(99), "");
}

// Messages and source lines are dropped when the call returns; only the tree reaches the test.
std::shared_ptr<Expression> parsed(const std::string& program) {
  MessageTracker tracker;
  std::vector<std::string> lines;
  return parseProgram(program, tracker, lines);
}

TEST(Expression, DeepCopySharesNothing) {
  const auto source = parsed("void f(var a, wave) { x[i] += 1; for (;;) { y; } }");
  ASSERT_TRUE(source);
  const std::string before = treeText(source);
  const auto copy = deepCopy(source);
  EXPECT_EQ(treeText(copy), before);

  std::set<const Expression*> sourceNodes;
  // The set holds addresses, so the "x" and "i" that two parents share count once each here, while
  // the copy has two of each: hence the 2 extra below.
  walkPreOrder(source, [&](const Expression& node, size_t) { sourceNodes.insert(&node); });
  size_t copied = 0;
  walkPreOrder(copy, [&](const Expression& node, size_t) {
    EXPECT_EQ(sourceNodes.count(&node), 0u);
    ++copied;
  });
  // The children that "+=" shares between its two copies of "x[i]" are copied
  // once per parent.
  EXPECT_EQ(copied, sourceNodes.size() + 2);

  // Every field is kept, and a change to the copy leaves the source alone.
  const auto& sourceBody = source->children[2];
  const auto& copyBody = copy->children[2];
  // The path is body, first statement, value side, left operand: the "x[i]" that "x[i] += 1"
  // reads. It is marked as an assign target and still has direction in.
  EXPECT_EQ(copyBody->children[0]->children[1]->children[0]->role, kRoleAssignTarget);
  EXPECT_EQ(copyBody->children[0]->children[1]->children[0]->direction, kDirectionIn);
  EXPECT_EQ(copy->children[3]->varType, eVOID);
  EXPECT_EQ(copy->line, source->line);
  // This is the literal 1 of "x[i] += 1". Neither the new number nor the null child may show up in
  // the source, whose body keeps its two statements.
  copyBody->children[0]->children[1]->children[1]->number = 42;
  copyBody->children.push_back(nullptr);
  EXPECT_EQ(treeText(source), before);
  EXPECT_EQ(sourceBody->children.size(), 2u);
  EXPECT_EQ(deepCopy(nullptr), nullptr);
}

TEST(Expression, StringValuesKeepTheirQuotes) {
  const auto tree = parsed("s = L\"a b\";");
  const auto& value = tree->children[1];
  EXPECT_EQ(value->type, eVALUE);
  EXPECT_EQ(value->text, "L\"a b\"");
  EXPECT_EQ(value->varType, eSTRING);
  EXPECT_EQ(value->role, kRoleValue);
  EXPECT_EQ(tree->children[0]->role, kRoleAssignTarget);
}

TEST(Expression, PreOrderWalkReportsDepths) {
  const auto tree = parsed("a = b + c;");
  std::string order;
  walkPreOrder(tree, [&](const Expression& node, size_t depth) {
    order +=
        std::to_string(depth) + (node.type == eVARIABLE ? node.text : operatorTypeToString(node.op)) + " ";
  });
  // The root "=" has depth 0, its operands "a" and "+" depth 1, and the operands of "+" depth 2;
  // each parent comes before its children, from left to right.
  EXPECT_EQ(order, "0= 1a 1+ 2b 2c ");
}

}  // namespace
}  // namespace orvex::awg
