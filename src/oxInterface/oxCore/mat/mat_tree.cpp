#include "oxInterface/oxCore/mat/mat_tree.hpp"

#include "oxInterface/oxCore/mat/mat_io.hpp"

namespace orvex::mat {

std::uint64_t elementSize(const MATBase& element) {
  std::uint64_t size = element.dataSize() + 8;
  for (const auto& child : element.children()) {
    if (child) size += elementSize(*child);
  }
  return roundUp8(size);
}

void updateByteCounts(MATBase& element) {
  element.checkFileLimits();
  std::uint64_t count = element.dataSize();
  for (const auto& child : element.children()) {
    if (!child) continue;
    updateByteCounts(*child);
    count += elementSize(*child);
  }
  if (element.tag().smallForm) return;
  checkByteCount(count, "element");
  element.tag().byteCount = static_cast<std::uint32_t>(count);
}

void clearNestedNames(MATBase& element, std::uint64_t depth) {
  for (const auto& child : element.children()) {
    if (child) clearNestedNames(*child, depth + 1);
  }
  if (depth > 2) element.updateName("");
}

}  // namespace orvex::mat
