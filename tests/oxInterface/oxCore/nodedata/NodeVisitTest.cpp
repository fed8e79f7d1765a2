// Each node type reaches its own visitor operation and no other; module
// parameters present their value as a one-sample node.
#include "PositionVisitor.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace orvex {
namespace {

// A visitor of one type only ignores the others.
class DemodOnly : public CoreNodeVisitor {
 public:
  int calls = 0;
  void visit(oxData<CoreDemodSample>&) override { ++calls; }
};

// Sends two visitors through accept on each node. The whole vector is compared, so a node that
// reached its own operation and a second one would fail too, and DemodOnly must count one call at
// position 5 and none elsewhere.
TEST(NodeVisit, EachNodeTypeReachesItsOwnPosition) {
  struct Case {
    std::shared_ptr<OxNode> node;
    int position;
  };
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
    PositionVisitor visitor;
    c.node->accept(visitor);
    EXPECT_EQ(visitor.reached, std::vector<int>{c.position});
    DemodOnly demodOnly;
    c.node->accept(demodOnly);
    EXPECT_EQ(demodOnly.calls, c.position == 5 ? 1 : 0) << c.position;
  }
}

TEST(NodeVisit, ParameterNodesHoldTheValueInOneChunk) {
  const oxData<CoreInteger> integer(false, CoreInteger(5));
  ASSERT_EQ(integer.chunkCount(), 1u);
  ASSERT_EQ(integer.chunks()[0]->data.size(), 1u);
  EXPECT_EQ(integer.chunks()[0]->data[0].timestamp, 0u);
  EXPECT_EQ(integer.chunks()[0]->data[0].value, 5);
  // The constructor's value goes into the chunk's record and leaves lastValue at its default of 0.
  // lastDoubleValue still gives 5.0, so a caller who wants a parameter's value must not read it
  // from lastValue.
  EXPECT_EQ(integer.lastValue().value, 0);
  EXPECT_EQ(integer.lastDoubleValue(), 5.0);
  EXPECT_FALSE(integer.timestamped());
  EXPECT_EQ(integer.lastChunkHeader()->flags, 0u);

  const oxData<CoreDouble> number(false, CoreDouble(2.5));
  EXPECT_EQ(number.lastDoubleValue(), 2.5);
  // The untouched last value of a double node is NaN, not 0, and NaN compares unequal even to
  // itself, hence isnan.
  EXPECT_TRUE(std::isnan(number.lastValue().value));
  EXPECT_EQ(number.timebase(), OxNode::defaultTimebase);
  EXPECT_FALSE(number.moduleNode() || number.equisampled());
}

}  // namespace
}  // namespace orvex
