#pragma once
// The evaluator fixture with the statement evaluators' usual neighbours:
// a var x (register 1) and a cvar c (1), numbering from the start, and a
// compiler whose calls each carry a play node of their own, so that the
// branch nodes' arms can be told apart.

#include "CompilerFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <map>
#include <string>
#include <vector>

namespace orvex::awg::testing {

class PlayingCompiler : public FakeOperationsCompiler {
 public:
  using FakeOperationsCompiler::FakeOperationsCompiler;

  std::map<std::string, NodePtr> plays;

  // As while a function definition's body is checked once.
  void setDefinitionCheck(bool check) { definitionCheck_ = check; }

  EvalResultsPtr evaluateFunctionCall(const ExpressionPtr& node, const ResourcesPtr& scope) override {
    EvalResultsPtr result = FakeOperationsCompiler::evaluateFunctionCall(node, scope);
    result->node = Node::make(static_cast<uint32_t>(plays.size() + 100), eNODE_PLAY);
    plays[node->children[0]->text] = result->node;
    return result;
  }
};

class StatementFixture : public CompilerFixture {
 protected:
  StatementFixture() : playing(config, device, table) {
    scope->declareVar("x", eTAG_NONE);
    scope->writeVar("x");
    scope->declareCvar("c", eTAG_NONE);
    scope->writeCvar("c", 1, eTAG_NONE);
    EXPECT_EQ(scope->getVariableRegister("x"), 1);
  }

  // The program evaluated by the compiler whose calls carry play nodes.
  EvalResultsPtr runPlaying(const std::string& program) {
    playing.setDepth(0);
    return playing.evaluate(parse(program), scope);
  }

  double cvarC() { return scope->readCvar("c", 0).value.toDouble(); }

  // "source->target label" per link, "!" marking a link never taken; ids
  // are given relative to the first element.
  std::vector<std::string> links() const {
    const auto& graph = compiler.flowGraph();
    const int32_t base = graph.elements().empty() ? 0 : graph.elements().front().id;
    std::vector<std::string> lines;
    for (const Link& link : graph.links()) {
      lines.push_back(std::to_string(link.source - base) + "->" + std::to_string(link.target - base) + " " +
                      link.label + (link.never ? " !" : ""));
    }
    return lines;
  }

  // "relative id type 'code' scope" per element, in graph order.
  std::vector<std::string> elements() const {
    const auto& graph = compiler.flowGraph();
    const int32_t base = graph.elements().empty() ? 0 : graph.elements().front().id;
    std::vector<std::string> lines;
    for (const Element& element : graph.elements()) {
      lines.push_back(std::to_string(element.id - base) + " " + std::to_string(element.type) + " '" +
                      element.code + "' " + element.scope);
    }
    return lines;
  }

  PlayingCompiler playing;
};

}  // namespace orvex::awg::testing
