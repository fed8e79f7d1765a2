#pragma once
// A tree of node-path levels: one node per level (a token between slashes),
// children kept sorted by name in byte order, each node owning one payload
// for the path that ends there. Answers the node of a path (creating the
// missing levels), the node of a path if it exists, and every node whose
// path matches a pattern in which a level may hold the wildcard "*". The
// tree shrinks only through removeSubtree; destroying a node destroys its
// payload and its subtree.
// Not locked: its owner serialises access.

#include "device/common/device_serial.hpp"
#include "nodes/common/node_path_helpers.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Whether a level name matches a token in which "*" stands for any run of
// characters (none included); every other character stands for itself.
inline bool wildcardLevelMatches(std::string_view token, std::string_view name) {
  std::size_t t = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (t < token.size() && token[t] == '*') {
      star = t++;
      resume = n;
    } else if (t < token.size() && token[t] == name[n]) {
      ++t;
      ++n;
    } else if (star != std::string_view::npos) {
      t = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (t < token.size() && token[t] == '*') ++t;
  return t == token.size();
}

template <class Payload>
class PathIndexNode {
 public:
  // The root: depth 0, empty name and path.
  PathIndexNode() = default;
  PathIndexNode(PathIndexNode* parent, uint32_t id, std::string_view name)
      : parent_(parent), id_(id), level_(parent->level_, name.data(), name.size()) {}
  PathIndexNode(const PathIndexNode&) = delete;
  PathIndexNode& operator=(const PathIndexNode&) = delete;

  // The node of `path` with every missing level created; the counter
  // advances once per level, whether or not the level existed. `created`
  // tells whether the path's own node was made by this call (false for a
  // path without levels, which names this node).
  PathIndexNode& getOrInsert(std::string_view path, uint32_t& counter, bool* created = nullptr) {
    PathIndexNode* node = this;
    bool made = false;
    for (std::string_view token : tokenizePath(path)) {
      const uint32_t id = counter++;
      const std::size_t at = node->lowerBound(token);
      auto it = node->children_.begin() + static_cast<std::ptrdiff_t>(at);
      if (it != node->children_.end() && (*it)->level_.name() == token) {
        node = it->get();
        made = false;
      } else {
        PathIndexNode* parent = node;
        node = parent->children_.insert(it, std::make_unique<PathIndexNode>(parent, id, token))->get();
        parent->keys_.insert(parent->keys_.begin() + static_cast<std::ptrdiff_t>(at), namePrefix(token));
        made = true;
      }
    }
    if (created != nullptr) *created = made;
    return *node;
  }

  // The node of `path`, hidden ones included, or nullptr.
  PathIndexNode* find(std::string_view path) {
    PathIndexNode* node = this;
    for (std::string_view token : tokenizePath(path)) {
      node = node->child(token);
      if (node == nullptr) return nullptr;
    }
    return node;
  }

  // Calls visitor(node) for each node whose path matches `path`: with
  // `wildcards` a token holding "*" matches level names as a pattern,
  // otherwise tokens match names exactly. With `includeSubtree` a path that
  // ends at a node also gives that node's descendants down to the path's
  // depth (none, so the option only matters for wildcard-free prefixes).
  template <class Visitor>
  void findMatches(std::string_view path, Visitor&& visitor, bool includeHidden, bool includeSubtree,
                   bool wildcards) {
    std::vector<std::string_view> tokens;
    for (std::string_view token : tokenizePath(path)) tokens.push_back(token);
    matchFrom(0, tokens, visitor, includeHidden, includeSubtree, wildcards);
  }

  // Children in name order, hidden ones only when asked for.
  std::vector<PathIndexNode*> allChildren(bool includeHidden) const {
    std::vector<PathIndexNode*> out;
    for (const auto& c : children_)
      if (includeHidden || !c->hidden_) out.push_back(c.get());
    return out;
  }
  std::vector<PathIndexNode*> wildcardMatching(std::string_view token, bool includeHidden) const {
    std::vector<PathIndexNode*> out;
    for (const auto& c : children_)
      if ((includeHidden || !c->hidden_) && wildcardLevelMatches(token, c->level_.name()))
        out.push_back(c.get());
    return out;
  }

  PathIndexNode* parent() const noexcept { return parent_; }
  uint32_t id() const noexcept { return id_; }
  const PathIndexLevel& level() const noexcept { return level_; }
  bool hidden() const noexcept { return hidden_; }
  void setHidden(bool hidden) noexcept { hidden_ = hidden; }
  Payload& payload() noexcept { return payload_; }
  const Payload& payload() const noexcept { return payload_; }

 private:
  using Children = std::vector<std::unique_ptr<PathIndexNode>>;

  // The first eight bytes of a name, zero-padded, as a number that orders
  // as the bytes do: the search compares these in one contiguous array and
  // reads a child only when two prefixes are equal.
  static uint64_t namePrefix(std::string_view name) noexcept {
    uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return prefix;
  }
  // The index of the first child whose name is not below `name`.
  std::size_t lowerBound(std::string_view name) const {
    const uint64_t prefix = namePrefix(name);
    std::size_t first = 0;
    std::size_t count = keys_.size();
    while (count > 0) {
      const std::size_t half = count / 2;
      const std::size_t mid = first + half;
      const bool below = keys_[mid] < prefix ||
                         (keys_[mid] == prefix && std::string_view(children_[mid]->level_.name()) < name);
      if (below) {
        first = mid + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }
  PathIndexNode* child(std::string_view name) {
    const std::size_t at = lowerBound(name);
    return at < children_.size() && children_[at]->level_.name() == name ? children_[at].get() : nullptr;
  }

  template <class Visitor>
  void matchFrom(std::size_t index, const std::vector<std::string_view>& tokens, Visitor& visitor,
                 bool includeHidden, bool includeSubtree, bool wildcards) {
    const uint64_t target = tokens.size();
    if (index == tokens.size()) {
      if (includeSubtree) walkSubtree(target, visitor, includeHidden);
      return;
    }
    const std::string_view token = tokens[index];
    std::vector<PathIndexNode*> candidates;
    if (wildcards && token.find('*') != std::string_view::npos) {
      candidates = wildcardMatching(token, includeHidden);
    } else if (PathIndexNode* exact = child(token)) {
      candidates.push_back(exact);
    }
    for (PathIndexNode* k : candidates) {
      if (k->level_.depth() == target) {
        visitor(*k);
      } else if (k->level_.depth() < target) {
        k->matchFrom(index + 1, tokens, visitor, includeHidden, includeSubtree, wildcards);
      }
    }
  }

  template <class Visitor>
  void walkSubtree(uint64_t target, Visitor& visitor, bool includeHidden) {
    for (PathIndexNode* c : allChildren(includeHidden)) {
      if (c->level_.depth() == target) {
        visitor(*c);
      } else if (c->level_.depth() < target) {
        c->walkSubtree(target, visitor, includeHidden);
      }
    }
  }

 public:
  // ---- Routing walks --------------------------------------------------------
  // What the broker's connections index asks of its tree of routes: the
  // child of one exact name, walks whose visitor decides where they descend,
  // the nodes at exactly a path, and removing a node with its subtree (the
  // one way such a tree shrinks). Routes are made with getOrInsert.

  // The child named exactly `token`, hidden or not: none or one node.
  std::vector<PathIndexNode*> childrenNamed(std::string_view token) {
    PathIndexNode* found = child(token);
    return found == nullptr ? std::vector<PathIndexNode*>{} : std::vector<PathIndexNode*>{found};
  }

  // Walks `tokens` from this node: for each candidate of the next token (the
  // children matching it as a pattern when `wildcards` is on and it holds
  // "*", else the child of that name) in name order, visitor(node) is called
  // and the walk goes on below the node when it returns true. With
  // `visitAllAtEnd` the node reached after the last token has its whole
  // subtree visited as visitAll does.
  template <class Visitor>
  void visit(const std::vector<std::string_view>& tokens, Visitor&& visitor, bool includeHidden,
             bool visitAllAtEnd, bool wildcards) {
    visitFrom(0, tokens, visitor, includeHidden, visitAllAtEnd, wildcards);
  }

  // Depth first, parents before children, siblings in name order; this node
  // itself is not visited. Descends below a node when visitor(node) is true.
  template <class Visitor>
  void visitAll(Visitor&& visitor, bool includeHidden) {
    for (PathIndexNode* c : allChildren(includeHidden)) {
      if (visitor(*c)) c->visitAll(visitor, includeHidden);
    }
  }

  // The node at exactly `path` below this one, or nullptr; with wildcards
  // the last of the matching nodes in walking order. A path without levels
  // names no node.
  PathIndexNode* findNode(std::string_view path, bool includeHidden, bool wildcards) {
    PathIndexNode* found = nullptr;
    walkToDepth(path, includeHidden, wildcards, [&found](PathIndexNode& node) { found = &node; });
    return found;
  }

  // Every node at exactly `path` below this one, in walking order.
  std::vector<PathIndexNode*> findNodes(std::string_view path, bool includeHidden, bool wildcards) {
    std::vector<PathIndexNode*> found;
    walkToDepth(path, includeHidden, wildcards, [&found](PathIndexNode& node) { found.push_back(&node); });
    return found;
  }

  // Removes this node and its subtree from its parent, destroying them;
  // the node must not be used afterwards. The root cannot be removed: on it
  // this does nothing.
  void removeSubtree() {
    if (parent_ == nullptr) return;
    // From the back: nothing behind a removed child is left to shift.
    while (!children_.empty()) children_.back()->removeSubtree();
    PathIndexNode* parent = parent_;
    const std::size_t at = parent->lowerBound(level_.name());
    if (at < parent->children_.size() && parent->children_[at].get() == this) {
      // The name keys first: erasing the child destroys this node.
      parent->keys_.erase(parent->keys_.begin() + static_cast<std::ptrdiff_t>(at));
      parent->children_.erase(parent->children_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

 private:
  template <class Visitor>
  void visitFrom(std::size_t index, const std::vector<std::string_view>& tokens, Visitor& visitor,
                 bool includeHidden, bool visitAllAtEnd, bool wildcards) {
    if (index == tokens.size()) {
      if (visitAllAtEnd) visitAll(visitor, includeHidden);
      return;
    }
    const std::string_view token = tokens[index];
    const bool pattern = wildcards && token.find('*') != std::string_view::npos;
    for (PathIndexNode* c : pattern ? wildcardMatching(token, includeHidden) : childrenNamed(token)) {
      if (visitor(*c)) c->visitFrom(index + 1, tokens, visitor, includeHidden, visitAllAtEnd, wildcards);
    }
  }

  // Calls take(node) for every node at exactly `path` below this one.
  template <class Take>
  void walkToDepth(std::string_view path, bool includeHidden, bool wildcards, Take take) {
    std::vector<std::string_view> tokens;
    for (std::string_view token : tokenizePath(path)) tokens.push_back(token);
    if (tokens.empty()) return;
    const uint64_t target = level_.depth() + tokens.size();
    visit(
        tokens,
        [&take, target](PathIndexNode& node) {
          if (node.level_.depth() == target) take(node);
          return node.level_.depth() < target;
        },
        includeHidden, false, wildcards);
  }

  // ---- End of the routing walks ----------------------------------------------

 private:
  PathIndexNode* parent_ = nullptr;
  Children children_;
  std::vector<uint64_t> keys_;  // namePrefix of each child, in the same order
  uint32_t id_ = 0;
  PathIndexLevel level_;
  bool hidden_ = false;
  Payload payload_{};
};

}  // namespace orvex
