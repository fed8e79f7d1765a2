#include "PrefetchFixture.hpp"

#include <gtest/gtest.h>

namespace orvex::awg {
namespace {

using testing::PrefetchFixture;

NodePtr make(uint32_t type) { return Node::make(0, type); }

TEST(PrefetchTreeTest, NewNodesCarryTheirDefaults) {
  const auto n = Node::make(26, eNODE_PLAY);
  EXPECT_EQ(n->asmId, 26u);
  EXPECT_EQ(n->splitCount, 1u);
  EXPECT_EQ(n->playSettings.channelMask, 0xFFFFFFFFu);
  EXPECT_EQ(n->settingsAfter.channelMask, 0xFFFFFFFFu);
  EXPECT_EQ(n->offsetRegister, -1);
  EXPECT_EQ(n->releaseMode, 3u);
  EXPECT_EQ(n->pathCount, 1u);
  EXPECT_EQ(n->globalRate, -1);
  EXPECT_EQ(n->tableIndex, -1);
}

TEST(PrefetchTreeTest, LinkInsertAndReplace) {
  const auto root = make(eNODE_LOAD);
  const auto b = make(eNODE_BRANCH);
  const auto arm0 = make(eNODE_PLAY);
  const auto arm1 = make(eNODE_PLAY);
  const auto l = make(eNODE_LOOP);
  const auto body = make(eNODE_PLAY);
  root->next = b;
  b->branches = {arm0, nullptr, arm1};
  b->next = l;
  l->loopBody = body;
  linkParents(root);
  EXPECT_EQ(arm1->parent.lock(), b);
  EXPECT_EQ(body->parent.lock(), l);
  EXPECT_EQ(l->parent.lock(), b);

  // In front of an arm head, the new node takes the arm's slot.
  const auto load = make(eNODE_LOAD);
  insertBefore(arm1, load);
  EXPECT_EQ(b->branches[2], load);
  EXPECT_EQ(load->next, arm1);
  EXPECT_EQ(arm1->parent.lock(), load);
  EXPECT_EQ(load->parent.lock(), b);

  // On the root: only the new node's next changes.
  const auto before = make(eNODE_SETVAR);
  insertBefore(root, before);
  EXPECT_EQ(before->next, root);
  EXPECT_FALSE(before->parent.lock());

  // A null replacement erases an arm but clears next and loopBody.
  replaceChild(b, arm0, nullptr);
  EXPECT_EQ(b->branches.size(), 2u);
  replaceChild(l, body, nullptr);
  EXPECT_FALSE(l->loopBody);
  // An old node the parent does not refer to: only the new node's parent.
  const auto stray = make(eNODE_PLAY);
  const auto other = make(eNODE_PLAY);
  replaceChild(l, stray, other);
  EXPECT_FALSE(l->loopBody);
  EXPECT_FALSE(l->next);
  EXPECT_EQ(other->parent.lock(), l);
  replaceChild(nullptr, stray, other);
  EXPECT_EQ(other->parent.lock(), l);
}

TEST(PrefetchTreeTest, RemoveNodeLetsTheSuccessorTakeItsPlaceAndDropsBodiesAndArms) {
  const auto root = make(eNODE_LOAD);
  const auto l = make(eNODE_LOOP);
  const auto body = make(eNODE_PLAY);
  const auto b = make(eNODE_BRANCH);
  const auto arm = make(eNODE_PLAY);
  const auto tail = make(eNODE_WTRIG);
  root->next = l;
  l->loopBody = body;
  l->next = b;
  b->branches = {arm};
  b->next = tail;
  linkParents(root);

  NodePtr loop = l;
  removeNode(loop);
  EXPECT_FALSE(loop);
  EXPECT_EQ(root->next, b);
  EXPECT_EQ(b->parent.lock(), root);
  EXPECT_FALSE(l->next);
  EXPECT_FALSE(body->parent.lock() && body->parent.lock()->loopBody == body);

  NodePtr branch = b;
  removeNode(branch);
  EXPECT_EQ(root->next, tail);
  EXPECT_TRUE(b->branches.empty() || !b->branches[0]);

  // The last node of a sequence just leaves it.
  NodePtr last = tail;
  removeNode(last);
  EXPECT_FALSE(root->next);
}

TEST(PrefetchTreeTest, FootprintAndMemoryBalance) {
  PrefetchFixture vrx(eVRXLI);
  struct Case {
    uint64_t length;
    uint16_t channels;
    uint32_t bytes;
  };
  // Granularity 8, minimum 16 samples, 16 bits per sample.
  for (const Case c : {Case{0, 1, 0}, Case{1, 1, 32}, Case{17, 2, 96}}) {
    EXPECT_EQ(footprint(*vrx.wave("w", c.length, c.channels)), c.bytes) << c.length;
  }
  auto big = vrx.wave("big", 0);
  big->signal.length = 0x100000008ull;  // only the low 32 bits count
  big->signal.channels = 1;
  EXPECT_EQ(footprint(*big), 16u * 2);

  auto w = vrx.wave("w", 64, 2);  // 256 bytes
  const auto load = make(eNODE_LOAD);
  const auto play = make(eNODE_PLAY);
  load->waveform = play->waveform = w;
  load->next = play;
  EXPECT_EQ(memoryBalance(*load), 0u);
  play->releaseMode = 0;
  EXPECT_EQ(memoryBalance(*load), 256u);
  // Split loads count a share; a length override counts samples x channels.
  load->splitCount = 4;
  EXPECT_EQ(memoryBalance(*load), 64u);
  play->releaseMode = 3;
  play->lengthOverride = 10;
  EXPECT_EQ(memoryBalance(*load), 64u - 20u);
  // Every arm counts, and the sum wraps.
  const auto b = make(eNODE_BRANCH);
  b->branches = {play, play};
  EXPECT_EQ(memoryBalance(*b), static_cast<uint32_t>(-40));
}

}  // namespace
}  // namespace orvex::awg
