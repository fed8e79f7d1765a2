#include "oxInterface/oxCore/mat/mat_tree.hpp"

#include "oxInterface/oxCore/mat/mat_io.hpp"

#include <limits>

namespace orvex::mat {

std::uint64_t elementSize(const MATBase& element) {
  std::uint64_t size = element.dataSize() + 8;
  for (const auto& child : element.children()) {
    if (child) size += elementSize(*child);
  }
  return roundUp8(size);
}

namespace {

// Fills the counts of the subtree and returns its size, so that every
// element is visited once however deep the tree. With `clearFrom`, elements
// at that depth or deeper lose their names first.
std::uint64_t sizeSubtree(MATBase& element, std::uint64_t depth, std::uint64_t clearFrom) {
  if (depth >= clearFrom) element.updateName("");
  element.checkFileLimits();
  std::uint64_t count = element.dataSize();
  for (const auto& child : element.children()) {
    if (child) count += sizeSubtree(*child, depth + 1, clearFrom);
  }
  if (!element.tag().smallForm) {
    checkByteCount(count, "element");
    element.tag().byteCount = static_cast<std::uint32_t>(count);
  }
  return roundUp8(count + 8);
}

}  // namespace

void updateByteCounts(MATBase& element) {
  sizeSubtree(element, 0, std::numeric_limits<std::uint64_t>::max());
}

void prepareForWriting(MATBase& root) { sizeSubtree(root, 0, 3); }

void clearNestedNames(MATBase& element, std::uint64_t depth) {
  for (const auto& child : element.children()) {
    if (child) clearNestedNames(*child, depth + 1);
  }
  if (depth > 2) element.updateName("");
}

}  // namespace orvex::mat
