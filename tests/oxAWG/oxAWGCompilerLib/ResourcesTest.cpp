/*
 * Checks how nested scopes find, shadow and guard names, how functions are matched and given body
 * scopes, and the exact text of errors and dumps. Apart from the test of scope kinds, each test
 * builds a Tree: a static scope with the device constants and a global scope on top of it, below
 * which the test hangs child scopes and functions. Lookups climb from a scope through its parents
 * and end at the static scope, so the result depends on which scope is asked. Failures are caught
 * by thrownBy and compared by message; its result tests as false when nothing was thrown. Register
 * numbers, label numbers and the random generator live outside the scopes and start again with a
 * new Tree.
 */
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

// A compilation's two roots with the constants of one device type.
struct Tree {
  explicit Tree(uint32_t type = eVRXLI) {
    config.deviceType = type;
    // The callback captures this, so warnings land in the Tree that was constructed; a copy of a
    // Tree would still report into the original.
    staticScope =
        std::make_shared<StaticResources>([this](const std::string& text) { warnings.push_back(text); });
    // The constants go in through the same type that is stored in config, so the two agree. Names
    // such as AWG_CHAN1 are found from the scopes below because of this call.
    staticScope->definePredefinedConstants(config, getDeviceConstants(type));
    global = std::make_shared<GlobalResources>(staticScope);
  }
  AWGCompilerConfig config;
  std::vector<std::string> warnings;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

// A name may be declared again in a child scope, but not twice in one scope, and a name of the
// static scope is refused at any depth tried here.
TEST(Resources, DeclarationsShadowButNeverHideConstantsOrOwnNames) {
  Tree tree;
  tree.global->declareConst("x", 1.0, eTAG_NONE);
  EXPECT_EQ(thrownBy<ResourcesException>([&] { tree.global->declareCvar("x", eTAG_NONE); }).what,
            "tried to define 'x' but it is already defined");
  auto child = tree.global->createChild("if-true");
  EXPECT_EQ(child->name, "global:if-true");
  child->declareConst("x", 2.0, eTAG_NONE);
  // Both values stay alive: the child reads its own 2.0 while the global scope still reads 1.0.
  EXPECT_EQ(child->readConst("x", 1).value.toDouble(), 2.0);
  EXPECT_EQ(tree.global->readConst("x", 1).value.toDouble(), 1.0);
  // Unlike 'x', which the child could shadow, AWG_CHAN1 comes from the static scope and blocks the
  // declaration even though the child has no such name itself.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { child->declareVar("AWG_CHAN1", eTAG_NONE); }).what,
            "tried to define 'AWG_CHAN1' but it is already defined");
  EXPECT_EQ(tree.global->getVariableType("AWG_CHAN1"), eCONST);
  EXPECT_EQ(thrownBy<ResourcesException>([&] { tree.global->getVariableType("nowhere"); }).what,
            "tried to access unknown variable 'nowhere'");
}

