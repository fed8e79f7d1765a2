#pragma once
// A waveform generator on a wavetable of its own, collecting its warnings.

#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::awg::testing {

class WaveformGeneratorFixture : public ::testing::Test {
 protected:
  using Args = std::vector<Value>;

  Signal signal(const std::string& name, const Args& args) { return generator->call(name, args)->signal; }
  std::vector<double> samples(const std::string& name, const Args& args) {
    return generator->call(name, args)->signal.samples;
  }

  // The text of the exception that the call throws, with the argument number
  // of a value exception (-1 for the other class).
  std::pair<std::string, int> failure(const std::string& name, const Args& args) {
    const ::orvex::testing::Thrown thrown =
        ::orvex::testing::thrownBy<WaveformGeneratorValueException, WaveformGeneratorException>(
            [&] { generator->call(name, args); });
    if (!thrown) return {"no exception", -2};
    const auto* value = thrown.as<WaveformGeneratorValueException>();
    return {thrown.what, value ? static_cast<int>(value->argument()) : -1};
  }

  DeviceConstants device = getDeviceConstants(ePXAWG);
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(device, 0x80000000u, 0, "");
  std::vector<std::string> warnings;
  std::shared_ptr<WaveformGenerator> generator = std::make_shared<WaveformGenerator>(
      table, [this](const std::string& text) { warnings.push_back(text); });
};

}  // namespace orvex::awg::testing
