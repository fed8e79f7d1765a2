/*
 * Checks how the evaluator walks argument, declaration and statement lists: values, code, texts
 * and prefetch chains of the items are joined in order, and a broken item, an item of the wrong
 * kind or a return ends the walk. Literals are covered at the end. Most tests use the fixture's
 * compiler, whose calls list records which operations were reached; ChainCompiler replaces
 * function calls with ones that yield chains of a chosen length.
 */
#include "CompilerFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::thrownBy;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CompilerLists = CompilerFixture;

TEST_F(CompilerLists, ArgumentListKeepsOrderOfValuesEntriesAndTexts) {
  scope->declareConst("a", 7.0, eTAG_NONE);
  scope->declareVar("b", eTAG_NONE);
  scope->writeVar("b");
  const auto result = run("f(a, b + 1, 2);");
  // The call is recorded before its arguments are evaluated. The one code entry comes from b + 1,
  // as a and 2 are known constants. The joined text keeps the name a, although its value is 7.
  EXPECT_THAT(compiler.calls, ElementsAre("call f", "add"));
  ASSERT_EQ(result->values.size(), 3u);
  EXPECT_EQ(result->values[0].value.toDouble(), 7.0);
  EXPECT_EQ(result->values[1].varType, eVAR);
  EXPECT_EQ(result->values[2].value.toDouble(), 2.0);
  EXPECT_EQ(result->asmList.size(), 1u);
  EXPECT_EQ(result->text, "a, b + 1, 2");

  const auto empty = run("g();");
  EXPECT_TRUE(empty->values.empty());
  EXPECT_TRUE(empty->asmList.empty());
  EXPECT_EQ(empty->text, "");
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(CompilerLists, DeclarationListDeclaresInOrderAndRunsInitialisers) {
  const auto result = run("var a = 1, b;");
  EXPECT_THAT(compiler.calls, ElementsAre("assign"));
  EXPECT_EQ(result->text, "a = 1, b");
  EXPECT_EQ(scope->getVariableType("a"), eVAR);
  EXPECT_EQ(scope->getVariableType("b"), eVAR);
  // The initialiser's addi lands in a's register.
  const int32_t a = scope->getVariableRegister("a");
  EXPECT_THAT(listing(*result), ElementsAre("\taddi R" + std::to_string(a) + ", R0, 1"));
  EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(CompilerLists, BrokenItemsWarnAndShortenTheList) {
  // The null in the middle ends the list, so the 3 behind it is dropped and one value is left. In
  // the declarations below, the number 5 does the same and d2 is never declared.
  auto args = node(eARGLIST, 2);
  args->children = {number(1, 2), nullptr, number(3, 2)};
  const auto arguments = compiler.evaluate(args, scope);
  EXPECT_EQ(arguments->values.size(), 1u);

  auto decls = node(eDECLLIST, 3);
  auto first = name("d1", 3);
  first->varType = eCONST;
  decls->children = {first, number(5, 3), name("d2", 3)};
  const auto declarations = compiler.evaluate(decls, scope);
  EXPECT_EQ(declarations->values.size(), 1u);
  EXPECT_FALSE(scope->isDefined("d2"));

  // An empty statement stops the list: later statements are not evaluated.
  const auto statements = run("var s1;\n;\nvar s2;\n");
  EXPECT_TRUE(scope->isDefined("s1"));
  EXPECT_FALSE(scope->isDefined("s2"));
  EXPECT_EQ(statements->values.size(), 1u);

  EXPECT_THAT(messages(), ElementsAre("W 2: broken or empty argument list detected",
                                      "W 3: broken or empty declaration list detected",
                                      "W 1: broken or empty statement list detected"));
  EXPECT_FALSE(compiler.errorFlag());
}

TEST_F(CompilerLists, ItemsOfTheWrongKindAreInternalErrors) {
  struct Case {
    ExpressionType list;
    ExpressionType item;
    const char* text;
  };
  // Unlike the broken items above, which warn, these throw. The type number 40 has no name, which
  // leaves two spaces in the text.
  const Case cases[] = {
      {eSTMTLIST, eVALUE, "Internal compiler error: type eVALUE should never appear in a statement list."},
      {eSTMTLIST, eARRAY, "Internal compiler error: type eARRAY should never appear in a statement list."},
      {eSTMTLIST, eLABEL, "Internal compiler error: type eLABEL should never appear in a statement list."},
      {eARGLIST, eSTMTLIST,
       "Internal compiler error: type eSTMTLIST should never appear in an argument list."},
      {eARGLIST, eFUNCTION,
       "Internal compiler error: type eFUNCTION should never appear in an argument list."},
      {eARGLIST, static_cast<ExpressionType>(40),
       "Internal compiler error: type  should never appear in an argument list."},
  };
  for (const Case& c : cases) {
    auto list = node(c.list);
    list->children = {node(c.item)};
    EXPECT_EQ(thrownBy<CompilerException>([&] { compiler.evaluate(list, scope); }).what, c.text);
  }
  // As the parser makes it: a bare number among two statements.
  EXPECT_EQ(thrownBy<CompilerException>([&] { run("var a;\n5;\n"); }).what,
            "Internal compiler error: type eVALUE should never appear in a statement list.");
}

TEST_F(CompilerLists, ReturnStopsTheListAndHandsItsValueToTheFunction) {
  auto function = scope->createChild("f");
  // The return value is checked against this type, so it has to be set before the body is
  // evaluated.
  function->returnType = eCONST;
  const auto result = compiler.evaluate(parse("var a;\nreturn 4;\nvar b;\nvar c;\n"), function);
  EXPECT_TRUE(result->returned);
  EXPECT_EQ(function->getReturnValue().toDouble(), 4.0);
  EXPECT_FALSE(function->isDefined("b"));
  EXPECT_THAT(messages(), ElementsAre("W 3: this command will never be reached"));
  // The returning statement's text is not joined; its values are.
  EXPECT_EQ(result->text, "a");
  EXPECT_EQ(result->values.size(), 2u);

  // A nested block that returns stops the outer list without the warning.
  auto other = scope->createChild("g");
  other->returnType = eCONST;
  const auto nested = compiler.evaluate(parse("var p;\n{ var q; return 6; }\nvar r;\n"), other);
  EXPECT_TRUE(nested->returned);
  EXPECT_EQ(other->getReturnValue().toDouble(), 6.0);
  EXPECT_FALSE(other->isDefined("r"));
  // The one message is still the warning from the first part, as the compiler is shared.
  EXPECT_EQ(compiler.getMessages().size(), 1u);
}

TEST_F(CompilerLists, BlocksShareTheEnclosingScope) {
  run("var a;\n{ var inner; var other; }\nvar b;\n");
  EXPECT_TRUE(scope->isDefined("inner"));
  EXPECT_TRUE(scope->isDefined("b"));
  // No child scope was made for the block, so inner remains visible after it.
  EXPECT_TRUE(scope->children.empty());
}

// Statements whose results carry prefetch chains of the given lengths.
class ChainCompiler : public FakeOperationsCompiler {
 public:
  using FakeOperationsCompiler::FakeOperationsCompiler;
  // The number in the function's name is the length: c3() gives three placeholders, each linked
  // from the one before, with the first as the head of the chain. c0() gives a null head and no
  // entries. The rest of the name must be digits for stoi, and arguments are ignored.
  EvalResultsPtr evaluateFunctionCall(const ExpressionPtr& node, const ResourcesPtr&) override {
    auto result = std::make_shared<EvalResults>();
    const int length = std::stoi(node->children[0]->text.substr(1));
    NodePtr last;
    for (int i = 0; i < length; ++i) {
      AsmEntry entry = asmCommands()->loadPlaceholder();
      if (last) {
        last->next = entry.node;
      } else {
        result->node = entry.node;
      }
      last = entry.node;
      result->asmList.push_back(entry);
    }
    return result;
  }
};

TEST_F(CompilerLists, PrefetchChainsOfStatementsJoinInOrder) {
  ChainCompiler chains(config, device, table);
  // The lengths 2, 0, 3 and 1 add up to 6. The empty c0() must neither cut the chain nor clear its
  // head, and walking next must meet the same ids in the same order as the code entries.
  const auto result = chains.evaluate(parse("c2();\nc0();\nc3();\nc1();\n"), scope);
  std::vector<uint32_t> chain;
  for (NodePtr n = result->node; n; n = n->next) chain.push_back(n->asmId);
  std::vector<uint32_t> entries;
  for (const AsmEntry& entry : result->asmList) entries.push_back(entry.asmId);
  EXPECT_EQ(chain, entries);
  EXPECT_EQ(chain.size(), 6u);
}

TEST_F(CompilerLists, LiteralsAsConstantsAndTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // The text is rounded to five significant digits and turns to an exponent from 100000 on: 123456
  // reads 1.2346e+05. The value itself stays unrounded.
  for (const Case& c : {Case{3.14159, "3.1416"}, Case{100000, "1e+05"}, Case{2, "2"}, Case{0.1, "0.1"},
                        Case{123456, "1.2346e+05"}, Case{-0.000012345678, "-1.2346e-05"}}) {
    const auto result = compiler.evaluate(number(c.value), scope);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, eCONST);
    EXPECT_EQ(result->values[0].value.type(), eVALUE_DOUBLE);
    EXPECT_EQ(result->values[0].value.toDouble(), c.value);
    EXPECT_EQ(result->text, c.text);
  }
  struct Text {
    const char* written;
    const char* value;
  };
  // Quotes are removed when the text begins and ends with the same kind. A prefix, mixed quotes or
  // a single quote character on its own leave the text as written.
  for (const Text& t : {Text{"\"abc\"", "abc"}, Text{"'abc'", "abc"}, Text{"L\"abc\"", "L\"abc\""},
                        Text{"\"", "\""}, Text{"\"mixed'", "\"mixed'"}}) {
    auto literal = node(eVALUE);
    literal->varType = eSTRING;
    literal->text = t.written;
    const auto result = compiler.evaluate(literal, scope);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0].varType, eSTRING);
    EXPECT_EQ(result->values[0].value.toString(), t.value);
    EXPECT_EQ(result->text, t.value);
  }
}

}  // namespace
}  // namespace orvex::awg::testing
