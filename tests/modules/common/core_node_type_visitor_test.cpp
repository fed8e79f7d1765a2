#include "modules/common/core_node_type_visitor.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace orvex {
namespace {

TEST(CoreNodeTypeVisitor, NumbersWithAndWithoutTimeStamps) {
  struct Case {
    const char* name;
    std::shared_ptr<OxNode> node;
    int32_t type;
  };
  const Case cases[] = {
      {"timed integer", std::make_shared<oxData<CoreInteger>>(true), 33},
      {"untimed integer", std::make_shared<oxData<CoreInteger>>(false), 2},
      {"timed double", std::make_shared<oxData<CoreDouble>>(true), 32},
      {"untimed text", std::make_shared<oxData<std::string>>(false), 7},
      {"timed string", std::make_shared<oxData<CoreString>>(true), 38},
      {"untimed scope", std::make_shared<oxData<CoreScopeWave>>(false), 4},
      {"timed tree change", std::make_shared<oxData<CoreTreeChange>>(true), 48},
      {"demodulator", std::make_shared<oxData<CoreDemodSample>>(true), 3},
      {"vector", std::make_shared<oxData<CoreVectorData>>(true), 67},
      {"sweeper", std::make_shared<oxData<CoreSweeperWave>>(false), 64},
      {"no data", std::make_shared<OxNodeNone>(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(nodeValueTypeOf(*c.node), c.type) << c.name;
}

}  // namespace
}  // namespace orvex
