// Every value type an event can carry becomes the node of its container,
// timestamped as its type says and holding one empty chunk; every other value
// is refused with the number it was given.
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"

#include "PositionVisitor.hpp"
#include "api/common/event_record.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSessionServices.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace orvex {
namespace {

// What a value type is expected to become. The position is the number PositionVisitor records, so
// the two lists have to be changed together.
struct Made {
  int position;  // of the visitor operation the node dispatches to
  bool timestamped;
};

// The value types with a container, and what they make below API level 6
// (only value type 38 differs from level 6 on).
const std::map<uint32_t, Made>& madeBelowLevel6() {
  // The entry {38, {2, true}} reads as value type 38, position 2, timestamped. Types may share a
  // container and differ in the flag: 1 and 32 both give position 8, but only 32 is timestamped.
  static const std::map<uint32_t, Made> table = {
      {1, {8, false}},  {2, {3, false}},  {3, {5, true}},   {4, {11, false}},  {5, {6, true}},
      {6, {7, true}},   {7, {2, false}},  {8, {10, true}},  {16, {12, false}}, {32, {8, true}},
      {33, {3, true}},  {34, {9, true}},  {35, {11, true}}, {36, {11, true}},  {38, {2, true}},
      {46, {19, true}}, {47, {20, true}}, {48, {12, true}}, {50, {16, true}},  {67, {17, true}},
      {68, {18, true}}, {69, {21, true}}, {70, {22, true}}, {71, {23, true}},  {72, {24, true}},
  };
  return table;
}

// The number is written in decimal and unsigned, so 0x80000000 has to appear as 2147483648.
std::string unknownText(uint32_t valueType) {
  return "Unknown node type (" + std::to_string(valueType) + "). Consider to upgrade the Kelvane API.";
}

TEST(OxNodeFactory, EveryValueTypeAndLevelMakesItsContainerOrIsRefused) {
  // The range runs past 72, the highest entry of the table, so the gaps between entries and the
  // values after the last one are tested as well.
  for (uint32_t valueType = 0; valueType <= 80; ++valueType) {
    for (int level = OX_API_LEVEL_0; level <= OX_API_LEVEL_6; ++level) {
      SCOPED_TRACE("value type " + std::to_string(valueType) + ", level " + std::to_string(level));
      const auto found = madeBelowLevel6().find(valueType);
      if (found == madeBelowLevel6().end()) {
        EXPECT_THAT(testing::thrownBy<OXException>([&] { makeEmptyNode(valueType, level); }),
                    testing::Threw<OXException>(0x8000, unknownText(valueType)));
        continue;
      }
      Made expected = found->second;
      // expected is a copy of the table entry, so this change lasts for one pass and does not
      // reach the shared table.
      if (valueType == 38 && level >= OX_API_LEVEL_6) expected.position = 1;

      const auto node = makeEmptyNode(valueType, level);
      // A new visitor for each node lets the size check prove that accept calls exactly one
      // operation.
      PositionVisitor visitor;
      node->accept(visitor);
      ASSERT_EQ(visitor.reached.size(), 1u);
      EXPECT_EQ(visitor.reached[0], expected.position);
      EXPECT_EQ(node->timestamped(), expected.timestamped);
      EXPECT_EQ(node->chunkCount(), 1u);
      EXPECT_TRUE(node->isDataEmpty());
      EXPECT_DOUBLE_EQ(node->timebase(), 1.0 / 210e6);
      EXPECT_TRUE(node->name().empty());
      EXPECT_FALSE(node->moduleNode());
      EXPECT_FALSE(node->equisampled());
    }
  }
}

TEST(OxNodeFactory, TheResultWavesAndValuesBeyondTheNumberingAreRefused) {
  // The values with the top bit set would turn negative if they passed through a signed type, and
  // the text would then show a wrong number.
  for (uint32_t valueType : {0u, 64u, 65u, 66u, 73u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_THAT(testing::thrownBy<OXException>([&] { makeEmptyNode(valueType, OX_API_LEVEL_6); }),
                testing::Threw<OXException>(unknownText(valueType)))
        << valueType;
  }
}

TEST(OxNodeFactory, EventsChooseByTheirValueTypeWordAndSessionsMakeTheirNodesWithIt) {
  // The event is zeroed and then gets its value type and nothing else, so the choice of node
  // cannot depend on a count or a path.
  OXEvent event{};
  event.valueType = 38;
  PositionVisitor visitor;
  makeEmptyNodeFromEvent(event, OX_API_LEVEL_5)->accept(visitor);
  makeEmptyNodeFromEvent(event, OX_API_LEVEL_6)->accept(visitor);
  // One visitor collects both results in call order: position 2 for level 5, then 1 for level 6.
  EXPECT_EQ(visitor.reached, (std::vector<int>{2, 1}));

  const ClientSessionServices services = defaultClientSessionServices();
  // The service is a callable that may be unset, so it is tested before it is called.
  ASSERT_TRUE(services.makeEmptyNode);
  event.valueType = 32;
  const auto node = services.makeEmptyNode(event, OX_API_LEVEL_6);
  EXPECT_TRUE(node->timestamped());
  // The node has a chunk but no value yet, and NaN stands for that.
  EXPECT_TRUE(std::isnan(node->lastDoubleValue()));
}

}  // namespace
}  // namespace orvex
