/*
 * Checks the functions that turn integer grid settings into names, using one table that also holds
 * numbers outside the named range.
 */
#include "oxInterface/oxCore/signals/GridSettingNames.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

struct NameCase {
  std::string (*name)(int32_t);
  int32_t value;
  const char* expected;
};

TEST(GridSettingNamesTest, EveryValueHasAName) {
  // Unknown modes (7 and -1) read as nearest, the name of 1 rather than 0, while unknown
  // operations and directions take the name of 0.
  const NameCase cases[] = {
      {gridModeName, 0, "off"},           {gridModeName, 1, "nearest"},
      {gridModeName, 2, "linear"},        {gridModeName, 3, "lanczos"},
      {gridModeName, 4, "exact"},         {gridModeName, 7, "nearest"},
      {gridModeName, -1, "nearest"},      {gridOperationName, 0, "replace"},
      {gridOperationName, 1, "average"},  {gridOperationName, 2, "stdev"},
      {gridOperationName, 3, "replace"},  {gridDirectionName, 0, "forward"},
      {gridDirectionName, 1, "reverse"},  {gridDirectionName, 2, "bidirectional"},
      {gridDirectionName, -5, "forward"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace orvex
