/*
 * Checks how rule XML becomes rules, properties and option tables, and how keyword lists are
 * written into description texts and read back. Most tests pass a fragment to a helper, which
 * wraps it in a document and builds a NodeProps from it, and then inspect the parsed rules or the
 * item found for a path. Parsing reports no error to the caller, so a failure shows only in which
 * rules are left.
 */
#include "nodes/common/keyword_text.hpp"
#include "nodes/common/node_props.hpp"
#include "text_context.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using testing::TextContext;
using testing::document;

// Builds an instance straight from a rule fragment. The context is not handed out, so a test that
// needs the reported paths has to create its own.
NodeProps propsOf(const std::string& rules) {
  return NodeProps(std::make_shared<TextContext>(document(rules)));
}

TEST(NodeRuleParsing, LevelsAndPatterns) {
  // The leading "/" produces no level, but a trailing one adds an empty level at the end, as
  // "/a/b/" shows. Groups stay inside their level's text.
  EXPECT_EQ(NodeRule::splitLevels("/dev[0-9]+/aucarts/([0-9]+)/sample"),
            (std::vector<std::string>{"dev[0-9]+", "aucarts", "([0-9]+)", "sample"}));
  EXPECT_EQ(NodeRule::splitLevels("/a/b/"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(NodeRule::splitLevels("sweep/start"), (std::vector<std::string>{"sweep", "start"}));

  const NodeProps props = propsOf(R"xml(
    <defaultNodeRule match=".*"><desc>[empty]</desc></defaultNodeRule>
    <branchRule match="/a">
      <desc>A</desc>
      <branchRule match="/a/b[0-9]">
        <desc>B</desc>
        <leafRule match="/a/b[0-9]/trailing/"><desc>trailing</desc></leafRule>
        <leafRule match="/a/b[0-9]/x"><desc>deep-x</desc></leafRule>
      </branchRule>
      <leafRule match="/a"><desc>too few levels</desc></leafRule>
      <leafRule><desc>no match attribute</desc></leafRule>
    </branchRule>
    <leafRule><desc>top level without match</desc></leafRule>)xml");
  // The two are the "/a" branch and the last leaf. The default rule is kept apart from this list,
  // and a leaf without a match attribute still takes up a place in it.
  ASSERT_EQ(props.rules().size(), 2u);
  EXPECT_EQ(props.rules()[0].level(), 0u);
  ASSERT_EQ(props.rules()[0].children().size(), 3u);
  // Levels count from 0 by nesting: "/a" is 0, its branch is 1, and this leaf is 2, although its
  // pattern splits into four parts because of the trailing "/".
  EXPECT_EQ(props.rules()[0].children()[0].children()[0].level(), 2u);

  struct Case {
    const char* path;
    const char* desc;
  };
  const Case cases[] = {
      {"/a", "A"},
      {"/a/b1", "B"},
      {"/a/b1/trailing", "trailing"},  // the trailing "/" only shapes the full pattern
      {"/a/b1/x", "deep-x"},
      {"/a/b12", "[empty]"},     // level patterns match whole tokens
      {"/A/b1", "[empty]"},      // case-sensitive
      {"/a/b1/y", "[empty]"},    // no fallback to the enclosing branch
      {"/a/b1/x/z", "[empty]"},  // deeper than any rule
      {"/a/", "[empty]"},        // an empty level matches no rule here
      {"$-NO-MATCH-", "[empty]"},
      {"/$-NO-MATCH-", "[empty]"},
  };
  for (const auto& c : cases) EXPECT_EQ(props.getText(c.path, "desc"), c.desc) << c.path;
}

TEST(NodeRuleParsing, PropertiesPerDeviceAndLaterWins) {
  // A device attribute is split at "|", and the text is stored once for each word under the
  // property name followed by that word, so "NP|VRX" yields descNP and descVRX. The "lang"
  // attribute and the unknown element leave no trace.
  const NodeProps props = propsOf(R"xml(
    <leafRule match="/x">
      <desc device="NP|VRX" lang="en">for NP and VRX</desc>
      <unit device="NP|VRX" unit="true">V</unit>
      <unit device="TRQLI" unit="input">A</unit>
      <preprocessor device="TRQ">Conv</preprocessor>
      <ignored>text</ignored>
    </leafRule>
    <leafRule match="/y">
      <desc>first</desc>
      <desc>  second
            on two lines  </desc>
      <desc device="|KT2">leading separator</desc>
      <desc device="NP||VRX">run of separators</desc>
      <desc device="">empty attribute</desc>
      <unit unit="false"/>
    </leafRule>)xml");

  // The unit attribute goes to the single key "unitattr" whatever the device. The TRQLI element
  // comes later, so its "input" replaces "true" for all devices.
  const PropertyMap expectedX = {{"descNP", "for NP and VRX"},
                                 {"descVRX", "for NP and VRX"},
                                 {"unitNP", "V"},
                                 {"unitVRX", "V"},
                                 {"unitTRQLI", "A"},
                                 {"unitattr", "input"},
                                 {"preprocessorTRQ", "Conv"}};
  EXPECT_EQ(props.findItem("/x").props(), expectedX);

  // A leading "|" gives an empty word, which stores the plain key; an empty
  // attribute gives no words at all.
  const PropertyMap expectedY = {{"desc", "empty attribute"},
                                 {"descKT2", "leading separator"},
                                 {"descNP", "run of separators"},
                                 {"descVRX", "run of separators"},
                                 {"unit", ""},
                                 {"unitattr", "false"}};
  EXPECT_EQ(props.findItem("/y").props(), expectedY);

  // In "/y" above a later element overwrites this text, so it needs a document of its own. Outer
  // blanks are dropped, and the line break with its indentation shrinks to one space.
  const NodeProps collapsed = propsOf(R"xml(<leafRule match="/y"><desc>  second
            on two lines  </desc></leafRule>)xml");
  EXPECT_EQ(collapsed.getText("/y", "desc"), "second on two lines");
}

TEST(NodeRuleParsing, OptionsWithKeywords) {
  const NodeProps props = propsOf(R"xml(
    <leafRule match="/o">
      <option value="4"><desc device="VRX" keyword="awg">AWG</desc><desc keyword="other">Other</desc></option>
      <option value=" 2x"><desc keyword="auxin0|auxiliary_input0">Aux</desc><unit unit="true">ignored</unit></option>
      <option value="-1"><desc>Manual</desc></option>
    </leafRule>)xml");
  const NodePropsItem& item = props.findItem("/o");
  // The table is keyed by the numeric value, then by device word, with "all" for a description
  // without a device. The value " 2x" is read as 2: the leading blank is skipped and reading stops
  // at the "x". Keywords become part of the description text, and the unit inside the option is
  // ignored.
  const OptionTable expected = {
      {-1, {{"all", "Manual"}}},
      {2, {{"all", R"("auxin0", "auxiliary_input0": Aux)"}}},
      {4, {{"VRX", R"("awg": AWG)"}, {"all", R"("other": Other)"}}},
  };
  EXPECT_EQ(item.options(), expected);
  // Each keyword also becomes a property, with its device word appended where there is one. It
  // holds the value as written, hence " 2x" and not "2". The option without a keyword adds
  // nothing.
  const PropertyMap expectedProps = {
      {"awgVRX", "4"}, {"other", "4"}, {"auxin0", " 2x"}, {"auxiliary_input0", " 2x"}};
  EXPECT_EQ(item.props(), expectedProps);
}

TEST(NodeRuleParsing, FailureKeepsRulesReadBefore) {
  const NodeProps props = propsOf(R"xml(
    <defaultNodeRule match=".*"><desc>[empty]</desc><unit unit="false"/></defaultNodeRule>
    <leafRule match="/one"><desc>1</desc></leafRule>
    <leafRule match="/two"><desc>2</desc></leafRule>
    <leafRule match="/three"><option value="x"><desc>bad</desc></option></leafRule>
    <leafRule match="/four"><desc>4</desc></leafRule>)xml");
  // The value "x" is no number, so reading stops at "/three". The two rules before it remain,
  // while "/three" and the valid "/four" after it are both absent.
  ASSERT_EQ(props.rules().size(), 2u);
  EXPECT_EQ(props.getText("/two", "desc"), "2");
  EXPECT_EQ(props.getText("/three", "desc"), "[empty]");
  // The default rule was read before the failure, so it still answers for the lost paths, here
  // with its own unit attribute.
  EXPECT_EQ(props.getText("/four", "unitattr"), "false");

  // Three more ways to fail: a value too large for 32 bits, an option without a value, and a
  // pattern that is not a valid regular expression. Each is the first rule of its document, so
  // nothing is left.
  const std::string failing[] = {
      R"xml(<leafRule match="/a"><option value="99999999999"><desc>x</desc></option></leafRule>)xml",
      R"xml(<leafRule match="/a"><option><desc>x</desc></option></leafRule>)xml",
      R"xml(<leafRule match="/a(("><desc>x</desc></leafRule>)xml",
  };
  for (const auto& rules : failing) EXPECT_TRUE(propsOf(rules).rules().empty()) << rules;

  // Not XML, or no root: every lookup gets the rule that matches nothing.
  for (const std::string text : {"<nodeProps><leafRule", "<other/>", ""}) {
    const NodeProps broken(std::make_shared<TextContext>(text));
    EXPECT_TRUE(broken.rules().empty());
    EXPECT_TRUE(broken.findItem("/a").props().empty());
    // Only the fallback rule covers it, although that rule has no "[empty]" text.
    EXPECT_FALSE(broken.existingNode("/a"));
  }
}

TEST(KeywordText, EncodeAndDecode) {
  EXPECT_EQ(encodeKeywordText({}, "Plain"), "Plain");
  EXPECT_EQ(encodeKeywordText({"auxin0", "auxiliary_input0"}, "T"), R"("auxin0", "auxiliary_input0": T)");

  struct Case {
    const char* text;
    std::vector<std::string> keywords;
    const char* description;
  };
  // Decoding accepts only a complete list of quoted, non-empty keywords at the start, ended by a
  // colon and a blank. Anything else stays whole as the description. The first such ending counts,
  // so in the fourth case "b" belongs to the description and not to the keywords.
  const Case cases[] = {
      {"Plain text", {}, "Plain text"},
      {R"("a", "b": Text)", {"a", "b"}, "Text"},
      {R"("a": )", {"a"}, ""},
      {R"("a": "b": c)", {"a"}, R"("b": c)"},
      {R"("a","b": Text)", {}, R"("a","b": Text)"},  // the separator is ", "
      {R"("": x)", {}, R"("": x)"},
  };
  for (const auto& c : cases) {
    const KeywordText decoded = decodeKeywordText(c.text);
    EXPECT_EQ(decoded.keywords, c.keywords) << c.text;
    EXPECT_EQ(decoded.description, c.description) << c.text;
  }
}

}  // namespace
}  // namespace orvex