TEST(Resources, ReadAndWriteErrors) {
  Tree tree;
  auto& g = *tree.global;
  g.declareVar("v", eTAG_NONE);
  g.declareString("s", eTAG_NONE);
  // Declared without a value, so 'c' stays uninitialized until the first writeConst below.
  g.declareConst("c", eTAG_NONE);
  g.declareCvar("cv", eTAG_NONE);
  // These cases need the four names to be declared but not yet written. Note that checkVarReadable
  // on the string reports it as uninitialized, not as the wrong type.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { g.readConst("c", 1); }, "tried to access uninitialized variable 'c'"},
      {[&] { g.readWave("v", 0); }, "type mismatch, can't read var as wave"},
      {[&] { g.readCvar("s", 0); }, "type mismatch, can't write CVAR to string"},
      {[&] { g.readConst("v", 0); }, "type mismatch, can't write const to var"},
      {[&] { g.writeCvar("v", 1.0, eTAG_NONE); }, "type mismatch, can't write cvar to var"},
      {[&] { g.writeVar("s"); }, "type mismatch, can't write var to string"},
      {[&] { g.writeString("missing", "", eTAG_NONE); }, "tried to access uninitialized variable 'missing'"},
      {[&] { g.checkVarReadable("v"); }, "tried to access uninitialized variable 'v'"},
      {[&] { g.checkVarReadable("s"); }, "tried to access uninitialized variable 's'"},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(thrownBy<ResourcesException>(action).what, text);
  g.writeVar("v");
  g.writeString("s", "t", eTAG_NONE);
  EXPECT_FALSE(thrownBy<ResourcesException>([&] { g.checkVarReadable("v"); }));
  // Once 's' has a value the same check reports the type instead, which shows that initialization
  // is tested before the type.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { g.checkVarReadable("s"); }).what,
            "type mismatch, can't read string as var");
  // With 0 as second argument an unwritten constant reads as integer 0, where the first case of
  // the table passed 1 and got an exception.
  EXPECT_EQ(g.readConst("c", 0).value, Value(int32_t{0}));
  // The first write gives the constant its value and is allowed. A second one is refused with
  // false as last argument and goes through with true, replacing both value and tag.
  g.writeConst("c", 3.0, eTAG_NONE, false);
  EXPECT_EQ(thrownBy<ResourcesException>([&] { g.writeConst("c", 4.0, eTAG_NONE, false); }).what,
            "tried to modify const value");
  g.writeConst("c", 5.0, eTAG_ARG, true);
  const EvalResultValue read = g.readConst("c", 1);
  EXPECT_EQ(read.value, Value(5.0));
  EXPECT_EQ(read.tag, eTAG_ARG);
  // A constant has no register, which the result shows as -1.
  EXPECT_EQ(read.reg, -1);
}

TEST(Resources, LoopAndBranchScopesRefuseCompileTimeWrites) {
  Tree tree;
  tree.global->declareCvar("cv", eTAG_NONE);
  auto loop = tree.global->createChild("loop");
  loop->setScopeKind(eSCOPE_LOOP);
  auto inner = loop->createChild("body");
  const std::string refused = "can't modify a cvar variable depending on a var or inside of a repeat loop";
  // The inner scope has no kind of its own; the loop between it and the declaration of 'cv' is
  // enough to refuse the write.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { inner->writeCvar("cv", 1.0, eTAG_NONE); }).what, refused);
  loop->declareCvar("local", eTAG_NONE);
  // Declaring the variable inside the loop scope does not help, because the kind of the declaring
  // scope counts too.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { loop->writeCvar("local", 1.0, eTAG_NONE); }).what, refused);
  auto plain = tree.global->createChild("plain");
  plain->declareString("text", eTAG_NONE);
  auto branch = plain->createChild("if");
  branch->setScopeKind(eSCOPE_BRANCH);
  EXPECT_EQ(thrownBy<ResourcesException>([&] { branch->writeString("text", "x", eTAG_NONE); }).what,
            "can't modify a string variable depending on a var or inside of a repeat loop");
  // The sibling has no branch or loop on its way up to 'text', so the same write is accepted. The
  // refusal belongs to the path, not to the variable.
  EXPECT_FALSE(thrownBy<ResourcesException>(
      [&] { plain->createChild("sibling")->writeString("text", "x", eTAG_NONE); }));
}

// The first kind is stored as given and a second one turns it into the looped branch, whatever the
// order. Two loops combine to it as well, so the kind does not tell a nested loop from a loop with
// a branch.
TEST(Resources, ScopeKindsCombineIntoLoopedBranch) {
  const std::pair<ScopeKind, ScopeKind> cases[] = {
      {eSCOPE_LOOP, eSCOPE_BRANCH}, {eSCOPE_LOOP, eSCOPE_LOOP}, {eSCOPE_BRANCH, eSCOPE_LOOP}};
  for (const auto& [first, second] : cases) {
    Resources scope("s", {});
    scope.setScopeKind(first);
    EXPECT_EQ(scope.kind, first);
    scope.setScopeKind(second);
    EXPECT_EQ(scope.kind, eSCOPE_LOOPED_BRANCH);
  }
}

