/*
 * Checks how the flow graph records elements and links, attaches delays to the links and writes
 * the result as JSON. A link starts at a source element, waits on a stack of open links and is
 * finished when closeLink gives it a target; step() runs this cycle for one statement. Removing an
 * element takes finished links back to the stack, so the order of closing decides what the next
 * element inherits. Delays are given for a pair of element ids and land on the finished links
 * between them.
 */
#include "oxAWG/oxAWGCompilerLib/FlowGraph.hpp"

#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace orvex::awg {
namespace {

// The period is in picoseconds and is the factor between the cycles of a delay and the time that
// formatDelay prints.
DeviceConstants withPeriod(int32_t ps) {
  DeviceConstants constants;
  constants.sequencerClockPeriod = ps;
  return constants;
}

class FlowGraphTest : public ::testing::Test {
 protected:
  // The id belongs to the constructed element, so a test builds each one once and reuses it; a
  // second call with the same code gives a different element.
  Element inst(const std::string& code, const std::string& scope = "global", int32_t line = 1) {
    return Element(Element::inst, code, scope, line);
  }
  // Adds the element, closing the newest open link at it and opening one
  // from it, as the evaluators draw a statement.
  Element step(const Element& element) {
    // Closing comes before opening: the new link would otherwise be the newest one and would end
    // at its own source. For the first element no link is open and the close does nothing.
    graph.closeLink(element);
    graph.addNode(element);
    graph.openLink(element, "");
    return element;
  }

