#pragma once
// Hand-built planned trees for the emission's tests: the tree as the test
// sets it up (cache pointers, registers, settings), the instruction list of
// its placeholders with the root's entry first, and the emitted list as a
// listing, one line per entry without the leading tab. Placeholders show
// as "<asm id>", entries without instruction as "-".

#include "PrefetchFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {

inline std::string listingLine(const AsmEntry& entry) {
  if (entry.node) return "<" + std::to_string(entry.asmId) + ">";
  if (entry.instruction.opcode == op::noInstruction) return "-";
  std::string text = entry.instruction.toString();
  return text.empty() || text[0] != '\t' ? text : text.substr(1);
}

inline std::vector<std::string> listing(const std::vector<AsmEntry>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(listingLine(entry));
  return out;
}

inline Cache::PointerPtr cachePointer(uint32_t position, uint32_t size, uint32_t segments = 1,
                                      uint32_t toggleMask = 0) {
  auto p = std::make_shared<Cache::Pointer>();
  p->position = position;
  p->size = size;
  p->segmentCount = segments;
  p->toggleMask = toggleMask;
  return p;
}

class EmissionFixture : public PrefetchFixture {
 public:
  explicit EmissionFixture(uint32_t deviceType) : PrefetchFixture(deviceType) {}

  // A load that serves the play, with a cache pointer and registers.
  NodePtr loadFor(const NodePtr& play, const Cache::PointerPtr& pointer, int32_t offsetRegister = 50,
                  int32_t addressRegister = 60) {
    NodePtr load = node(builders->loadPlaceholder());
    load->waveform = play->waveform;
    load->cachePointer = pointer;
    load->offsetRegister = offsetRegister;
    load->addressRegister = addressRegister;
    load->servedPlays.push_back(play);
    play->loadNode = load;
    play->offsetRegister = offsetRegister;
    play->addressRegister = addressRegister;
    return load;
  }

  // A node of a kind that has no placeholder builder of its own.
  NodePtr marker(uint32_t type) {
    AsmEntry e = makeAsmEntry(Assembler(), 0);
    e.node = Node::make(e.asmId, type);
    return node(std::move(e));
  }

  // The planner over the program; the tree is left as the test built it.
  Prefetch& over(const std::vector<NodePtr>& program) {
    prefetch = planner(program);
    return *prefetch;
  }

  // The root's entry first, then the placeholders in the order made.
  std::vector<AsmEntry> list() const {
    std::vector<AsmEntry> out{entries.back()};
    out.insert(out.end(), entries.begin(), entries.end() - 1);
    return out;
  }

  std::vector<std::string> emitted() {
    result = prefetch->emit(list());
    return listing(result);
  }

  // The lines emitted right before the node's placeholder.
  std::vector<std::string> blockOf(const NodePtr& n) {
    if (result.empty()) emitted();
    std::vector<std::string> out;
    for (const auto& entry : result) {
      if (entry.node == n) return out;
      if (entry.node) {
        out.clear();
      } else {
        out.push_back(listingLine(entry));
      }
    }
    return {};
  }

  std::unique_ptr<Prefetch> prefetch;
  std::vector<AsmEntry> result;
};

}  // namespace orvex::awg::testing
