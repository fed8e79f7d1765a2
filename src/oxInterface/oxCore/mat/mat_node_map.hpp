#pragma once
// A node map as one tree of nested structs: every node path is cut into
// (field, index) pairs, the pairs of all paths are merged into one tree, and
// the tree becomes structs whose leaves are the nodes' elements. A number in
// a path is no field: it selects the entry of the field that follows it, and
// a number at the end selects an entry of the field "value".

#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_emitter.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::mat {

// The largest entry index a number in a node path may ask for. Every index
// below it becomes an element of its own, so an unbounded number could make
// a save take any amount of memory; channel numbers stay far below.
inline constexpr std::uint64_t kMaxPathIndex = 65535;

using Branch = std::vector<std::pair<std::string, std::uint64_t>>;

// Throws OXException for a number above kMaxPathIndex.
Branch pathToBranch(const std::string& path, bool convertDigits, bool replaceDots);

class Mattree {
 public:
  explicit Mattree(std::string name, Mattree* parent = nullptr) : name_(std::move(name)), parent_(parent) {}
  Mattree(const Mattree&) = delete;
  Mattree& operator=(const Mattree&) = delete;

  // Entry `index` of the field, made with the entries before it when missing.
  Mattree& operator()(const std::string& name, std::uint64_t index);
  // (field name, number of entries) in field order.
  std::vector<std::pair<std::string, std::uint64_t>> children() const;
  const std::shared_ptr<OxNode>& get_value() const { return value_; }
  void setValue(std::shared_ptr<OxNode> value) { value_ = std::move(value); }
  const std::string& name() const { return name_; }
  Mattree* parent() const { return parent_; }

 private:
  // Field names in natural order (ch2 before ch10; a01 and a1 are one field).
  struct NaturalLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  std::string name_;
  std::map<std::string, std::vector<std::unique_ptr<Mattree>>, NaturalLess> children_;
  std::shared_ptr<OxNode> value_;
  Mattree* parent_;
};

Mattree& insertBranch(Mattree& node, const Branch& branch);
// A tree node without fields gives its value's element (the empty element
// for none, for a node without data and for the nodes that have no
// conversion); one with fields a struct of one row, as many entries as its
// longest field, the entries a field lacks left empty.
void emitTree(MATEmitter& e, Mattree& node);
// The element the saver writes: a struct whose fields are the first
// elements of the paths, or the empty element for an empty map.
void emitNodeMap(MATEmitter& e, const CoreNodeTree& nodeMap);
// The same as element trees.
MATElement treeToElement(Mattree& node);
MATElement nodeMapToStruct(const CoreNodeTree& nodeMap);

}  // namespace orvex::mat
