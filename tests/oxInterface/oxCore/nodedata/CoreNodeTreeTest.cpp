// Trees of nodes by path and the whole-tree operations that keep their
// nodes at one chunk count.
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include "NodeTestChunks.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::DoubleNode;
using testing::nodeWithChunks;

// Chunk i of every node holds one record at 100 x (i + 1).
std::shared_ptr<DoubleNode> nodeOfChunks(std::size_t chunks) {
  // Three chunks give the stamps {100}, {200}, {300}. The copy test also relies on a record's
  // value being its stamp, 200.0 in chunk 1.
  std::vector<std::vector<uint64_t>> stamps;
  for (std::size_t i = 0; i < chunks; ++i) stamps.push_back({100 * (i + 1)});
  return nodeWithChunks(stamps);
}

CoreNodeTree treeOf(const std::map<std::string, std::size_t>& chunksByPath) {
  CoreNodeTree tree;
  for (const auto& [path, chunks] : chunksByPath) tree.insert(path, nodeOfChunks(chunks));
  return tree;
}

std::map<std::string, std::size_t> chunkCounts(const CoreNodeTree& tree) {
  std::map<std::string, std::size_t> counts;
  // Every entry must hold a node here, as the pointer is used unchecked; a tree with an empty
  // entry from getOrInsert has to be looked at through find.
  for (const auto& [path, node] : tree) counts[path] = node->chunkCount();
  return counts;
}

TEST(CoreNodeTree, MapAccessAndChunkCount) {
  CoreNodeTree tree;
  EXPECT_EQ(tree.chunkCount(), 0u);
  tree = treeOf({{"/a", 3}, {"/b", 1}});
  EXPECT_EQ(tree.chunkCount(), 3u) << "the first node's count";
  const auto kept = tree.find("/a")->second;
  // An insert at a taken path changes nothing: the old node stays, and the returned iterator
  // points to it.
  const auto [at, inserted] = tree.insert("/a", nodeOfChunks(1));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(at->second, kept);
  // Byte-wise order: a path sorts before every longer path starting with it.
  tree.insert("/a/b", nodeOfChunks(1));
  // '/' is 0x2f and '0' is 0x30, so /a/b comes before /a0.
  tree.insert("/a0", nodeOfChunks(1));
  std::vector<std::string> paths;
  for (const auto& entry : tree) paths.push_back(entry.first);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/a/b", "/a0", "/b"}));
  EXPECT_EQ(tree.erase(tree.find("/b")), tree.end());

  CoreNodeTree other;
  other.swap(tree);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(other.size(), 3u);
}

TEST(CoreNodeTree, CopyToMakesDeepCopiesAndKeepsTheDestinationInStep) {
  CoreNodeTree source = treeOf({{"/b", 2}, {"/c", 2}});
  // Flag and timebase are set on /c because dest lacks that path: the node made for it has to take
  // them over.
  source.find("/c")->second->setModuleNodeFlag(true);
  source.find("/c")->second->setTimebase(1e-3);
  CoreNodeTree dest = treeOf({{"/a", 1}, {"/b", 1}, {"/z", 1}});
  // The source holds 2 chunks per node. /b appends them to its own 1, /a and /z gain 2 chunks to
  // stay level with it, and the new /c starts with just the 2 copied ones.
  source.copyTo(dest);
  // /z, after the last source path, grows like /a.
  EXPECT_EQ(chunkCounts(dest),
            (std::map<std::string, std::size_t>{{"/a", 3}, {"/b", 3}, {"/c", 2}, {"/z", 3}}));
  EXPECT_EQ(chunkCounts(source), (std::map<std::string, std::size_t>{{"/b", 2}, {"/c", 2}}));
  const auto& made = *dest.find("/c")->second;
  EXPECT_EQ(made.name(), "");
  EXPECT_TRUE(made.moduleNode());
  EXPECT_EQ(made.timebase(), 1e-3);

  auto copied = std::dynamic_pointer_cast<DoubleNode>(dest.find("/c")->second);
  ASSERT_TRUE(copied);
  // A shared chunk would carry this write back into the source.
  copied->chunks()[1]->data[0].value = -1.0;
  const auto original = std::dynamic_pointer_cast<DoubleNode>(source.find("/c")->second);
  EXPECT_EQ(original->chunks()[1]->data[0].value, 200.0);

  CoreNodeTree empty;
  empty.copyTo(dest);
  EXPECT_EQ(dest.size(), 4u);
}

TEST(CoreNodeTree, TransferToMovesChunksAndDropsEmptyUnmatchedNodes) {
  CoreNodeTree source = treeOf({{"/b", 2}, {"/c", 2}});
  // Kept to compare pointers after the move, since equal contents could also come from a copy.
  const auto movedChunk = std::dynamic_pointer_cast<DoubleNode>(source.find("/b")->second)->chunks()[0];
  CoreNodeTree dest;
  dest.insert("/a", std::make_shared<DoubleNode>(true));  // no chunk: dropped
  dest.insert("/a1", nodeOfChunks(1));                    // grows by 1
  dest.insert("/y", std::make_shared<DoubleNode>(true));  // after the last source path: dropped too
  dest.insert("/z", nodeOfChunks(2));                     // grows by 1
  // One chunk leaves each source node, the oldest first as /b shows. Paths absent from dest get a
  // new node holding it, so /b and /c end with 1 on both sides.
  source.transferTo(dest, 1);
  EXPECT_EQ(chunkCounts(dest),
            (std::map<std::string, std::size_t>{{"/a1", 2}, {"/b", 1}, {"/c", 1}, {"/z", 3}}));
  EXPECT_EQ(chunkCounts(source), (std::map<std::string, std::size_t>{{"/b", 1}, {"/c", 1}}));
  EXPECT_EQ(std::dynamic_pointer_cast<DoubleNode>(dest.find("/b")->second)->chunks()[0], movedChunk)
      << "moved, not copied";
}

