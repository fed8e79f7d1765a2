#pragma once
// The generated programs of the prefetch benchmarks: what a planner needs
// (configuration, device constants, instruction builders), the placeholder
// entries in list order, which keep the nodes alive as a compile's list
// does, and the top-level sequence of nodes.

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg::bench {

struct PrefetchProgram {
  // The list starts with the root's entry.
  explicit PrefetchProgram(uint32_t deviceType)
      : constants(getDeviceConstants(deviceType)),
        builders(std::make_shared<AsmCommands>(deviceType, [](const std::string&) {})) {
    config.deviceType = deviceType;
    list.push_back(makeAsmEntry(Assembler(), 0));
  }

  // `count` waveforms of `samples` samples, of one and two channels in turn.
  std::vector<WaveformPtr> waveforms(std::size_t count, uint64_t samples) const {
    std::vector<WaveformPtr> waves;
    for (std::size_t i = 0; i < count; ++i) {
      auto w = std::make_shared<Waveform>("w" + std::to_string(i), Waveform::generated, constants);
      const uint16_t channels = 1 + i % 2;
      w->signal = Signal::makePlaceholder(samples, std::vector<uint8_t>(channels, 0));
      waves.push_back(w);
    }
    return waves;
  }

  NodePtr keep(AsmEntry entry) {
    list.push_back(std::move(entry));
    return list.back().node;
  }
  NodePtr play(const WaveformPtr& w) {
    return keep(builders->playPlaceholder(w, false, false, false, -1, 0, false, -1, 0, -1, 0));
  }
  // The nodes that `make` returns, linked through next; the first one.
  template <class Make>
  static NodePtr sequence(std::size_t count, Make&& make) {
    std::vector<NodePtr> nodes;
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(make());
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
    return nodes.front();
  }
  void append(const NodePtr& n) {
    if (!top.empty()) top.back()->next = n;
    top.push_back(n);
  }

  // A planner over the program, its root built on the first entry.
  std::unique_ptr<Prefetch> planner() {
    auto p = std::make_unique<Prefetch>(config, constants, builders, nullptr, [](const std::string&) {});
    p->buildRoot(top.front(), list.front());
    return p;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<AsmCommands> builders;
  std::vector<AsmEntry> list;
  std::vector<NodePtr> top;
};

}  // namespace orvex::awg::bench
