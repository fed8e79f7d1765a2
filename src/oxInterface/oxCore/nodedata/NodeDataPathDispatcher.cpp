/*
 * Finds the source for an item's path in the index and moves the item into it, or else into the
 * fallback.
 */
#include "oxInterface/oxCore/nodedata/NodeDataPathDispatcher.hpp"

namespace orvex {

NodeDataSourceState& NodeDataPathDispatcher::addSource(const NodePath& path) {
  return root_.getOrInsert(path.str(), counter_).payload();
}

void NodeDataPathDispatcher::dispatch(NodeDataPtr data) {
  PathIndexNode<NodeDataSourceState>* reached = nullptr;
  // The lookup borrows the path from data, so data is moved only afterwards.
  root_.findMatches(
      data->path(), [&reached](PathIndexNode<NodeDataSourceState>& node) { reached = &node; }, true, false,
      false);
  if (reached != nullptr) {
    reached->payload().emit(std::move(data));
  } else {
    fallback_.emit(std::move(data));
  }
}

}  // namespace orvex