TEST(CoreNodeTree, FailuresLeaveTheNodesBeforeThemDone) {
  CoreNodeTree source = treeOf({{"/a", 2}, {"/b", 1}, {"/c", 2}});
  CoreNodeTree dest;
  // Nodes are handled in path order. /a moves both chunks, /b gives its only one and then fails,
  // and /c is not reached; what has been moved stays in dest, with no rollback.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { source.transferTo(dest, 2); }),
              testing::Threw<OXAPIException>(0x8000, "Not enough chunks available to transfer."));
  EXPECT_EQ(chunkCounts(dest), (std::map<std::string, std::size_t>{{"/a", 2}, {"/b", 1}}));
  EXPECT_EQ(chunkCounts(source), (std::map<std::string, std::size_t>{{"/a", 0}, {"/b", 0}, {"/c", 2}}));

  CoreNodeTree typed = treeOf({{"/a", 1}});
  CoreNodeTree other;
  // Same path, but integer records against double ones: chunks can only pass between nodes of one
  // type.
  other.insert("/a", std::make_shared<oxData<CoreInteger>>(true));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { typed.copyTo(other); }),
              testing::Threw<OXAPIException>(0x8000, "Nodes of different types cannot be transferred."));

  // copyTo needs the same chunk count at every source node, here it finds 2 and 1.
  CoreNodeTree unequal = treeOf({{"/a", 2}, {"/b", 1}});
  CoreNodeTree target;
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { unequal.copyTo(target); }),
              testing::Threw<OXAPIException>(0x8000, "Not enough or too many chunks available to copy."));

  CoreNodeTree none;
  none.insert("/n", std::make_shared<OxNodeNone>());
  EXPECT_THROW(none.addChunk(), OXException);
}

TEST(CoreNodeTree, ShiftBuffersChecksEveryNodeFirst) {
  CoreNodeTree tree = treeOf({{"/a", 3}, {"/b", 1}, {"/c", 3}});
  const auto a = std::dynamic_pointer_cast<DoubleNode>(tree.find("/a")->second);
  // Holds chunk 0 by pointer, so the checks below can tell whether that very chunk changed its
  // place.
  const auto oldest = a->chunks()[0];
  // /b with its single chunk is refused although /a sorts before it, so the check covers the whole
  // tree before the first shift.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { tree.shiftBuffers(); }),
              testing::Threw<OXAPIException>(0x8000, "Accessing last data chunk on empty data."));
  EXPECT_EQ(a->chunks()[0], oldest) << "no node shifted";
  EXPECT_EQ(a->chunks()[0]->data.size(), 1u);

  // 1 + 2 = 3 chunks bring /b level with the others.
  tree.find("/b")->second->growBy(2);
  tree.shiftBuffers();
  EXPECT_EQ(a->chunks()[2], oldest) << "recycled last";
  EXPECT_TRUE(a->chunks()[2]->data.empty());
  tree.addChunk();
  EXPECT_EQ(chunkCounts(tree), (std::map<std::string, std::size_t>{{"/a", 4}, {"/b", 4}, {"/c", 4}}));
}

TEST(CoreNodeTree, EntriesWithoutANodeAreNamedBeforeAnythingChanges) {
  CoreNodeTree tree = treeOf({{"/a", 2}});
  // getOrInsert leaves an entry at /b whose node pointer is empty.
  tree.getOrInsert("/b");
  CoreNodeTree dest = treeOf({{"/a", 1}});
  const std::string error = "The node tree holds no node at '/b'.";
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { tree.addChunk(); }),
              testing::Threw<OXAPIException>(0x8000, error));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { tree.shiftBuffers(); }),
              testing::Threw<OXAPIException>(0x8000, error));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { tree.copyTo(dest); }),
              testing::Threw<OXAPIException>(0x8000, error));
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { tree.transferTo(dest, 1); }),
              testing::Threw<OXAPIException>(0x8000, error));
  // The destination's entries are checked as well, not just the source's.
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { dest.copyTo(tree); }),
              testing::Threw<OXAPIException>(0x8000, error));
  // /a sorts before the empty /b, so unchanged counts show that the check ran ahead of any work.
  EXPECT_EQ(chunkCounts(dest), (std::map<std::string, std::size_t>{{"/a", 1}}));
  EXPECT_EQ(tree.find("/a")->second->chunkCount(), 2u);

  CoreNodeTree firstEmpty;
  // chunkCount takes its answer from the first entry, so an empty one there has to be reported
  // too.
  firstEmpty.getOrInsert("/a");
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { firstEmpty.chunkCount(); }),
              testing::Threw<OXAPIException>(0x8000, "The node tree holds no node at '/a'."));
}

}  // namespace
}  // namespace orvex
