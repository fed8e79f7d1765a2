/*
 * Checks how an evaluation result keeps its values and instruction entries, and how entries behave
 * when lists of them are spliced, copied and moved. The first tests go through the setters and
 * appendValues of EvalResults; the later ones mostly work on plain vectors of AsmEntry and on the
 * shared Node that an entry may hold. The helper entry() makes entries that differ by id, and
 * ids() reduces a list to those ids, so that one comparison covers both content and order.
 */
#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::awg {
namespace {

// Without an opcode, but with two operand values, so that copies and moves have a vector to carry
// along.
AsmEntry entry(uint32_t id, const std::string& label = "") {
  AsmEntry e(id, Assembler(op::noInstruction).withLabel(label), 1);
  e.instruction.values = {1, 2};
  return e;
}

std::vector<uint32_t> ids(const std::vector<AsmEntry>& list) {
  std::vector<uint32_t> out;
  for (const AsmEntry& e : list) out.push_back(e.asmId);
  return out;
}

TEST(EvalResults, NewResultIsEmpty) {
  const EvalResults r;
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(r.asmList.empty());
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.flowNodeId, -1);
  EXPECT_FALSE(r.node || r.waveform || r.element);
  EXPECT_TRUE(r.text.empty());
}

TEST(EvalResults, SettersReplaceAllValuesAndLeaveEntries) {
  EvalResults r;
  // Three values are there beforehand: a size of 1 afterwards shows that the setter replaces the
  // list and does not append to it.
  r.values.resize(3);
  r.asmList.push_back(entry(5));
  r.setRegisterValue(eVAR, 7);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0].varType, eVAR);
  EXPECT_EQ(r.values[0].tag, eTAG_NONE);
  EXPECT_EQ(r.values[0].value.type(), eVALUE_NONE);
  EXPECT_EQ(r.values[0].reg, 7);
  EXPECT_EQ(r.asmList.size(), 1u);

  r.setTaggedValue(eCONST, eTAG_BOOL, Value(int32_t{1}));
  EXPECT_EQ(r.values[0].tag, eTAG_BOOL);
  // Register 7 from the earlier call is gone; a setter that takes no register leaves -1.
  EXPECT_EQ(r.values[0].reg, -1);
  r.setDouble(2.5);
  EXPECT_EQ(r.values[0].varType, eCONST);
  EXPECT_EQ(r.values[0].value.type(), eVALUE_DOUBLE);
  r.setValue(eCVAR, eTAG_ARG, Value(3.0), 4);
  EXPECT_EQ(r.values[0].reg, 4);
  EXPECT_EQ(r.values[0].tag, eTAG_ARG);

  std::string text = "w1";
  r.setValue(eWAVE, Value(text));
  // The stored value must hold its own text, so a later change to the source string does not show
  // in it.
  text = "changed";
  EXPECT_EQ(r.values[0].value.toString(), "w1");
}

TEST(EvalResults, ValuesConcatenateInOrder) {
  EvalResults two, three, empty, all;
  two.values.resize(2);
  three.values.resize(3);
  // Registers run 0, 1 in the first part and 2, 3, 4 in the last, so the joined list must read 0
  // to 4; the empty part between them adds nothing.
  for (int i = 0; i < 2; ++i) two.values[i].reg = i;
  for (int i = 0; i < 3; ++i) three.values[i].reg = 2 + i;
  for (const EvalResults* part : {&two, &empty, &three}) all.appendValues(*part);
  ASSERT_EQ(all.values.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(all.values[i].reg, i);
}

TEST(EntryLists, SpliceKeepsOrderAndCopiesShareTheNode) {
  std::vector<AsmEntry> list{entry(1), entry(2)};
  const std::vector<AsmEntry> none;
  list.insert(list.end(), none.begin(), none.end());
  EXPECT_EQ(ids(list), (std::vector<uint32_t>{1, 2}));
  const std::vector<AsmEntry> three{entry(10), entry(11), entry(12)};
  list.insert(list.begin() + 1, three.begin(), three.end());
  EXPECT_EQ(ids(list), (std::vector<uint32_t>{1, 10, 11, 12, 2}));
  EXPECT_EQ(three.size(), 3u);

  EvalResults parent, child;
  child.asmList = three;
  parent.asmList.push_back(entry(0));
  parent.appendAsm(child);
  EXPECT_EQ(ids(parent.asmList), (std::vector<uint32_t>{0, 10, 11, 12}));

  NodePtr node = Node::make(3, eNODE_PLAY);
  std::weak_ptr<Node> watch = node;
  auto original = std::make_unique<AsmEntry>(entry(3, "x"));
  original->node = node;
  // From here the entry alone keeps the node alive; the weak pointer only observes it.
  node.reset();
  AsmEntry copy = *original;
  EXPECT_EQ(copy.node, original->node);
  EXPECT_EQ(copy.instruction.values, original->instruction.values);
  original.reset();
  EXPECT_FALSE(watch.expired());

  AsmEntry other = entry(4);
  other.node = Node::make(4, eNODE_LOAD);
  std::weak_ptr<Node> otherWatch = other.node;
  other = copy;  // drops the last reference to the load node
  EXPECT_TRUE(otherWatch.expired());
  EXPECT_EQ(other.node.get(), watch.lock().get());
  // Self-assignment through a const reference selects the copy assignment; the node must survive
  // being both source and target.
  other = static_cast<const AsmEntry&>(other);
  EXPECT_EQ(other.node.get(), watch.lock().get());
}

TEST(EntryLists, MovesEmptyTheSource) {
  AsmEntry source = entry(8, "label");
  source.instruction.comment = "a comment longer than a short string buffer";
  source.node = Node::make(8, eNODE_LOOP);
  const AsmEntry target = std::move(source);
  EXPECT_EQ(target.instruction.label, "label");
  EXPECT_EQ(target.instruction.values.size(), 2u);
  EXPECT_FALSE(source.node);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.instruction.values.empty());
  EXPECT_TRUE(source.instruction.comment.empty());
  // The id is a plain integer, so the move copies it and the source keeps its 8.
  EXPECT_EQ(source.asmId, 8u);
}

TEST(EntryLists, NodeListingText) {
  struct Case {
    uint32_t asmId;
    uint32_t type;
    const char* text;
  };
  // Ids print as signed 32-bit numbers, so 0xFFFFFFFF reads -1; the type codes 0 and 3 have no
  // name and read "unknown".
  const Case cases[] = {
      {12, eNODE_SYNC_VESTRA, "Node (asm id 12, type sync_vestra)"},
      {1, 3, "Node (asm id 1, type unknown)"},
      {2, 0, "Node (asm id 2, type unknown)"},
      {0, eNODE_DUMMY_PLAY, "Node (asm id 0, type dummyplay)"},
      {0xFFFFFFFF, eNODE_AWG_READY, "Node (asm id -1, type awg_ready)"},
      {5, eNODE_LOAD, "Node (asm id 5, type load)"},
  };
  for (const Case& c : cases) EXPECT_EQ(nodeListingText(*Node::make(c.asmId, c.type)), c.text);
}

}  // namespace
}  // namespace orvex::awg
