/*
 * Checks NodeProps from the outside: path lookup, device-specific properties, options and
 * keywords, expression texts, and the choice between a file and the embedded document. The fixture
 * tests use the rules a plain TextContext supplies, while the others pass a small XML document so
 * that the expected values can be read beside it. A lookup goes from path to cached item to
 * property, and the context counts the paths that were reported as unknown. Many tests therefore
 * end by checking those counts, because a silent probe and a reporting lookup can return the same
 * text.
 */
#include "nodes/common/node_props.hpp"

#include "nodes/common/device_node_props.hpp"
#include "nodes/common/keyword_text.hpp"
#include "nodes/common/node_props_expressions.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "text_context.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <unistd.h>
#include <cstdio>
#include <fstream>

namespace orvex {
namespace {

using testing::TextContext;
using testing::document;

// gtest builds a new fixture for each test, so the cache and the report counts start empty every
// time. The context is declared before props because props is initialized from it, and the tests
// keep it to read the counts.
class EmbeddedRules : public ::testing::Test {
 protected:
  std::shared_ptr<TextContext> context = std::make_shared<TextContext>();
  NodeProps props{context};
};

TEST_F(EmbeddedRules, DocumentShape) {
  EXPECT_GT(deviceNodePropsArray().size, 0u);
  ASSERT_EQ(props.rules().size(), 2u);  // "/dev([0-9]+)" and "/ox"
  // This text is what an unknown path shows as its description, and the tests below recognize a
  // fallback by it.
  EXPECT_EQ(props.defaultRule().props().at("desc"), "[empty]");
  EXPECT_EQ(props.defaultRule().props().at("unitattr"), "false");
  EXPECT_GE(props.rules()[0].children().size(), 37u);
}

TEST_F(EmbeddedRules, FindItemResolvesRulesAndReportsUnknownPathsOnce) {
  struct Case {
    const char* path;
    const char* desc;
  };
  const Case cases[] = {
      {"/dev8/aucarts/0/sample", "Streamed complex output of the arithmetic unit."},
      {"/dev8/aucarts", "Arithmetic units for Cartesian signals."},
      {"/dev8/aucarts/0/nonsense", "[empty]"},
      {"/DEV8/aucarts/0/sample", "[empty]"},
      {"/dev8/system/internaltrigger", "Internal trigger of the instrument."},
      {"/ox/mds/groups/3/keepalive",
       "Set by the MDS module to indicate control over this synchronization group."},
  };
  // The second round asks for paths that are already cached. Values must stay the same, and the
  // counts checked afterwards must still be 1 rather than 2.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(props.findItem(c.path).property("desc"), c.desc) << c.path;
  }
  EXPECT_EQ(context->reported(),
            (std::map<std::string, int>{{"/DEV8/aucarts/0/sample", 1}, {"/dev8/aucarts/0/nonsense", 1}}));
  EXPECT_EQ(props.findItem("/dev8/aucarts/0/sample").key(), "/dev8/aucarts/0/sample");
  // Element 0 is the whole path and the pattern's groups follow. The device number is not among
  // them here, so an expression on this rule would read "0" as p1, not "8".
  EXPECT_EQ(props.findItem("/dev8/aucarts/0/sample").captures(),
            (PathCaptures{"/dev8/aucarts/0/sample", "0"}));
}

TEST_F(EmbeddedRules, ExistingNodeIsSilent) {
  // Asking whether a node exists must not count as a lookup of an unknown path, otherwise a mere
  // probe would fill the reports.
  EXPECT_FALSE(props.existingNode("/dev8/foo"));
  EXPECT_TRUE(props.existingNode("/dev8/demods/0/rate"));
  EXPECT_TRUE(context->reported().empty());
  props.findItem("/dev8/foo");  // cached silently by the probe
  EXPECT_TRUE(context->reported().empty());

  const NodeProps noDesc(std::make_shared<TextContext>(document(R"xml(
    <defaultNodeRule match=".*"><desc>[empty]</desc></defaultNodeRule>
    <leafRule match="/nodesc"><unit unit="true">V</unit></leafRule>
    <leafRule match="/marked"><desc>[empty]</desc></leafRule>)xml")));
  // What decides is the description text, not its presence. A rule without any description still
  // makes the node exist, while one whose description is "[empty]" looks just like the default
  // rule and counts as missing.
  EXPECT_TRUE(noDesc.existingNode("/nodesc"));
  EXPECT_FALSE(noDesc.existingNode("/marked"));
}

TEST_F(EmbeddedRules, DeviceSpecificProperties) {
  struct Case {
    const char* path;
    const char* name;
    const char* device;
    const char* value;
  };
  // A property can be stored for a device prefix: the entry that answers for "TRQ" also answers
  // for "TRQQA4". Where no entry fits the device, the generic one is used, as for the unit "V".
  // Where that is absent too, the result is an empty string and not "[empty]", because the path
  // itself is known.
  const Case cases[] = {
      {"/dev12000/qachannels/0/generator/waveforms/0/wave", "preprocessor", "TRQQA4",
       "TrqWaveformPreprocessor"},
      {"/dev12000/qachannels/0/generator/waveforms/0/wave", "preprocessor", "TRQ", "TrqWaveformPreprocessor"},
      {"/dev12000/qachannels/0/generator/waveforms/0/wave", "preprocessor", "", ""},
      {"/dev12000/qachannels/0/generator/waveforms/0/wave", "preprocessor", "VRXLI", ""},
      {"/dev8/auxouts/0/offset", "desc", "VRXLI",
       "Add the specified offset voltage to the signal after scaling. Auxiliary Output Value = "
       "(Signal+Preoffset)*Scale + Offset"},
      {"/dev8/auxouts/0/offset", "desc", "KT2",
       "Add the specified offset voltage to the signal after scaling. Auxiliary Output Value = Signal*Scale "
       "+ Offset"},
      {"/dev8/auxouts/0/offset", "desc", "TRQQA4", ""},  // no generic text
      {"/dev8/auxouts/0/offset", "unit", "TRQQA4", "V"},
      {"/dev8/demods/0/freq", "unit", "", "Hz"},
      {"dev8/demods/0/freq", "unit", "", "Hz"},  // a leading "/" is added for the probe
      {"/dev8/auxouts/0/scale", "unitattr", "", "input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(props.getProperty(c.path, c.name, c.device), c.value)
        << c.path << " " << c.name << " " << c.device;
  }
  // Also covers the path given without its leading "/": finding the right spelling must not leave
  // a report for the wrong one.
  EXPECT_TRUE(context->reported().empty());
}

TEST_F(EmbeddedRules, OptionsPerDevice) {
  const auto vrx = props.getOptionsPTree("/dev8/auxouts/0/outputselect", "VRXLI");
  const auto np = props.getOptionsPTree("/dev8/auxouts/0/outputselect", "NPLI");
  const auto kt2 = props.getOptionsPTree("/dev8/auxouts/0/outputselect", "KT2LI");
  EXPECT_EQ(vrx.get<std::string>("4"), R"("awg": AWG)");
  // The same node offers other choices on another device, so value 4 must be absent here and not
  // merely have a different text.
  EXPECT_EQ(np.count("4"), 0u);
  EXPECT_EQ(np.get<std::string>("5"), R"("pid": PID Out)");
  EXPECT_EQ(kt2.count("5"), 0u);
  EXPECT_EQ(kt2.size(), 5u);
  // Ascending values, negative ones first.
  std::vector<std::string> keys;
  for (const auto& child : vrx) keys.push_back(child.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"-1", "0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(props.getOptionsPTree("/ox/mds/groups/0/status", "").get<std::string>("-1"),
            "Error. An error occurred in the synchronization process.");
}

TEST_F(EmbeddedRules, ResolveKeywordValue) {
  struct Case {
    const char* path;
    const char* device;
    const char* keyword;
    // The optional keeps "no such keyword" apart from a keyword whose value is 0, such as
    // mult_by_1.
    std::optional<int32_t> value;
  };
  // An option may have several keywords, and both auxiliary_input0 and auxin0 give 1. A keyword
  // bound to one device family is unknown to the others, so "awg" is 4 for VRXLI and nothing for
  // NPLI.
  const Case cases[] = {
      {"/dev8/aucarts/0/ops/0/coeff", "", "auxiliary_input0", 1},
      {"/dev8/aucarts/0/ops/0/coeff", "", "auxin0", 1},
      {"/dev8/aucarts/0/ops/0/coeff", "", "mult_by_1", 0},
      {"/dev8/aucarts/0/ops/0/coeff", "", "nonsense", std::nullopt},
      {"/dev8/aucarts/0/ops/0/coeff", "", "AUXIN0", std::nullopt},  // exact comparison
      {"/dev8/auxouts/0/outputselect", "VRXLI", "awg", 4},
      {"/dev8/auxouts/0/outputselect", "NPLI", "awg", std::nullopt},
      {"/dev8/auxouts/0/outputselect", "", "manual", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(props.resolveKeywordValue(c.path, c.device, c.keyword, ""), c.value)
        << c.path << " " << c.keyword;
  }
}

TEST(NodePropsKeywords, KeywordBoundElsewhereForTheDeviceIsDropped) {
  // Keyword "x" is bound twice: generically to value 1 and for VRX devices to value 2. The generic
  // binding must give way on a VRX device, or one keyword would stand for two values.
  const NodeProps props(std::make_shared<TextContext>(document(R"xml(
    <leafRule match="/k">
      <option value="1"><desc keyword="x|y">One</desc></option>
      <option value="2"><desc device="VRX" keyword="x">Two</desc></option>
    </leafRule>)xml")));
  std::vector<std::string> seen;
  props.forEachOption(
      "/k", "VRXLI",
      [&](const std::string& value, const std::vector<std::string>& keywords,
          const std::string& description) {
        // Folds value, keywords and description into one string, so that a single comparison
        // covers the content and the order of the visits.
        seen.push_back(value + "=" + encodeKeywordText(keywords, description));
        return true;
      },
      "");
  EXPECT_EQ(seen, (std::vector<std::string>{R"(1="y": One)", R"(2="x": Two)"}));
  // On VRXLI the device's own "x" wins and gives 2. NPLI has no binding of its own and falls back
  // to the generic one, 1.
  EXPECT_EQ(props.resolveKeywordValue("/k", "VRXLI", "x", ""), 2);
  EXPECT_EQ(props.resolveKeywordValue("/k", "NPLI", "x", ""), 1);

  // The visitor stops the walk; an empty visitor is a caller error.
  int calls = 0;
  // The first call makes calls 1, and 1 < 1 is false, so the walk must end there although a second
  // option follows.
  props.forEachOption(
      "/k", "", [&](auto&&...) { return ++calls < 1; }, "");
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(props.forEachOption("/k", "", OptionVisitor(), ""), std::bad_function_call);
}

TEST(NodePropsKeywords, TotalPathWithQualifier) {
  // Both branches define "start" but only "common" defines "save", which lets the test tell the
  // qualifier's rules from the shared ones.
  const std::string rules = R"xml(
    <defaultNodeRule match=".*"><desc>[empty]</desc></defaultNodeRule>
    <branchRule match="sweep"><desc>Sweeper</desc>
      <leafRule match="sweep/start"><desc>Start</desc></leafRule>
    </branchRule>
    <branchRule match="common"><desc>Shared</desc>
      <leafRule match="common/start"><desc>Common start</desc></leafRule>
      <leafRule match="common/save"><desc>Save</desc></leafRule>
    </branchRule>)xml";
  const auto context = std::make_shared<TextContext>(document(rules));
  const NodeProps props(context);
  // The qualifier is tried first, then "common", and if neither knows the name the path comes back
  // as it was given. "daq" has no rules here, so "start" becomes "common/start". A leading "/"
  // does not get in the way: "/save" gives "common/save".
  EXPECT_EQ(props.totalPath("start", "sweep"), "sweep/start");
  EXPECT_EQ(props.totalPath("start", "daq"), "common/start");
  EXPECT_EQ(props.totalPath("/save", "sweep"), "common/save");
  EXPECT_EQ(props.totalPath("missing", "sweep"), "missing");
  // The failed attempts made on the way to an answer stay silent, even for "missing".
  EXPECT_TRUE(context->reported().empty());
  // A path without "/" that no rule knows is looked up as given, and reported.
  EXPECT_EQ(props.getProperty("missing", "desc", ""), "[empty]");
  EXPECT_EQ(context->reported(), (std::map<std::string, int>{{"missing", 1}}));
}

TEST(NodePropsExpressions, CustomTextsAreEvaluatedWithCaptures) {
  // Selects the elements whose texts are evaluated as expressions. Texts of other elements keep a
  // "${...}" literally, which the unit below relies on.
  const auto custom = [](const boost::property_tree::ptree::value_type& element) {
    return element.first == "label" || element.first == "desc2";
  };
  const NodeProps props(std::make_shared<TextContext>(document(R"xml(
    <branchRule match="/dev[0-9]+"><desc>Device</desc>
      <branchRule match="/dev[0-9]+/demods">
        <leafRule match="/dev([0-9]+)/demods/([0-9a-z]+)">
          <label>Channel ${p2+1}</label>
          <desc2>Channel ${p2+}</desc2>
          <desc>Plain</desc>
          <unit unit="true">${p1}</unit>
        </leafRule>
      </branchRule>
    </branchRule>)xml"),
                                                      custom));
  const NodePropsItem& item = props.findItem("/dev8/demods/3");
  // For "/dev8/demods/3" the captures are p1 = 8 and p2 = 3, so the label is 3+1 = 4.
  EXPECT_EQ(item.property("label"), "Channel 4");
  // An expression that cannot be evaluated is replaced by "[ERROR]" in place, and the text around
  // it survives.
  EXPECT_EQ(item.property("desc2"), "Channel [ERROR]");
  EXPECT_EQ(item.property("unit"), "${p1}");  // only custom texts are evaluated
  // A capture written in hexadecimal is read as a number: 0x10 is 16, and 16+1 gives 17.
  EXPECT_EQ(props.findItem("/dev8/demods/0x10").property("label"), "Channel 17");
  // A capture that is no number becomes a text, and the variable follows.
  EXPECT_EQ(props.findItem("/dev8/demods/abc").property("label"), "Channel [ERROR]");
  // A failure for one path stays with that path, and the next one evaluates normally.
  EXPECT_EQ(props.findItem("/dev8/demods/7").property("label"), "Channel 8");
}

TEST(NodePropsExpressions, SubstitutionEdgeCases) {
  struct Case {
    const char* text;
    PathCaptures captures;
    const char* result;
  };
  // The captures are passed in directly, with element 0 as the whole path, so p1 is the second
  // element. With "4" the first case gives 4*2 and 4*3, which is "8-12". The operator "//" joins
  // texts, and "${}" holds no expression and is left as it stands.
  const Case cases[] = {
      {"none", {"/a/1"}, "none"},
      {"${p1*2}-${p1*3}", {"/a/4", "4"}, "8-12"},
      {"${p1}", {"/a/x", "word"}, "word"},
      {"${p1//\"!\"}", {"/a/x", "word"}, "word!"},
      {"${p1}", {"/a/", ""}, "0"},            // the empty capture reads as 0
      {"${p1}", {"/a", "${2+3}"}, "5"},       // results are evaluated in turn
      {"${p1}", {"/a", "${p1}"}, "[ERROR]"},  // a result holding itself is not evaluated forever
      {"${}", {}, "${}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substituteExpressions({{"t", c.text}}, c.captures).at("t"), c.result) << c.text;
  }
}

TEST(NodePropsOverride, FileInWorkingDirectoryReplacesEmbeddedDocument) {
  // The working directory belongs to the whole process, so it is changed in a child and the other
  // tests keep theirs. The child reports through its exit code: 2 to 6 each name the step that
  // failed, and 0 means that all passed.
  const auto result = orvex::testing::runInChild([] {
    orvex::testing::TempDir dir;
    if (chdir(dir.str().c_str()) != 0) return 2;
    {
      // The stream is a temporary that is destroyed at the end of this statement, so the file is
      // written and closed before the context below reads it.
      std::ofstream(dir.str() + "/node_props.xml")
          << document(R"xml(<leafRule match="/dev([0-9]+)"><desc>Override</desc></leafRule>)xml");
    }
    // Every step builds a new context, which has to see the file as it is at that moment.
    const NodeProps fromFile(makeDeviceNodePropsContext());
    if (fromFile.getText("/dev8", "desc") != "Override") return 3;
    // The file's document has no default rule, so an unmatched path gives an empty text instead of
    // "[empty]".
    if (fromFile.getText("/dev8/demods/0/rate", "desc") != "") return 4;  // embedded rules not consulted

    { std::ofstream(dir.str() + "/node_props.xml", std::ios::trunc) << "<nodeProps><leafRule"; }
    // A file that can be read but is not valid XML still takes the place of the embedded rules.
    // The result is an instance without rules, not a fallback.
    const NodeProps broken(makeDeviceNodePropsContext());
    if (!broken.rules().empty() || !broken.findItem("/dev8/demods/0/rate").props().empty()) return 5;

    // The file has to go first, because a directory of the same name cannot be created beside it.
    std::remove((dir.str() + "/node_props.xml").c_str());
    boost::filesystem::create_directory(dir.path() / "node_props.xml");  // exists, cannot be read as a file
    const NodeProps embedded(makeDeviceNodePropsContext());
    // Only the embedded rules know this unit, so "Hz" shows that they were used again.
    if (embedded.getProperty("/dev8/demods/0/freq", "unit", "") != "Hz") return 6;
    return 0;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(NodePropsCopy, SharesCachedItemsAndPreprocessors) {
  NodeProps original(std::make_shared<TextContext>());
  const NodePropsItem& item = original.findItem("/dev8/demods/0/rate");
  const NodeProps copy(original);
  // Comparing addresses proves that the copy hands out the very item cached by the original. An
  // equal item built anew would fail here.
  EXPECT_EQ(&copy.findItem("/dev8/demods/0/rate"), &item);
  EXPECT_EQ(&copy.context(), &original.context());
}

}  // namespace
}  // namespace orvex
