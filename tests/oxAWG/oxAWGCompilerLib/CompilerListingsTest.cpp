/*
 * Compares, character by character, what printTree() and printAsmList() write to standard output.
 * The expression trees are built by hand from node(), variable() and value(), so no parser is
 * involved, and captured() turns the printed output into a string. For the instruction listing, a
 * subclass gives the tests the compiler's own list to fill before printing.
 */
#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/Mnemonics.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {
namespace {

// A compiler whose instruction list a test can set.
class ListingCompiler : public Compiler {
 public:
  using Compiler::Compiler;
  std::vector<AsmEntry>& list() { return asmList_; }
};

class CompilerListings : public ::testing::Test {
 protected:
  CompilerListings()
      : device(getDeviceConstants(ePXAWG)),
        compiler(makeConfig(), device, std::make_shared<Wavetable>(device, 0, 0, "")) {}

  // Runs inside the constructor's initialiser list, so the device type is set before the compiler
  // receives the config.
  const AWGCompilerConfig& makeConfig() {
    config.deviceType = ePXAWG;
    return config;
  }

  // print must return normally: the capture ends at GetCapturedStdout(), and gtest allows one
  // capture of standard output at a time.
  static std::string captured(const std::function<void()>& print) {
    ::testing::internal::CaptureStdout();
    print();
    return ::testing::internal::GetCapturedStdout();
  }
  std::string tree(const std::shared_ptr<Expression>& root) {
    return captured([&] { compiler.printTree(root, ""); });
  }

  static std::shared_ptr<Expression> node(ExpressionType type, int32_t line,
                                          std::vector<std::shared_ptr<Expression>> children = {}) {
    auto made = std::make_shared<Expression>(type, line);
    made->children = std::move(children);
    return made;
  }
  static std::shared_ptr<Expression> variable(const std::string& name, VarType type, uint32_t direction) {
    auto made = node(eVARIABLE, 1);
    made->text = name;
    made->varType = type;
    made->direction = direction;
    return made;
  }
  static std::shared_ptr<Expression> value(double number, int32_t line = 1) {
    auto made = node(eVALUE, line);
    made->number = number;
    return made;
  }

  // The order of these members matters. config must exist before the compiler's initialiser calls
  // makeConfig(), which writes to it, and device before the compiler and its Wavetable are given
  // it.
  AWGCompilerConfig config;
  DeviceConstants device;
  ListingCompiler compiler;
};

TEST_F(CompilerListings, LeavesShowTheirKindAndValue) {
  auto text = node(eVALUE, 4);
  text->varType = eSTRING;
  text->text = "\"abc\"";
  auto breakCommand = node(eCOMMAND, 9);
  breakCommand->command = eBREAK;
  auto varType = node(eVARIABLETYPE, 2);
  varType->varType = eVAR;
  // A type number that the listing has no name for: it prints as question marks, still followed by
  // the line.
  auto odd = node(static_cast<ExpressionType>(40), 3);

  struct Case {
    std::shared_ptr<Expression> leaf;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {nullptr, "NULL\n"},
           {variable("a", eNOTYPE, kDirectionIn), "eVARIABLE = a [IN]  (line: 1)\n"},
           {variable("b", eVAR, kDirectionOut), "eVARIABLE = b (var) [OUT]  (line: 1)\n"},
           {variable("c", eNOTYPE, kDirectionInOut), "eVARIABLE = c [INOUT]  (line: 1)\n"},
           {varType, "eVARIABLETYPE = var  (line: 2)\n"},
           {value(1.5), "eVALUE = 1.5 (VALUE)  (line: 1)\n"},
           {value(3), "eVALUE = 3 (VALUE)  (line: 1)\n"},
           {text, "eVALUE = \"abc\" (STRING)  (line: 4)\n"},
           {breakCommand, "eCOMMAND (eBREAK)????  (line: 9)\n"},
           {odd, "????  (line: 3)\n"},
       }) {
    EXPECT_EQ(tree(c.leaf), c.line);
  }
}

// A child with a sibling after it gets "|-" and its own children a "| " in front; the last child
// gets "`-" and two spaces. A null child counts as a place, so sum is not the last child here and
// keeps its bar.
TEST_F(CompilerListings, ChildrenAreIndentedByTheirPlace) {
  auto sum = node(eOPERATOR, 2, {value(1, 2), value(2, 2)});
  sum->op = eOP_ADD;
  auto root = node(eSTMTLIST, 5, {node(eSTMTLIST, 3, {sum, nullptr}), node(eSTMTLIST, 4, {value(7, 4)})});
  EXPECT_EQ(tree(root),
            "eSTMTLIST  (line: 5)\n"
            "|-eSTMTLIST  (line: 3)\n"
            "| |-eOPERATOR (+)  (line: 2)\n"
            "| | |-eVALUE = 1 (VALUE)  (line: 2)\n"
            "| | `-eVALUE = 2 (VALUE)  (line: 2)\n"
            "| `-NULL\n"
            "`-eSTMTLIST  (line: 4)\n"
            "  `-eVALUE = 7 (VALUE)  (line: 4)\n");
}

TEST_F(CompilerListings, InstructionListPadsLineAndId) {
  EXPECT_EQ(captured([&] { compiler.printAsmList(true); }), "");

  // The arguments are id, instruction and line, but the line is printed first and the id in
  // brackets. Both are padded to three places: 5 and 12 become "  5 ( 12)", while 1234 and 4567
  // are wider and print in full. Entries keep the order of the list. With true, an entry without
  // an instruction is explained, by its node if it has one.
  AsmEntry instruction(12, Assembler(op::wwvf), 5);
  AsmEntry placeholder(3, Assembler(), 1234);
  placeholder.node = Node::make(3, 0);
  AsmEntry empty(4567, Assembler(), 0);
  compiler.list() = {instruction, placeholder, empty};

  EXPECT_EQ(captured([&] { compiler.printAsmList(false); }),
            "  5 ( 12): \twwvf\n"
            "1234 (  3): \n"
            "  0 (4567): \n");
  EXPECT_EQ(captured([&] { compiler.printAsmList(true); }),
            "  5 ( 12): \twwvf\n"
            "1234 (  3): // placeholder: " +
                nodeListingText(*placeholder.node) + "\n" + "  0 (4567): // <empty command>\n");
}

}  // namespace
}  // namespace orvex::awg::testing