TEST(Resources, LookaheadWritesCheckButKeepValues) {
  Tree tree;
  tree.global->declareCvar("cv", eTAG_NONE);
  tree.global->writeCvar("cv", 1.0, eTAG_NONE);
  tree.global->declareCvar("fresh", eTAG_NONE);
  auto examined = tree.global->createChild("examine");
  // Only this scope is marked; the writes below come from its child, so the mark has to work for
  // the whole chain beneath it.
  examined->lookahead = true;
  auto deeper = examined->createChild("inner");
  deeper->writeCvar("cv", 2.0, eTAG_ARG);
  deeper->writeCvar("fresh", 7.0, eTAG_NONE);
  EXPECT_TRUE(tree.global->findVariable("fresh")->lookaheadAccess == false);
  // The write of 2.0 with eTAG_ARG left neither its value nor its tag behind.
  const EvalResultValue kept = tree.global->readCvar("cv", 1);
  EXPECT_EQ(kept.value, Value(1.0));
  EXPECT_EQ(kept.tag, eTAG_NONE);
  // Assigned under lookahead: readable, with the value it had.
  EXPECT_EQ(tree.global->readCvar("fresh", 1).value, Value(int32_t{0}));
  // The mark follows the last lookup: from the lookahead chain it is set.
  EXPECT_TRUE(deeper->findVariable("cv")->lookaheadAccess);
  EXPECT_FALSE(tree.global->findVariable("cv")->lookaheadAccess);
}

TEST(Resources, ExpiredParentFallsToTheStaticScope) {
  Tree tree;
  auto child = tree.global->createChild("c");
  auto orphan = std::make_shared<Resources>("orphan", child);
  tree.global->declareConst("M_X", 1.0, eTAG_NONE);
  EXPECT_NE(orphan->findVariable("M_X"), nullptr);
  // Two owners keep the child alive, the global scope's list and the local pointer. Both must go
  // before the orphan's weak link to its parent expires.
  tree.global->children.clear();
  child.reset();
  // With the parent gone the global scope can't be reached, so 'M_X' disappears, while the device
  // constants are still found through the static scope.
  EXPECT_EQ(orphan->findVariable("M_X"), nullptr);
  EXPECT_NE(orphan->findVariable("AWG_CHAN1"), nullptr);
  EXPECT_FALSE(orphan->isDefined("M_X"));
  Resources unowned("unowned", {});
  // createChild needs a scope owned by a shared_ptr, and this one lives on the stack.
  EXPECT_THROW(unowned.createChild("x"), std::bad_weak_ptr);
}

TEST(Resources, NumberingRestartsWithEveryGlobalScope) {
  // The first outputs of the 64-bit Mersenne twister with its default seed.
  const uint64_t published[] = {14514284786278117030ULL, 4620546740167642908ULL, 13109570281517897720ULL};
  // The second round passes only if building a new Tree resets the counters and reseeds the
  // generator that the first round advanced.
  for (int run = 0; run < 2; ++run) {
    Tree tree;
    tree.global->declareVar("v", eTAG_NONE);
    EXPECT_EQ(tree.global->getVariableRegister("v"), 1);
    EXPECT_EQ(newRegister(), 2);
    // Labels share one counter across prefixes, hence zero0, end1, label2. An empty prefix is
    // replaced by "label".
    EXPECT_EQ(Resources::newLabel("zero"), "zero0");
    EXPECT_EQ(Resources::newLabel("end"), "end1");
    EXPECT_EQ(Resources::newLabel(""), "label2");
    for (uint64_t expected : published) EXPECT_EQ(randomGenerator()(), expected);
    randomGenerator()();
  }
}

