// Each node type reaches its own visitor operation and no other; module
// parameters present their value as a one-sample node.
#include "oxInterface/oxCore/OxData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace orvex {
namespace {

// Records the position of every operation called.
class PositionVisitor : public CoreNodeVisitor {
 public:
  // A list instead of a single number, so a node that calls two operations, or none, fails the
  // comparison as well.
  std::vector<int> reached;
  void visit(OxNodeNone&) override { reached.push_back(0); }
  void visit(oxData<CoreString>&) override { reached.push_back(1); }
  void visit(oxData<std::string>&) override { reached.push_back(2); }
  void visit(oxData<CoreInteger>&) override { reached.push_back(3); }
  // This overload takes a null pointer value instead of a node, so none of the nodes in the table
  // below leads here; it only keeps its number in the sequence.
  void visit(std::nullptr_t) override { reached.push_back(4); }
  void visit(oxData<CoreDemodSample>&) override { reached.push_back(5); }
  void visit(oxData<CoreAuxInSample>&) override { reached.push_back(6); }
  void visit(oxData<CoreDioSample>&) override { reached.push_back(7); }
  void visit(oxData<CoreDouble>&) override { reached.push_back(8); }
  void visit(oxData<CoreComplex>&) override { reached.push_back(9); }
  void visit(oxData<CorePwaWave>&) override { reached.push_back(10); }
  void visit(oxData<CoreScopeWave>&) override { reached.push_back(11); }
  void visit(oxData<CoreTreeChange>&) override { reached.push_back(12); }
  void visit(oxData<CoreSweeperWave>&) override { reached.push_back(13); }
  void visit(oxData<CoreSpectrumWave>&) override { reached.push_back(14); }
  void visit(oxData<CoreAdvisorWave>&) override { reached.push_back(15); }
  void visit(oxData<CoreAsyncReply>&) override { reached.push_back(16); }
  void visit(oxData<CoreVectorData>&) override { reached.push_back(17); }
  void visit(oxData<CoreImpedanceSample>&) override { reached.push_back(18); }
  void visit(oxData<CoreCounterSample>&) override { reached.push_back(19); }
  void visit(oxData<CoreTriggerSample>&) override { reached.push_back(20); }
  void visit(oxData<TrqWaveformVectorData>&) override { reached.push_back(21); }
  void visit(oxData<TrqResultLoggerVectorData>&) override { reached.push_back(22); }
  void visit(oxData<TrqScopeVectorData>&) override { reached.push_back(23); }
  void visit(oxData<TrqDemodulatorVectorData>&) override { reached.push_back(24); }
};

// A visitor of one type only ignores the others.
class DemodOnly : public CoreNodeVisitor {
 public:
  // One override is enough to create this class, so the base class has bodies for all other
  // operations. Declaring visit here hides the base overloads by name, which means that calls for
  // other node types have to go through a reference to the base.
  int calls = 0;
  void visit(oxData<CoreDemodSample>&) override { ++calls; }
};

TEST(NodeVisit, EachNodeTypeReachesItsOwnPosition) {
  struct Case {
    std::shared_ptr<OxNode> node;
    int position;
  };
  // The nodes are held as pointers to the common base, so accept() has to find the concrete type
  // at run time. The flag given to the constructors says whether the node is timestamped.
  const Case cases[] = {
      {std::make_shared<OxNodeNone>(), 0},
      {std::make_shared<oxData<CoreInteger>>(false), 3},
      {std::make_shared<oxData<CoreDemodSample>>(true), 5},
      {std::make_shared<oxData<CoreDouble>>(true), 8},
      {std::make_shared<oxData<CoreComplex>>(true), 9},
      {std::make_shared<oxData<CorePwaWave>>(true), 10},
      {std::make_shared<oxData<CoreScopeWave>>(true), 11},
      {std::make_shared<oxData<CoreAdvisorWave>>(true), 15},
  };
  for (const auto& c : cases) {
    // A fresh visitor for each node keeps earlier calls out of the list.
    PositionVisitor visitor;
    c.node->accept(visitor);
    EXPECT_EQ(visitor.reached, std::vector<int>{c.position});
    DemodOnly demodOnly;
    c.node->accept(demodOnly);
    // Position 5 is the demodulator sample, the one type this visitor counts.
    EXPECT_EQ(demodOnly.calls, c.position == 5 ? 1 : 0) << c.position;
  }
}

TEST(NodeVisit, ParameterNodesHoldTheValueInOneChunk) {
  // Building a node from a value creates one chunk with one sample at timestamp 0.
  const oxData<CoreInteger> integer(false, CoreInteger(5));
  ASSERT_EQ(integer.chunkCount(), 1u);
  ASSERT_EQ(integer.chunks()[0]->data.size(), 1u);
  EXPECT_EQ(integer.chunks()[0]->data[0].timestamp, 0u);
  EXPECT_EQ(integer.chunks()[0]->data[0].value, 5);
  // The given value goes into the chunk only. lastValue() still holds its default, 0 for integers
  // and NaN for doubles, while lastDoubleValue() returns the value given, 5 here.
  EXPECT_EQ(integer.lastValue().value, 0);
  EXPECT_EQ(integer.lastDoubleValue(), 5.0);
  EXPECT_FALSE(integer.timestamped());
  EXPECT_EQ(integer.lastChunkHeader()->flags, 0u);

  const oxData<CoreDouble> number(false, CoreDouble(2.5));
  EXPECT_EQ(number.lastDoubleValue(), 2.5);
  EXPECT_TRUE(std::isnan(number.lastValue().value));
  EXPECT_EQ(number.timebase(), OxNode::defaultTimebase);
  EXPECT_FALSE(number.moduleNode() || number.equisampled());
}

}  // namespace
}  // namespace orvex
