#pragma once
// A node whose chunks hold the records given, oldest first. Its two flags are
// named types, so that a call cannot swap them unnoticed.

#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <memory>
#include <vector>

namespace orvex::testing {

enum class NodeSource { device, module };
enum class NodeStamps { timestamped, untimestamped };

template <class T>
std::shared_ptr<oxData<T>> nodeOf(const std::vector<std::vector<T>>& chunks, NodeSource source,
                                  NodeStamps stamps = NodeStamps::timestamped) {
  auto node = std::make_shared<oxData<T>>(stamps == NodeStamps::timestamped);
  node->setModuleNodeFlag(source == NodeSource::module);
  for (const auto& records : chunks) {
    node->growBy(1);
    node->chunks().back()->data = records;
  }
  return node;
}

template <class T>
std::shared_ptr<oxData<T>> nodeOf(const std::vector<std::vector<T>>& chunks, NodeStamps stamps) {
  return nodeOf(chunks, NodeSource::device, stamps);
}

template <class T>
std::shared_ptr<oxData<T>> nodeOf(const std::vector<std::vector<T>>& chunks) {
  return nodeOf(chunks, NodeSource::device, NodeStamps::timestamped);
}

}  // namespace orvex::testing
