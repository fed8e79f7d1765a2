#pragma once
// A registry set up as the compile entry points set it up for a device and a
// number of cores, with named waveforms of several lengths, and a compact
// text of the placeholders and instructions a play built-in appends.

#include "CustomFunctionsFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/PlaySettings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace orvex::awg::testing {

class PlayBuiltins : public CustomFunctionsFixture {
 protected:
  void SetUp() override { use(ePXAWG); }

  // A device as the compile entry points configure it, compiling `core` of
  // `cores` cores together.
  void use(uint32_t type, uint64_t cores = 1, uint64_t core = 0) {
    config.groupSize = cores;
    config.groupIndex = core;
    config.waveformAllocationFlag = (type & (ePXAWG | eTRQSG | eTRQQC_SG)) != 0 ? 1 : 0;
    setDevice(type);
    for (uint32_t length : {16U, 24U, 40U, 48U, 100U, 128U, 200U})
      addWave("w" + std::to_string(length), length);
    addWave("v48", 48);
    addWave("st48", 48, 2);
    // Declared but never given samples.
    table->makeGeneratedWaveform("undefined", Signal(std::vector<double>(48, 0.0), 1), "", {});
  }
  void addWave(const std::string& name, uint32_t length, uint16_t channels = 1) {
    table->makeGeneratedWaveform(name, Signal(std::vector<double>(length * channels, 0.25), channels), "vect",
                                 {Value(name)});
  }

  static EvalResultValue wave(const std::string& name) { return {eWAVE, eTAG_NONE, Value(name), -1}; }
  static EvalResultValue num(int32_t n) { return constant(Value(n)); }
  static EvalResultValue flagged(EvalResultValue value) {
    value.tag = eTAG_ARG;
    return value;
  }

  // "ok", or the refusal with the argument index of a value exception.
  std::string outcome(const std::string& name, const Args& args) {
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<CustomFunctionsValueException, CustomFunctionsException>(
            [&] { registry->call(name, args, scope); });
    if (!thrown) return "ok";
    const auto* value = thrown.as<CustomFunctionsValueException>();
    return value ? thrown.what + " #" + std::to_string(value->argumentIndex) : thrown.what;
  }

  // A made waveform reads as its recipe, any other as its name.
  static std::string waveText(const WaveformPtr& w) {
    if (!w) return "-";
    if (w->functionName != "playWave") return w->name;
    std::string text = "playWave(";
    for (std::size_t i = 0; i < w->arguments.size(); ++i) text += (i ? "," : "") + w->arguments[i].toString();
    return text + ")";
  }
  static std::string coresText(const Node& node) {
    std::string text = "[";
    for (std::size_t i = 0; i < node.coreWaveforms.size(); ++i)
      text += (i ? "," : "") + waveText(node.coreWaveforms[i]);
    return text + "]";
  }
  static std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
  }

  // One text per entry; registers as "R" so that texts compare across calls.
  static std::string describe(const EvalResults& results) {
    std::string text;
    for (const AsmEntry& entry : results.asmList) {
      if (!text.empty()) text += "; ";
      if (!entry.node) {
        const std::string line =
            std::regex_replace(entry.instruction.toString(), std::regex("R[1-9][0-9]*"), "R");
        text += line.substr(line.find_first_not_of('\t'));
        continue;
      }
      const Node& node = *entry.node;
      const PlaySettings& s = node.playSettings;
      if (node.is(eNODE_PLAY)) {
        text += "play " + waveText(node.waveform) + " ch=" + std::to_string(s.channelMask) +
                (s.flagA ? " now" : "") + (s.flagB ? " hold" : "") + " rate=" + std::to_string(s.rate) +
                " mask=" + hex(s.waveField) + " len=" + std::to_string(node.lengthOverride) +
                " lreg=" + std::to_string(node.lengthRegister) + " trig=" + std::to_string(s.modeBits);
      } else if (node.is(eNODE_PLAINLOAD)) {
        text += "plainload " + waveText(node.waveform) + " len=" + std::to_string(node.lengthOverride);
      } else if (node.is(eNODE_DUMMY_PLAY)) {
        text += "dummyPlay";
      } else {
        text += nodeListingText(node);
      }
      if (!node.coreWaveforms.empty()) text += " cores=" + coresText(node);
    }
    return text;
  }
};

}  // namespace orvex::awg::testing
