/*
 * Checks how a module's parameters are looked up and described. A listing is built from a module
 * name, and for some tests from a table of paths, types and read-only flags as well; it answers
 * keyword, path and JSON queries by joining that table with the rules moduleParamRules() returns.
 * Keys in those rules start with a module name or with "common", which serves modules that have no
 * rule of their own for a path. The last two tests belong together: one writes a rule file and
 * starts the other in a child process to read it.
 */
#include "modules/common/module_param_listing.hpp"
#include "nodes/common/node_props.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <unistd.h>

namespace orvex::testing {
namespace {

TEST(ModuleParamListing, KeywordsResolveThroughThePathTheModuleOrTheCommonRules) {
  // No parameter table is given here, yet keywords resolve: the lookup goes by the rules and does
  // not need the parameter to be listed.
  const ModuleParamListing sweep("sweep");
  struct Case {
    const char* path;
    const char* keyword;
    std::optional<int32_t> value;
  };
  // The first rows show three spellings of a path: with a leading slash, without one, and with the
  // module name in front. "/save/fileformat" finds its rule under "common", "/xmapping" under
  // "sweep".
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
  // Comparing optionals keeps a keyword whose value is 0, such as "linear", apart from a keyword
  // that was not found.
  for (const auto& c : cases) EXPECT_EQ(sweep.resolveKeywordValue(c.path, c.keyword), c.value) << c.path;
  // Another module sees the common rules but not the sweeper's.
  const ModuleParamListing other("testModule");
  EXPECT_EQ(other.resolveKeywordValue("/save/fileformat", "zview"), 2);
  EXPECT_EQ(other.resolveKeywordValue("/xmapping", "log"), std::nullopt);
}

TEST(ModuleParamListing, RulesKnowTheirKeysAndQuotedTexts) {
  // The key must be spelled in full here, with "common" or the module name in front; the fallback
  // from module to common that the listing offers is not part of this lookup.
  const NodeProps& rules = moduleParamRules();
  EXPECT_TRUE(rules.existingNode("common/save/save"));
  EXPECT_TRUE(rules.existingNode("sweep/settling/inaccuracy"));
  EXPECT_FALSE(rules.existingNode("sweep/nosuchparam"));
  EXPECT_EQ(rules.getProperty("common/save/fileformat", "desc", ""),
            "The format of the file for saving data.");
  EXPECT_EQ(rules.getProperty("common/save/save", "desc", ""),
            "Initiate the saving of data to file. The saving is done in the background. When the save has "
            "finished, the module resets this parameter to 0.");
  // A key without a rule still gets a description, the default "[empty]". Ask existingNode, not
  // the text, whether a rule exists.
  EXPECT_EQ(rules.getProperty("sweep/nosuchparam", "desc", ""), "[empty]");
}

// Six parameters picked for their differences: one lies a level down under /save, one is read-only
// (the flag is true), and one has no rule. Tests below count on these six, so an added row changes
// their expected lists and the JSON member count.
ModuleParamListing sweepListing() {
  return ModuleParamListing("sweep", {{"/start", "Double", false},
                                      {"/save/filename", "String", false},
                                      {"/bandwidth", "Double", false},
                                      {"/xmapping", "Integer (64 bit)", false},
                                      {"/wave", "OXAdvisorWave", true},
                                      {"/nosuchrule", "Double", false}});
}

using Paths = std::vector<std::string>;

TEST(ModuleParamListing, PathsAsGivenModuleRelativeOrWithTheModuleName) {
  const ModuleParamListing listing = sweepListing();
  struct Case {
    const char* path;
    // With 0 a branch such as /save matches nothing, as it is no parameter itself; with 1 the
    // parameters below it are listed.
    uint32_t flags;
    Paths expected;
  };
  const Case cases[] = {
      {"/start", 0, {"/start"}},
      {"sweep/start", 0, {"sweep/start"}},
      {"/START", 0, {"/START"}},
      {"/save", 0, {}},
      {"/save", 1, {"/save/filename"}},
      {"sweep",
       1,
       {"sweep/bandwidth", "sweep/nosuchrule", "sweep/save/filename", "sweep/start", "sweep/wave",
        "sweep/xmapping"}},
      {"/*", 0, {"/bandwidth", "/nosuchrule", "/start", "/wave", "/xmapping"}},
      {"/s*", 0, {"/start"}},
      {"/sweep/*", 0, {"/bandwidth", "/nosuchrule", "/start", "/wave", "/xmapping"}},
      {"/save/file-name", 1, {}},
      {"/st.rt*", 0, {}},
      {"/nothing", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(listing.listNodes(c.path, c.flags), c.expected) << c.path;
}

TEST(ModuleParamListing, JsonListingGoldenAndReadBackByPython) {
  const ModuleParamListing listing = sweepListing();
  // The table calls this parameter "Integer (64 bit)", but its rule has options, so the listing
  // shows "Integer (enumerated)" and adds them. Slashes are written escaped, in keys and values
  // alike.
  const std::string json = listing.listNodesJson("sweep/xmapping", 0);
  EXPECT_EQ(json,
            "{\n"
            "    \"sweep\\/xmapping\": {\n"
            "        \"Node\": \"sweep\\/xmapping\",\n"
            "        \"Description\": \"Selects the spacing of the grid used by gridnode.\",\n"
            "        \"Properties\": \"Read, Write\",\n"
            "        \"Unit\": \"None\",\n"
            "        \"Type\": \"Integer (enumerated)\",\n"
            "        \"Options\": {\n"
            "            \"0\": \"\\\"linear\\\": Linear.\",\n"
            "            \"1\": \"\\\"log\\\": Logarithmic.\"\n"
            "        }\n"
            "    }\n"
            "}\n");
  // No match still gives a valid JSON object, one without members, so a client can parse the
  // answer without a special case.
  EXPECT_EQ(listing.listNodesJson("/nothing", 0), "{\n}\n");

  // Every member of the whole listing, read back by an independent parser.
  TempDir dir;
  const std::string file = dir.str() + "/listing.json";
  // The stream is a temporary, closed at the end of this statement, so the text is complete on
  // disk before Python opens it.
  std::ofstream(file) << listing.listNodesJson("/*", 0);
  // Six members, where listNodes gives five paths for the same pattern and flags: the JSON listing
  // takes in /save/filename too. /wave reads back as "Read" alone because of its flag, and
  // /nosuchrule is listed with the default description.
  EXPECT_EQ(testing::readWith({testing::kPython, "-c",
                               "import json,sys; d=json.load(open(sys.argv[1])); "
                               "print(len(d), d['/wave']['Properties'], d['/wave']['Type'], "
                               "d['/nosuchrule']['Description'], d['/start']['Unit'])",
                               file}),
            "6 Read OXAdvisorWave [empty] Many\n");
}

TEST(ModuleParamRules, EveryKeyOfEveryModuleHasARule) {
  const NodeProps& rules = moduleParamRules();
  std::ifstream keys(std::string(OX_TEST_DATA_DIR) + "/modules/common/module_rule_keys.txt");
  std::string key;
  int count = 0;
  while (std::getline(keys, key)) {
    // Blank lines and lines starting with # are not keys and must not be looked up or counted.
    if (key.empty() || key[0] == '#') continue;
    ++count;
    EXPECT_TRUE(rules.existingNode(key)) << key;
  }
  // A file that cannot be opened ends the loop at once; without this check the test would then
  // pass having compared nothing.
  EXPECT_GT(count, 0);
  EXPECT_EQ(
      rules.getProperty("zoomFFT/settling/tc", "desc", ""),
      "Minimum wait time in factors of the demodulator time constant (TC) before starting the measurement. "
      "The maximum of this value and zoomFFT/settling/time is taken as the effective settling time.");
  EXPECT_EQ(rules.getProperty("zoomFFT/settling/tc", "unit", ""), "TC");
  // Options are keyed by their value written as text, and each text joins the quoted keyword and
  // its description.
  const auto options = rules.getOptionsPTree("awgModule/sequencertype", "");
  EXPECT_EQ(
      options.get<std::string>("0"),
      "\"auto-detect\": The sequencer type is deduced from the device type (for all devices but the TRQQC).");
  // Numbered levels match any index; the recorder resolves its keywords.
  EXPECT_EQ(ModuleParamListing("trigger").resolveKeywordValue("/0/eventcount/mode", "incrementing_counter"),
            2);
  // The trigger has rules of its own and still reaches the common ones for /save.
  EXPECT_EQ(ModuleParamListing("trigger").resolveKeywordValue("/save/fileformat", "hdf5"), 4);
  EXPECT_EQ(ModuleParamListing("awgModule").resolveKeywordValue("/sequencertype", "auto-detect"), 0);
}

// The event count trigger acts on 1 (every sample) and 2 (a growing counter)
// and never fires on 0: both modules offer exactly the two values it acts on.
TEST(ModuleParamListing, EventCountModesOfferTheValuesTheTriggerActsOn) {
  const struct {
    const char* module;
    const char* path;
  } rules[] = {{"dataAcquisitionModule", "/eventcount/mode"}, {"trigger", "/0/eventcount/mode"}};
  for (const auto& r : rules) {
    const ModuleParamListing listing(r.module);
    EXPECT_EQ(listing.resolveKeywordValue(r.path, "every_sample"), 1) << r.module;
    EXPECT_EQ(listing.resolveKeywordValue(r.path, "incrementing_counter"), 2) << r.module;
  }
  // The keywords above could resolve while a third option stood beside them, so the option list
  // itself is checked for a 0.
  const auto options = moduleParamRules().getOptionsPTree("dataAcquisitionModule/eventcount/mode", "");
  EXPECT_EQ(options.count("0"), 0u);
}

// Run only by the test below, in a process of its own whose working
// directory holds the override: the rules load once per process.
TEST(ModuleParamRules, DISABLED_ReadFromTheWorkingDirectory) {
  const ModuleParamListing listing("sweep");
  EXPECT_EQ(listing.resolveKeywordValue("/only", "seven"), 7);
  // The built-in rules resolve this keyword to 4. Finding nothing shows that the file takes their
  // place as a whole and is not merged into them.
  EXPECT_EQ(listing.resolveKeywordValue("/save/fileformat", "hdf5"), std::nullopt);
}

TEST(ModuleParamRules, AFileInTheWorkingDirectoryReplacesTheBuiltInRules) {
  TempDir dir;
  // The file must exist before the child starts, as the child reads its rules from there. Its one
  // option sits under "common", which is how the sweep listing in the child finds "/only".
  std::ofstream(dir.str() + "/module_node_props.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nodeProps>\n"
         "  <defaultNodeRule match=\".*\"><desc lang=\"en\">[empty]</desc><unit lang=\"en\" unit=\"false\"/>"
         "</defaultNodeRule>\n"
         "  <branchRule match=\"common\"><desc lang=\"en\">x</desc>\n"
         "    <leafRule match=\"common/only\"><desc lang=\"en\">Overridden.</desc>"
         "<unit lang=\"en\" unit=\"false\"/>"
         "<option value=\"7\"><desc lang=\"en\" keyword=\"seven\">Seven.</desc></option></leafRule>\n"
         "  </branchRule>\n</nodeProps>\n";
  const auto run = testing::runOwnTestIn(dir.str(), "ModuleParamRules.DISABLED_ReadFromTheWorkingDirectory");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The exit code alone is not enough: a GoogleTest run whose filter matches no test also ends
  // with 0. The summary line proves that the one test did run, for instance after a rename.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace orvex::testing
