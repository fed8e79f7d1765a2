/*
 * Hands out file names that stay distinct once sanitized, and runs a node's visitor so that its
 * file ends closed or discarded.
 */
#include "oxInterface/oxCore/textsave/file_records.hpp"

#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/save/SaveFileBase.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"

namespace orvex::textsave {

std::string SaveNames::propose(const std::string& path) const {
  const std::string name = sanitizeFileName(path);
  if (taken_.count(name) == 0) return path;
  // With "a_b" taken, the path "a.b" gives "a_b_2"; sanitizing leaves that text unchanged, so take
  // stores exactly what was tested here.
  for (unsigned n = 2;; ++n) {
    std::string candidate = name + "_" + std::to_string(n);
    if (taken_.count(candidate) == 0) return candidate;
  }
}

void SaveNames::take(const std::string& name) { taken_.insert(sanitizeFileName(name)); }

void writeNodeClosing(SaveFileBase& file, OxNode& node, CoreNodeVisitor& visitor) {
  try {
    node.accept(visitor);
  } catch (...) {
    file.discard();
    throw;
  }
  file.close();
}

}  // namespace orvex::textsave