TEST(Resources, ScopeDumpGoldenText) {
  Tree tree;
  auto loop = tree.global->createChild("for0");
  loop->setScopeKind(eSCOPE_LOOP);
  // Loop followed by branch gives the LoopedBranch in the dump.
  loop->setScopeKind(eSCOPE_BRANCH);
  loop->lookahead = true;
  // Created under a scope that has a kind and the lookahead mark, yet printed with neither:
  // children don't copy them from the parent.
  loop->createChild("if1");
  tree.global->createChild("while2");
  auto f = tree.global->addFunction("f", "(var, const)", eVOID);
  f->addParameter("a", eVAR);
  f->addParameter("b", eCONST);
  ::testing::internal::CaptureStdout();
  tree.global->printTree();
  // Scope addresses differ from run to run, so each is replaced by @ before comparing.
  const std::string dump =
      std::regex_replace(::testing::internal::GetCapturedStdout(), std::regex("0x[0-9a-f]+"), "@");
  const std::string dashes(36, '-');
  // Scopes come depth first, so if1 stands before while2. Functions are listed in the scope that
  // declares them, and their own body scopes are not printed.
  EXPECT_EQ(dump, "scope global (@, )\n" + dashes + "\nf: f(var, const)\n\n" +  //
                      "scope global:for0 (@, LoopedBranch L)\n" + dashes + "\n\n" +
                      "scope global:for0:if1 (@, )\n" + dashes + "\n\n" +  //
                      "scope global:while2 (@, )\n" + dashes + "\n\n");
}

TEST(Resources, FunctionsMatchByWidenedSignature) {
  Tree tree;
  auto& g = *tree.global;
  g.addFunction("f", "(var)", eVOID);
  g.addFunction("f", "(string)", eVOID);
  // A const or cvar argument fits a var parameter, but a wave fits neither var nor string.
  EXPECT_TRUE(g.hasFunction("f", "(const)"));
  EXPECT_TRUE(g.findFunction("f", "(cvar)") != nullptr);
  EXPECT_EQ(g.findFunction("f", "(wave)"), nullptr);
  // Because (cvar) already matches the (var) overload, adding it to the same scope counts as a
  // redefinition.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { g.addFunction("f", "(cvar)", eVOID); }).what,
            "tried to define 'f' but it is already defined");
  auto child = g.createChild("block");
  auto inner = child->addFunction("f", "(cvar)", eCONST);
  // The nearer scope wins: its (cvar) overload is taken for a (var) call although the global scope
  // has an exact match.
  EXPECT_EQ(child->findFunction("f", "(var)"), inner);
  // No 'f' takes an empty list, so an empty signature matches on the name alone.
  EXPECT_TRUE(child->functionExists("f", ""));
  EXPECT_FALSE(child->functionExists("g", ""));
  EXPECT_FALSE(g.functionExists("f", "(var, var)"));
  // Signatures are listed from the inner scope outwards, and within a scope in the order they were
  // added.
  EXPECT_EQ(child->functionSignatures("f"), (std::vector<std::string>{"f(cvar)", "f(var)", "f(string)"}));
  g.addFunction("h", "()", eVOID);
  EXPECT_TRUE(g.hasFunction("h", ""));
  EXPECT_FALSE(g.hasMainFunction());
  // A main in a nested scope does not count; only one in the global scope does.
  child->addFunction("main", "()", eVOID);
  EXPECT_FALSE(g.hasMainFunction());
  g.addFunction("main", "()", eVOID);
  EXPECT_TRUE(g.hasMainFunction());
}

