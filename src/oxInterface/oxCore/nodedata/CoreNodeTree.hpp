#pragma once
// A set of nodes by path, as modules, poll helpers, save writers and
// settings files keep them, with the whole-tree operations that keep every
// node of a tree at one chunk count: chunk i of one node belongs with chunk
// i of every other.

#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace orvex {

class CoreNodeTree {
 public:
  // Paths in byte-wise order: a path sorts before every longer path that
  // starts with it.
  using Map = std::map<std::string, std::shared_ptr<OxNode>>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  iterator begin() noexcept { return nodes_.begin(); }
  iterator end() noexcept { return nodes_.end(); }
  const_iterator begin() const noexcept { return nodes_.begin(); }
  const_iterator end() const noexcept { return nodes_.end(); }
  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }

  // The pointer stored under `path`; a new path gets an empty pointer, which
  // the caller must fill before any whole-tree operation runs.
  std::shared_ptr<OxNode>& getOrInsert(const std::string& path) { return nodes_[path]; }
  // Keeps an existing entry; `second` says whether the node went in.
  std::pair<iterator, bool> insert(const std::string& path, const std::shared_ptr<OxNode>& node) {
    return nodes_.emplace(path, node);
  }
  iterator find(const std::string& path) { return nodes_.find(path); }
  const_iterator find(const std::string& path) const { return nodes_.find(path); }
  iterator erase(iterator at) { return nodes_.erase(at); }
  void clear() noexcept { nodes_.clear(); }
  void swap(CoreNodeTree& other) noexcept { nodes_.swap(other.nodes_); }

  // The whole-tree operations raise OXAPIException naming the path of an
  // entry that holds no node before they change anything; what a node
  // raises passes on, leaving the nodes before it changed.

  // The first node's chunk count; 0 for an empty tree.
  std::size_t chunkCount() const;
  // One more chunk on every node.
  void addChunk();
  // Recycles the oldest chunk of every node. Every node is checked first, so
  // that a node that cannot shift leaves the whole tree as it was.
  void shiftBuffers();
  // Deep copies of every node's chunks appended to the node of the same path
  // in `destination` (made with cloneEmpty where missing); destination nodes
  // without a counterpart grow by as many fresh chunks, so that the
  // destination stays at one chunk count. This tree is not changed.
  void copyTo(CoreNodeTree& destination) const;
  // Moves the `count` oldest chunks of every node to the node of the same
  // path in `destination`; destination nodes without a counterpart are
  // dropped when they hold no chunk and otherwise grow by `count`.
  void transferTo(CoreNodeTree& destination, std::size_t count);

 private:
  // Raises the no-node error for the first entry without a node.
  void requireNodes() const;
  template <class Move, class Unmatched>
  void mergeInto(CoreNodeTree& destination, Move move, Unmatched unmatched) const;

  Map nodes_;
};

}  // namespace orvex