  // Declared before the graph, because members are initialized in the order of declaration and the
  // graph is built from these constants.
  DeviceConstants constants = withPeriod(3333);
  FlowGraph graph{constants};
};

TEST_F(FlowGraphTest, SuspensionStopsRecordingUntilEveryResume) {
  const Element a = inst("a");
  graph.addNode(a);
  // The same id again: the graph keeps one element.
  graph.addNode(a);
  EXPECT_EQ(graph.elements().size(), 1u);

  graph.resume();  // at depth 0: stays 0
  graph.suspend();
  graph.suspend();
  EXPECT_EQ(graph.openLink(a, "x"), 0);
  graph.addNode(inst("b"));
  // One of two suspensions is lifted, so the graph is still suspended and "c" is not recorded.
  graph.resume();
  graph.addNode(inst("c"));
  EXPECT_EQ(graph.elements().size(), 1u);
  EXPECT_TRUE(graph.openLinks().empty());
  graph.resume();
  EXPECT_NE(graph.openLink(a, "x"), 0);
  // A label given with the answer of a suspended openLink reaches no link,
  // not even the first one made on the thread.
  graph.suspend();
  graph.setLinkLabel(graph.openLink(a, ""), "case 1");
  graph.resume();
  EXPECT_EQ(graph.openLinks().back().label, "x");
  graph.addNode(inst("d"));
  EXPECT_EQ(graph.elements().size(), 2u);
}

TEST_F(FlowGraphTest, CloseLinkConsumesNewestFirstAndNothingWhenNoneOpen) {
  const Element c = inst("c");
  graph.closeLink(c);
  EXPECT_TRUE(graph.links().empty());
  const Element t = inst("t");
  const Element f = inst("f");
  const Element join(Element::join, "", "global", 0);
  graph.openLink(t, "true");
  graph.openLink(f, "false", true);
  // The newest open link goes first: the one from f is finished before the one from t and stands
  // at index 0 of links().
  graph.closeLink(join);
  graph.closeLink(join, false);
  ASSERT_EQ(graph.links().size(), 2u);
  EXPECT_EQ(graph.links()[0].source, f.id);
  EXPECT_TRUE(graph.links()[0].never);  // a flag once set stays set
  EXPECT_EQ(graph.links()[1].source, t.id);
  EXPECT_EQ(graph.links()[1].target, join.id);
}

TEST_F(FlowGraphTest, RemovingANodeReopensItsIncomingLinksEarliestOnTop) {
  const Element a = inst("a");
  const Element b = inst("b");
  graph.addNode(a);
  graph.addNode(b);
  const Element x = inst("x");
  const int32_t first = graph.openLink(a, "first");
  const int32_t second = graph.openLink(b, "second");
  // The stack holds first below second, so second is finished before first and links() reads
  // second, first.
  graph.closeLink(x);  // second
  graph.closeLink(x);  // first
  graph.addNode(x);
  graph.openLink(x, "out");
  // The link "out" that starts at x disappears, while the two that end at x go back to the stack
  // in reverse order of closing. That leaves second on top, as it was before the closes.
  graph.removeNode(x.id);
  EXPECT_EQ(graph.elements().size(), 2u);
  EXPECT_TRUE(graph.links().empty());
  ASSERT_EQ(graph.openLinks().size(), 2u);
  EXPECT_EQ(graph.openLinks()[1].id, second);
  EXPECT_EQ(graph.openLinks()[0].id, first);
  // A target of 0 marks a link that is open again.
  EXPECT_EQ(graph.openLinks()[1].target, 0);
  // The next element inherits them: the earlier-closed one (second) first.
  const Element y = inst("y");
  graph.closeLink(y);
  EXPECT_EQ(graph.links().back().id, second);
}

TEST_F(FlowGraphTest, RemovingAnIdNewerThanTheNewestElementChangesNothing) {
  const Element join(Element::join, "", "global", 0);  // constructed first: smaller id
  const Element body = inst("body");
  graph.addNode(body);
  graph.addNode(join);
  // The ids decide here: body is in the graph, but its id is above that of join, the element added
  // last, so the call leaves both in place.
  graph.removeNode(body.id);  // newest element (join) has a smaller id
  EXPECT_EQ(graph.elements().size(), 2u);
  graph.removeNode(join.id);
  EXPECT_EQ(graph.elements().size(), 1u);
}

TEST_F(FlowGraphTest, RemovingNodesByScopeBridgesTheirLinks) {
  const Element a = step(inst("a"));
  const Element x = step(inst("x", "global:if-args"));
  const Element b = step(inst("b"));
  // Only x has a scope with this text. The links a -> x and x -> b become the single link a -> b.
  graph.removeNodesContaining("-args");
  ASSERT_EQ(graph.elements().size(), 2u);
  ASSERT_EQ(graph.links().size(), 1u);
  EXPECT_EQ(graph.links()[0].source, a.id);
  EXPECT_EQ(graph.links()[0].target, b.id);
  (void)x;
  // The empty text is part of every scope, so this removes all elements.
  graph.removeNodesContaining("");
  EXPECT_TRUE(graph.elements().empty());
  // The element can be added again once it is gone.
  graph.addNode(a);
  EXPECT_EQ(graph.elements().size(), 1u);
}

// Links bridged past a removed element end at its successor, and removing
// that one later must reopen them too; a removal stops searching once it has
// every link into the element, so each must still be found.
TEST_F(FlowGraphTest, BridgedAndManyIncomingLinksAreReopenedOnRemoval) {
  const Element a = step(inst("a"));
  step(inst("x", "global:if-args"));
  const Element b = step(inst("b"));
  graph.removeNodesContaining("-args");
  ASSERT_EQ(graph.links().size(), 1u);
  // The bridged link a -> b ends at b and must return to the stack, while the open link that
  // step() started at b goes away with it.
  graph.removeNode(b.id);
  EXPECT_TRUE(graph.links().empty());
  ASSERT_EQ(graph.openLinks().size(), 1u);
  EXPECT_EQ(graph.openLinks()[0].source, a.id);

  // Two links into one element with a link into another between them.
  const Element c = step(inst("c"));
  const Element d = inst("d");
  const Element f = inst("f");
  // With a -> c from the step above, links() becomes a -> c, "1" to d, "2" to f, "3" to d.
  // Removing d leaves a -> c and "2", and puts "3" and then "1" above the unlabelled open link of
  // c.
  graph.openLink(c, "1");
  graph.closeLink(d);
  graph.openLink(a, "2");
  graph.closeLink(f);
  graph.openLink(c, "3");
  graph.closeLink(d);
  graph.addNode(d);
  graph.addNode(f);
  graph.removeNode(d.id);
  ASSERT_EQ(graph.links().size(), 2u);
  EXPECT_EQ(graph.links()[1].label, "2");
  ASSERT_EQ(graph.openLinks().size(), 3u);
  EXPECT_EQ(graph.openLinks()[1].label, "3");
  EXPECT_EQ(graph.openLinks()[2].label, "1");
}

TEST_F(FlowGraphTest, LinkLabelsReachOpenAndFinishedLinks) {
  const Element c(Element::cond, "switch (i)", "global", 2);
  graph.addNode(c);
  const int32_t id = graph.openLink(c, "");
  graph.setLinkLabel(id, "case 1");
  EXPECT_EQ(graph.openLinks().back().label, "case 1");
  graph.closeLink(inst("x"));
  // By now the link is finished and recording is suspended; its id still reaches it, and the label
  // is replaced all the same.
  graph.suspend();
  graph.setLinkLabel(id, "default");
  EXPECT_EQ(graph.links().back().label, "default");
}

TEST_F(FlowGraphTest, DelayMergeWidensAndAnswersFalseFromTheFifthObservation) {
  const Element a = step(inst("a"));
  const Element b = step(inst("b"));
  const TimingDelay ten{10, 10, eDELAY_EXACT};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(graph.addDelay(a.id, b.id, ten)) << i;
  // The fifth call answers false but is still counted, as the updateCount of 5 shows.
  EXPECT_FALSE(graph.addDelay(a.id, b.id, ten));
  const Link& link = graph.links()[0];
  EXPECT_EQ(link.updateCount, 5);

  const Element c = step(inst("c"));
  // Exact 10 and exact 4 widen to the range 4..10. The at-least 2 that follows turns the link into
  // an at-least with the lower bound 2.
  EXPECT_TRUE(graph.addDelay(b.id, c.id, {10, 10, eDELAY_EXACT}));
  EXPECT_TRUE(graph.addDelay(b.id, c.id, {4, 4, eDELAY_EXACT}));
  EXPECT_EQ(graph.links()[1].delayKind, eDELAY_RANGE);
  EXPECT_EQ(graph.links()[1].delayMin, 4);
  EXPECT_EQ(graph.links()[1].delayMax, 10);
  EXPECT_TRUE(graph.addDelay(b.id, c.id, {2, 2, eDELAY_AT_LEAST}));
  EXPECT_EQ(graph.links()[1].delayKind, eDELAY_AT_LEAST);
  EXPECT_EQ(graph.links()[1].delayMin, 2);
}

TEST_F(FlowGraphTest, DelayWalksForwardThenBackward) {
  const Element a = step(inst("a"));
  const Element b = step(inst("b"));
  const Element c = step(inst("c"));
  // a -> b -> c: a to c walks forward, resetting a -> b, merging into b -> c.
  EXPECT_TRUE(graph.addDelay(a.id, c.id, {7, 7, eDELAY_EXACT}));
  // The full 7 cycles sit on the last link of the way. The link before it holds 0 and counts no
  // observation, so the delays along the way add up to 7.
  EXPECT_EQ(graph.links()[0].delayMin, 0);
  EXPECT_EQ(graph.links()[0].updateCount, 0);
  EXPECT_EQ(graph.links()[1].delayMin, 7);
  // Nothing leaves c and no link enters d.
  EXPECT_FALSE(graph.addDelay(c.id, inst("d").id, {1, 1, eDELAY_EXACT}));
}

TEST_F(FlowGraphTest, FailedForwardWalkMarksItsLinksUntimedAndTheBackwardWalkFindsTheWay) {
  const Element a = inst("a"), b = inst("b"), c = inst("c"), d = inst("d"), z = inst("z");
  // Gives finished links without adding any element to the graph; the delay walks need only the
  // links. Their indexes are a -> b 0, b -> c 1, a -> d 2, d -> z 3.
  const auto link = [this](const Element& from, const Element& to) {
    graph.openLink(from, "");
    graph.closeLink(to);
  };
  link(a, b);
  link(b, c);  // dead end, taken first by the forward walk
  link(a, d);
  link(d, z);
  EXPECT_TRUE(graph.addDelay(a.id, z.id, {5, 5, eDELAY_EXACT}));
  const auto& links = graph.links();
  // The two links of the dead end keep -1..0, the mark of a link without a time.
  for (int i : {0, 1}) {
    EXPECT_EQ(links[i].delayKind, eDELAY_RANGE) << i;
    EXPECT_EQ(links[i].delayMin, -1) << i;
    EXPECT_EQ(links[i].delayMax, 0) << i;
  }
  // On the way that does reach z, a -> d is reset to an exact 0 and d -> z takes the 5 cycles.
  EXPECT_EQ(links[2].delayMin, 0);
  EXPECT_EQ(links[2].delayKind, eDELAY_EXACT);
  EXPECT_EQ(links[3].delayMin, 5);
  EXPECT_EQ(links[3].updateCount, 1);
  // No link here was opened with the never flag; the text says true because of the links left
  // without a time.
  EXPECT_NE(graph.writeJson().find("\"never\":\"true\""), std::string::npos);
}

TEST(FlowGraphDelayText, TableOfPeriodsAndCycles) {
  struct Case {
    int32_t period;
    int64_t cycles;
    const char* text;
  };
  // The unit is chosen before rounding to three digits: 300 * 3333 = 999900 ps is still below 1 us
  // and rounds to "1e+03 ns", while 301 periods give 1003233 ps and read "1 us". Negative times
  // stay in ps.
  const Case cases[] = {
      {3333, 0, "0 ps"},          {3333, 1, "3.33 ns"},
      {3333, 301, "1 us"},        {3333, -1, "-3333 ps"},
      {3333, 300, "1e+03 ns"},    {4444, 1, "4.44 ns"},
      {4444, 225, "1e+03 ns"},    {4444, 226, "1 us"},
      {4444, 1000000, "4.44 ms"}, {3333, 1000000000, "3.33 s"},
  };
  // The last row comes to 3333 * 1000000000 = 3.333e12 ps, far more than 32 bits can hold.
  for (const Case& c : cases) {
    const DeviceConstants constants = withPeriod(c.period);
    EXPECT_EQ(FlowGraph(constants).formatDelay(c.cycles), c.text) << c.period << " " << c.cycles;
  }
}

class FlowGraphJsonTest : public FlowGraphTest {
 protected:
  // A start element, a statement whose code needs escaping, an end; one
  // link timed as a range, one never timed.
  void draw() {
    const Element start(Element::start, "", "global", 0);
    step(start);
    const Element s = step(Element(Element::inst, "a = \"x/y\"\t", "global", 3));
    const Element end(Element::end, "", "global", 0);
    // Closed and added by hand instead of through step(), so that no open link is left behind the
    // end element.
    graph.closeLink(end);
    graph.addNode(end);
    // Exact 3 and exact 1 merge into the range 1..3 cycles, which is 3333 to 9999 ps and prints as
    // "3.33 ns..10 ns".
    graph.addDelay(start.id, s.id, {3, 3, eDELAY_EXACT});
    graph.addDelay(start.id, s.id, {1, 1, eDELAY_EXACT});
  }
};

TEST_F(FlowGraphJsonTest, EmptyGraphWritesEmptyStrings) {
  // Without entries each list is written as an empty string, not as an empty array, so a reader
  // has to accept both.
  EXPECT_EQ(graph.writeJson(), "{\"elements\":\"\",\"links\":\"\"}\n");
  EXPECT_EQ(graph.toJson(), "{\n    \"elements\": \"\",\n    \"links\": \"\"\n}\n");
}

TEST_F(FlowGraphJsonTest, BothFormsAsGoldenText) {
  draw();
  const auto& e = graph.elements();
  // The ids are read from the graph, since they are not fixed numbers that the golden text could
  // spell out.
  const std::string s0 = std::to_string(e[0].id), s1 = std::to_string(e[1].id), s2 = std::to_string(e[2].id);
  // Every scalar is a quoted string, numbers and flags included, and a slash is escaped as well.
  // The link never timed holds -1 cycle, hence "-3333 ps" with never true.
  const std::string compact =
      "{\"elements\":[{\"id\":\"" + s0 +
      "\",\"code\":\"\",\"lineNr\":\"0\",\"type\":\"start\",\"scope\":\"global\"},"
      "{\"id\":\"" +
      s1 +
      "\",\"code\":\"a = \\\"x\\/y\\\"\\t\",\"lineNr\":\"3\",\"type\":\"inst\",\"scope\":\"global\"},"
      "{\"id\":\"" +
      s2 +
      "\",\"code\":\"\",\"lineNr\":\"0\",\"type\":\"end\",\"scope\":\"global\"}],"
      "\"links\":[{\"source\":\"" +
      s0 + "\",\"target\":\"" + s1 +
      "\",\"delay\":\"3.33 ns..10 ns\",\"label\":\"\",\"never\":\"false\"},"
      "{\"source\":\"" +
      s1 + "\",\"target\":\"" + s2 + "\",\"delay\":\"-3333 ps\",\"label\":\"\",\"never\":\"true\"}]}\n";
  EXPECT_EQ(graph.writeJson(), compact);
  const std::string indented =
      "{\n    \"elements\": [\n        {\n            \"id\": \"" + s0 +
      "\",\n            \"code\": \"\",\n            \"lineNr\": \"0\",\n            \"type\": \"start\",\n"
      "            \"scope\": \"global\"\n        },\n";
  // Only the beginning, up to the end of the first element, is compared for the indented form.
  EXPECT_EQ(graph.toJson().substr(0, indented.size()), indented);
}

TEST_F(FlowGraphJsonTest, PythonReadsBothFormsBack) {
  draw();
  const orvex::testing::TempDir dir;
  for (const std::string& text : {graph.toJson(), graph.writeJson()}) {
    const std::string path = dir.str() + "/graph.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path, std::ios::binary) << text;
    const std::string script =
        "import json,sys; d=json.load(open(sys.argv[1])); "
        "print(len(d['elements']), d['elements'][1]['code'], d['links'][0]['delay'], d['links'][1]['never'])";
    // The flag comes back as the string "true"; a JSON boolean would print as "True" in Python.
    EXPECT_EQ(orvex::testing::readWith({orvex::testing::kPython, "-c", script, path}),
              "3 a = \"x/y\"\t 3.33 ns..10 ns true\n");
  }
}

}  // namespace
}  // namespace orvex::awg