TEST(Resources, FunctionParameters) {
  Tree tree;
  auto f = tree.global->addFunction("f", "(var)", eCONST);
  EXPECT_EQ(thrownBy<ResourcesException>([&] { f->addParameter("a", eVAR); }).what,
            "function 'f' can't have a var argument with a const return value");
  EXPECT_EQ(thrownBy<ResourcesException>([&] { f->addParameter("a", eVOID); }).what,
            "invalid argument type void in function 'f'; expects argument 'a' to be const, cvar, string, "
            "wave or var");
  // The refused parameters left nothing behind.
  EXPECT_TRUE(f->parameters.empty());
  auto list = std::make_shared<Expression>(ePARAMLIST, 1);
  for (auto [name, type] : {std::pair<const char*, VarType>{"c", eCONST}, {"s", eSTRING}, {"c", eWAVE}}) {
    auto parameter = std::make_shared<Expression>(eVARIABLE, 1);
    parameter->text = name;
    parameter->varType = type;
    list->children.push_back(parameter);
  }
  // Parameters are added one by one, so the third, a second 'c', throws after 'c' and 's' have
  // been stored. The list is not rolled back.
  EXPECT_EQ(thrownBy<ResourcesException>([&] { f->addParameters(list); }).what,
            "tried to define 'c' but it is already defined");
  ASSERT_EQ(f->parameters.size(), 2U);
  // A string parameter can be read before a call has set it and is then empty.
  EXPECT_TRUE(f->scope->readString("s", 1).value.toString().empty());
  for (VarType returnType : {eVAR, eVOID}) {
    // The return type goes into the name because two functions 'g' with the signature (var) would
    // collide.
    auto g = tree.global->addFunction("g" + std::to_string(returnType), "(var)", returnType);
    EXPECT_FALSE(thrownBy<ResourcesException>([&] { g->addParameter("a", eVAR); }));
  }
}

TEST(Resources, CallsGetAFreshBodyScope) {
  Tree tree;
  auto f = tree.global->addFunction("f", "(var, const)", eVAR);
  f->addParameter("a", eVAR);
  f->addParameter("b", eCONST);
  auto body = std::make_shared<Expression>(eSTMTLIST, 3);
  f->setBody(body);
  // The function keeps its own copy of the tree, not the node it was given.
  EXPECT_NE(f->body, body);
  std::vector<int32_t> registers;
  for (int call = 0; call < 2; ++call) {
    // Each reset replaces the body scope, which is why 'local' can be declared in both rounds. The
    // parameters are declared again by the reset, so 'a' gets another register each time.
    f->resetScope();
    EXPECT_EQ(f->scope->name, "f(var, const)");
    f->scope->declareCvar("local", eTAG_NONE);
    f->scope->writeConst("b", call, eTAG_NONE, true);
    f->scope->setReturnRegister(newRegister());
    registers.push_back(f->scope->getVariableRegister("a"));
  }
  EXPECT_NE(registers[0], registers[1]);
  EXPECT_EQ(f->scope->getReturnType(), eVAR);
  // The parent link is weak and must be locked to compare it.
  EXPECT_EQ(f->scope->parent.lock(), tree.global);
}

TEST(Resources, ReturnData) {
  Tree tree;
  EXPECT_EQ(thrownBy<ResourcesException>([&] { tree.global->getReturnType(); }).what,
            "return statement not in a function");
  EXPECT_EQ(thrownBy<ResourcesException>([&] { tree.global->setReturnValue(Value(1.0)); }).what,
            "return statement not in a function");
  auto f = tree.global->addFunction("f", "()", eCONST);
  auto branch = f->scope->createChild("if");
  // Return data belongs to the function and is reached from nested scopes. Before a return it
  // reads as integer 0.
  EXPECT_EQ(branch->getReturnValue(), Value(int32_t{0}));
  branch->lookahead = true;
  // Under lookahead the return value is dropped, as assignments to variables are.
  branch->setReturnValue(Value(4.0));
  EXPECT_EQ(f->scope->getReturnValue(), Value(int32_t{0}));
  branch->lookahead = false;
  branch->setReturnValue(Value(4.0));
  EXPECT_EQ(f->scope->getReturnValue(), Value(4.0));
  branch->setReturnRegister(9);
  // Unlike locals, the return register and value survive the reset, so a caller can still read
  // them afterwards.
  f->resetScope();
  EXPECT_EQ(f->scope->getReturnRegister(), 9);
  EXPECT_EQ(f->scope->getReturnValue(), Value(4.0));
}

}  // namespace
}  // namespace orvex::awg
