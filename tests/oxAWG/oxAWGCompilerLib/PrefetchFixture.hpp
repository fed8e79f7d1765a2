#pragma once
// Small hand-built prefetch trees for the planner's tests: waveforms of a
// given length and channel count, placeholder entries made by the real
// builders, and sequences linked through `next`.

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::testing {

class PrefetchFixture {
 public:
  explicit PrefetchFixture(uint32_t deviceType)
      : constants(getDeviceConstants(deviceType)),
        builders(std::make_shared<AsmCommands>(deviceType, [](const std::string&) {})) {
    config.deviceType = deviceType;
    setAsmIdCounter(1);
    resetCompileNumbering();
  }

  WaveformPtr wave(const std::string& name, uint64_t length, uint16_t channels = 1) {
    auto w = std::make_shared<Waveform>(name, Waveform::generated, constants);
    w->signal = Signal(std::vector<double>(length * channels, 0.5), channels);
    return w;
  }

  NodePtr play(const WaveformPtr& w) {
    return keep(builders->playPlaceholder(w, false, false, false, -1, w ? 0 : 0x3FFF, false, -1, 0, -1, 0));
  }
  NodePtr node(AsmEntry entry) { return keep(std::move(entry)); }
  NodePtr loop(std::initializer_list<NodePtr> body) {
    NodePtr l = keep(builders->loopPlaceholder());
    l->loopBody = chain(body);
    return l;
  }
  NodePtr branch(std::initializer_list<std::vector<NodePtr>> arms) {
    NodePtr b = keep(builders->branchPlaceholder());
    for (const auto& arm : arms) b->branches.push_back(chain(arm));
    return b;
  }
  // Links the nodes through next; the first one, or null for none.
  static NodePtr chain(const std::vector<NodePtr>& nodes) {
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
    return nodes.empty() ? nullptr : nodes.front();
  }

  // A planner over the program, with its root built.
  std::unique_ptr<Prefetch> planner(const std::vector<NodePtr>& program) {
    auto p = std::make_unique<Prefetch>(config, constants, builders, nullptr,
                                        [this](const std::string& text) { warnings.push_back(text); });
    entries.push_back(makeAsmEntry(Assembler(), 0));
    p->buildRoot(chain(program), entries.back());
    return p;
  }

  // The types of the sequence from the node, along next.
  static std::vector<uint32_t> types(const NodePtr& start) {
    std::vector<uint32_t> out;
    for (NodePtr n = start; n; n = n->next) out.push_back(n->type);
    return out;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<AsmCommands> builders;
  // Keeps the nodes alive as the instruction list does.
  std::vector<AsmEntry> entries;
  std::vector<std::string> warnings;

 private:
  NodePtr keep(AsmEntry entry) {
    entries.push_back(std::move(entry));
    return entries.back().node;
  }
};

}  // namespace orvex::awg::testing
