#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include "utils/exceptions/exceptions.hpp"

namespace orvex {

void CoreNodeTree::requireNodes() const {
  for (const auto& [path, node] : nodes_) {
    if (!node) OX_THROW(OXAPIException("The node tree holds no node at '" + path + "'."));
  }
}

std::size_t CoreNodeTree::chunkCount() const {
  if (nodes_.empty()) return 0;
  const auto& [path, node] = *nodes_.begin();
  if (!node) OX_THROW(OXAPIException("The node tree holds no node at '" + path + "'."));
  return node->chunkCount();
}

void CoreNodeTree::addChunk() {
  requireNodes();
  for (auto& entry : nodes_) entry.second->growBy(1);
}

void CoreNodeTree::shiftBuffers() {
  requireNodes();
  // A node needs two chunks to shift; one with fewer raises its own error
  // here, before any node has moved a chunk.
  for (auto& entry : nodes_) {
    if (entry.second->chunkCount() < 2) entry.second->shiftBuffer();
  }
  for (auto& entry : nodes_) entry.second->shiftBuffer();
}

// One ordered pass over both trees together: matching paths cost no search,
// a path missing from the destination one insertion at the cursor.
template <class Move, class Unmatched>
void CoreNodeTree::mergeInto(CoreNodeTree& destination, Move move, Unmatched unmatched) const {
  requireNodes();
  destination.requireNodes();
  Map& dest = destination.nodes_;
  auto cursor = dest.begin();
  for (const auto& [path, node] : nodes_) {
    while (cursor != dest.end() && cursor->first < path) cursor = unmatched(dest, cursor);
    if (cursor == dest.end() || cursor->first != path)
      cursor = dest.emplace_hint(cursor, path, node->cloneEmpty());
    move(*node, cursor->second);
    ++cursor;
  }
  // Entries after the last source path are unmatched like any other.
  while (cursor != dest.end()) cursor = unmatched(dest, cursor);
}

void CoreNodeTree::copyTo(CoreNodeTree& destination) const {
  if (nodes_.empty()) return;
  const std::size_t count = chunkCount();
  mergeInto(
      destination, [count](OxNode& node, const std::shared_ptr<OxNode>& to) { node.copyTo(to, count); },
      [count](Map&, iterator at) {
        at->second->growBy(count);
        return std::next(at);
      });
}

void CoreNodeTree::transferTo(CoreNodeTree& destination, std::size_t count) {
  if (nodes_.empty()) return;
  mergeInto(
      destination, [count](OxNode& node, const std::shared_ptr<OxNode>& to) { node.transfer(to, count); },
      [count](Map& dest, iterator at) {
        if (at->second->empty()) return dest.erase(at);
        at->second->growBy(count);
        return std::next(at);
      });
}

}  // namespace orvex
