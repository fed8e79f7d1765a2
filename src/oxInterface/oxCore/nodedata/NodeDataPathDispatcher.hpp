#pragma once
// Routes each polled NodeData to the source registered for its exact node
// path; data of paths without a registration go to the fallback source.

#include "api/common/node_path.hpp"
#include "nodes/common/path_index_node.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "utils/data_stream/source.hpp"

#include <cstdint>
#include <memory>

namespace orvex {

using NodeDataPtr = std::unique_ptr<NodeData>;
using NodeDataSourceState = data_stream::detail::SourceDefinitionState<NodeDataPtr>;

class NodeDataPathDispatcher {
 public:
  // The source of the path, made on first request; it lives as long as the
  // dispatcher.
  NodeDataSourceState& addSource(const NodePath& path);
  NodeDataSourceState& fallback() noexcept { return fallback_; }
  // Into the source of the data's path when the path is registered (dropped
  // there when that source has no connection), else into the fallback.
  void dispatch(NodeDataPtr data);

 private:
  uint32_t counter_ = 0;
  PathIndexNode<NodeDataSourceState> root_;
  NodeDataSourceState fallback_;
};

}  // namespace orvex
