#include "modules/common/module_param_listing.hpp"
#include "nodes/common/node_props.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvex::testing {
namespace {

TEST(ModuleParamListing, KeywordsResolveThroughThePathTheModuleOrTheCommonRules) {
  const ModuleParamListing sweep("sweep");
  struct Case {
    const char* path;
    const char* keyword;
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {"/save/fileformat", "hdf5", 4},
      {"save/fileformat", "csv", 1},
      // Keywords compare case-sensitively.
      {"/save/fileformat", "HDF5", std::nullopt},
      {"sweep/xmapping", "log", 1},
      {"/xmapping", "linear", 0},
      {"/xmapping", "LOG", std::nullopt},
      // Neither the path, nor sweep/sweep/..., nor common/sweep/... names a rule.
      {"sweep/save/fileformat", "hdf5", std::nullopt},
      {"/scan", "reverse", 3},
      {"/nosuchparam", "log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sweep.resolveKeywordValue(c.path, c.keyword), c.value) << c.path;
  // Another module sees the common rules but not the sweeper's.
  const ModuleParamListing other("testModule");
  EXPECT_EQ(other.resolveKeywordValue("/save/fileformat", "zview"), 2);
  EXPECT_EQ(other.resolveKeywordValue("/xmapping", "log"), std::nullopt);
}

TEST(ModuleParamListing, RulesKnowTheirKeysAndQuotedTexts) {
  const NodeProps& rules = moduleParamRules();
  EXPECT_TRUE(rules.existingNode("common/save/save"));
  EXPECT_TRUE(rules.existingNode("sweep/settling/inaccuracy"));
  EXPECT_FALSE(rules.existingNode("sweep/nosuchparam"));
  EXPECT_EQ(rules.getProperty("common/save/fileformat", "desc", ""), "The format of the file for saving data.");
  EXPECT_EQ(rules.getProperty("common/save/save", "desc", ""),
            "Initiate the saving of data to file. The saving is done in the background. When the save has "
            "finished, the module resets this parameter to 0.");
  EXPECT_EQ(rules.getProperty("sweep/nosuchparam", "desc", ""), "[empty]");
}

}  // namespace
}  // namespace orvex::testing
