/*
 * Merges the paths of a node map into one Mattree and walks that tree into a MATEmitter.
 * pathToBranch cuts a path into steps, insertBranch follows them and makes missing nodes, and
 * emitTree recurses from the root. The emitter decides what comes out: a MATTreeBuilder collects
 * an element tree, while the saver passes its size pass and its stream writer.
 */
#include "oxInterface/oxCore/mat/mat_node_map.hpp"

#include "api/common/node_path.hpp"
#include "oxInterface/oxCore/mat/mat_tree_builder.hpp"
#include "oxInterface/oxCore/mat/mat_visitor.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>

namespace orvex::mat {

namespace {

bool allDigits(const std::string& piece) {
  return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t pathIndex(const std::string& path, const std::string& piece) {
  std::uint64_t value = 0;
  for (const char c : piece) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value below ten times the limit plus ten, so a long run of
    // digits cannot wrap around 64 bits.
    if (value > kMaxPathIndex) {
      OX_THROW(OXException("Node path " + path + " holds the index " + piece +
                           "; a MAT file takes indices up to " + std::to_string(kMaxPathIndex) + "."));
    }
  }
  return value;
}

}  // namespace

// With both flags set, "/a/3/b.c/2" gives (a, 0), (b_c, 3), (value, 2): the 3 waits in pending for
// the next field, and the trailing 2 has none left.
Branch pathToBranch(const std::string& path, bool convertDigits, bool replaceDots) {
  Branch branch;
  std::uint64_t pending = 0;
  bool lastWasNumber = false;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    std::string piece = path.substr(at, end - at);
    at = end + 1;
    // Leading, doubled and trailing slashes give empty pieces, which allDigits would take for
    // numbers.
    if (piece.empty()) continue;
    if (convertDigits && allDigits(piece)) {
      pending = pathIndex(path, piece);
      lastWasNumber = true;
      continue;
    }
    if (replaceDots) std::replace(piece.begin(), piece.end(), '.', '_');
    branch.emplace_back(std::move(piece), pending);
    pending = 0;
    lastWasNumber = false;
  }
  if (lastWasNumber) branch.emplace_back("value", pending);
  return branch;
}

bool Mattree::NaturalLess::operator()(const std::string& a, const std::string& b) const {
  return naturalCompare(a, b) < 0;
}

Mattree& Mattree::operator()(const std::string& name, std::uint64_t index) {
  auto& entries = children_[name];
  while (entries.size() <= index) entries.push_back(std::make_unique<Mattree>(name, this));
  // Entries are held by pointer, so this reference and the children's parent pointers stay valid
  // when the vector grows.
  return *entries[index];
}

std::vector<std::pair<std::string, std::uint64_t>> Mattree::children() const {
  std::vector<std::pair<std::string, std::uint64_t>> fields;
  fields.reserve(children_.size());
  for (const auto& [name, entries] : children_) fields.emplace_back(name, entries.size());
  return fields;
}

Mattree& insertBranch(Mattree& node, const Branch& branch) {
  Mattree* at = &node;
  for (const auto& [name, index] : branch) at = &(*at)(name, index);
  return *at;
}

void emitTree(MATEmitter& e, Mattree& node) {
  const auto fields = node.children();
  if (fields.empty()) {
    const auto& value = node.get_value();
    if (!value || value->empty()) {
      e.empty();
      return;
    }
    MATVisitor visitor(e);
    value->accept(visitor);
    // Nodes without a conversion (the TRQ vector data) are written empty,
    // like nodes without data.
    if (!visitor.emitted()) e.empty();
    return;
  }
  std::vector<std::string> names;
  std::uint64_t cols = 1;
  for (const auto& [name, entries] : fields) {
    names.push_back(name);
    cols = std::max(cols, entries);
  }
  e.beginStruct(1, cols, names);
  for (std::uint64_t j = 0; j < cols; ++j) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // The bound matters because node(name, j) would add a missing entry to the tree. With one
      // entry in a and two in b, the order is a0, b0, empty, b1.
      if (j < fields[f].second) {
        emitTree(e, node(names[f], j));
      } else {
        e.leaveEmpty();
      }
    }
  }
  e.end();
}

// The save runs this twice, for sizes and for bytes, so the sequence of emitter calls has to
// depend on the map alone.
void emitNodeMap(MATEmitter& e, const CoreNodeTree& nodeMap) {
  Mattree root("root");
  for (const auto& [path, node] : nodeMap) insertBranch(root, pathToBranch(path, true, true)).setValue(node);
  emitTree(e, root);
}

MATElement treeToElement(Mattree& node) {
  MATTreeBuilder builder;
  emitTree(builder, node);
  return builder.result();
}

MATElement nodeMapToStruct(const CoreNodeTree& nodeMap) {
  MATTreeBuilder builder;
  emitNodeMap(builder, nodeMap);
  return builder.result();
}

}  // namespace orvex::mat
