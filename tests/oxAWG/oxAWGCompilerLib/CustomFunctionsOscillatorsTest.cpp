/*
 * Checks the built-ins that set, increment, reset and sweep oscillator phases and frequencies.
 * Each converts degrees or hertz to integer words, stores them to user registers and, where the
 * device has a matching node, records its address. The device type decides the argument list, the
 * registers and the node, while the AWG index and the core's place in its group select the
 * instance. Configuration is therefore set before the device is chosen or the fixture rebuilt.
 */
#include "BuiltinCallCases.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvex::awg::testing {
namespace {

class Oscillators : public BuiltinCallFixture {
 protected:
  // The index has to be in the configuration before setDevice runs, so that the registry under
  // test works with it.
  void on(uint32_t type, uint64_t awgIndex) {
    config.awgIndex = awgIndex;
    setDevice(type);
  }
  Lines load(int32_t reg, uint32_t word) const {
    Lines lines;
    for (const AsmEntry& entry : asmCommands->addi(reg, 0, Value(word))) {
      lines.push_back(entry.instruction.toString());
    }
    return lines;
  }
  // The store line is spelled out as text here. Addresses print in decimal, so 0x17 shows up as
  // 23.
  Lines store(int32_t reg, uint32_t word, uint32_t address) const {
    Lines lines = load(reg, word);
    lines.push_back("\tst R" + std::to_string(reg) + ", " + std::to_string(address));
    return lines;
  }
  static Lines join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
  EvalResultsPtr run(const std::string& name, const Args& args) { return registry->call(name, args, scope); }
  std::vector<uint32_t> recorded() const { return registry->nodeWrites(); }
};

std::string valueFailure(const char* name, int argument) {
  return "value: invalid value for argument " + std::to_string(argument) + " of function " + name;
}

// A constant occupies no register, hence the -1.
EvalResultValue num(double value) { return {eCONST, eTAG_NONE, Value(value), -1}; }

TEST_F(Oscillators, SinePhaseOnPXAWGRecordsTheGeneratorOfTheCore) {
  on(ePXAWG, 2);
  EvalResultsPtr results = run("setSinePhase", {num(1), num(90)});
  // A quarter turn is 2^23 / 4 = 0x200000.
  EXPECT_EQ(listing(*results), store(1, 0x200000, 113));
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eVOID);
  // sines/5/phaseshift
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x1514 + 5 * 0x40, 1}));

  rebuild();
  // A negative phase is kept as two's complement: -45 degrees is -2^20, or 0xFFF00000.
  EXPECT_EQ(listing(*run("incrementSinePhase", {num(0), num(-45)})), store(1, 0xFFF00000, 114));
  // Each core owns two generators, so generator 0 of core 2 is sine 2 * 2 + 0 = 4, and generator 1
  // above was sine 5.
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x1514 + 4 * 0x40, 1}));

  // The core within the group moves the generator too.
  config.groupSize = 2;
  config.groupIndex = 1;
  on(ePXAWG, 1);
  run("setSinePhase", {num(0), num(1)});
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x1514 + 6 * 0x40, 1}));
}

TEST_F(Oscillators, SinePhaseOnSignalGeneratorsRecordsTheChannel) {
  on(eTRQSG, 3);
  // There is no generator argument on these devices. The phase is rounded and not cut off: 30
  // degrees is 2^23 / 12 = 699050.67, which becomes 699051.
  EXPECT_EQ(listing(*run("setSinePhase", {num(30)})), store(1, 699051, 112));
  // The channel is the AWG index, and the nodes of neighbouring channels lie 0x40 apart.
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x9001c + 3 * 0x40, 1}));
  // A channel the table lacks: the stores, and nothing recorded.
  on(eTRQQC_SG, 9);
  EXPECT_EQ(listing(*run("incrementSinePhase", {num(180)})), store(1, 0x400000, 114));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Oscillators, SinePhaseRefusals) {
  EvalResultValue var4{eVAR, eTAG_NONE, Value(), 4};
  // The phase is argument 1 on PXAWG, after the generator, but argument 0 on the signal
  // generators, and the failure texts follow that. The value 1e5 lies beyond the limit of 92160
  // degrees.
  check({
      {eTRQSG,
       "setSinePhase",
       {num(0), num(30)},
       {},
       "function 'setSinePhase' expects 1 arguments, 2 arguments given",
       {}},
      {eTRQQC_SG,
       "incrementSinePhase",
       {},
       {},
       "function 'incrementSinePhase' expects 1 arguments, 0 arguments given",
       {}},
      {ePXAWG,
       "setSinePhase",
       {num(2), num(10)},
       {},
       "setSinePhase expects a sine generator index of 0 or 1",
       {}},
      {ePXAWG,
       "setSinePhase",
       {num(-1), num(10)},
       {},
       "setSinePhase expects a sine generator index of 0 or 1",
       {}},
      {ePXAWG,
       "setSinePhase",
       {var4, num(10)},
       {},
       "function 'setSinePhase' expects (const) as argument",
       {}},
      {eTRQSG, "setSinePhase", {var4}, {}, "function 'setSinePhase' expects (const) as argument", {}},
      {ePXAWG, "setSinePhase", {num(10)}, {}, "setSinePhase expects two const arguments", {}},
      {eTRQQA, "setSinePhase", {num(10)}, {}, "function 'setSinePhase' not supported on TRQQA devices", {}},
      {eVRXLI,
       "incrementSinePhase",
       {num(0), num(10)},
       {},
       "function 'incrementSinePhase' not supported on VRXLI devices",
       {}},
      // Phases whose word would leave its integer range.
      {ePXAWG, "setSinePhase", {num(0), num(1e5)}, {}, valueFailure("setSinePhase", 1), {}},
      {eTRQSG, "incrementSinePhase", {num(std::nan(""))}, {}, valueFailure("incrementSinePhase", 0), {}},
  });
}

TEST_F(Oscillators, ResetOscPhase) {
  // Without an argument the mask is 255, eight set bits, and 256 is the first value refused. A
  // second argument of 1 on TRQSG puts a store of R0 to 123 in front, while 0 on TRQQC_SG adds
  // nothing. VRXQA writes 1 and then R0 to the same register 95, and TRQQA needs a single store.
  check({
      {eTRQSG, "resetOscPhase", {}, join({store(1, 255, 120), store(2, 3, 105)}), "", {}},
      {eTRQSG,
       "resetOscPhase",
       {num(5), num(1)},
       join({{"\tst R0, 123"}, store(1, 5, 120), store(2, 3, 105)}),
       "",
       {}},
      {eTRQQC_SG, "resetOscPhase", {num(5), num(0)}, join({store(1, 5, 120), store(2, 3, 105)}), "", {}},
      {eTRQSG, "resetOscPhase", {num(256)}, {}, "invalid resetOscPhase argument", {}},
      {eTRQSG,
       "resetOscPhase",
       {num(1), num(1), num(1)},
       {},
       "resetOscPhase expects 1 or 2 (TRQSG only) const arguments",
       {}},
      {eTRQSG,
       "resetOscPhase",
       {num(1), text("x")},
       {},
       "function 'resetOscPhase' expects (const) as argument",
       {}},
      {eVRXQA, "resetOscPhase", {}, join({load(1, 1), {"\tst R1, 95", "\tst R0, 95"}}), "", {}},
      {eVRXQA, "resetOscPhase", {num(1)}, {}, "function 'resetOscPhase' expects no arguments", {}},
      {eTRQQA, "resetOscPhase", {}, store(1, 1, 122), "", {}},
      {eTRQQA, "resetOscPhase", {num(1)}, {}, "function 'resetOscPhase' expects no arguments", {}},
      {eVRXLI, "resetOscPhase", {}, {}, "function 'resetOscPhase' not supported on VRXLI devices", {}},
      {ePXAWG,
       "resetOscPhase",
       {num(1), num(1)},
       {},
       "resetOscPhase expects 1 or 2 (TRQSG only) const arguments",
       {}},
  });
}

TEST_F(Oscillators, ResetOscPhaseOnPXAWGWritesThePhaseResetNode) {
  config.groupSize = 2;
  // The node behind the reset belongs to this option, so the call relies on it being installed and
  // adds it to the required options.
  config.deviceOptions = {"NP"};
  on(ePXAWG, 1);
  EvalResultsPtr results = run("resetOscPhase", {});
  // The first two stores have the form of a dedicated node write, with no trap and, despite the
  // group of two, no core sync. The store of 5 to 105 comes after them.
  EXPECT_EQ(listing(*results), join({store(1, 0xFF00, 0x17), store(1, 136, 0x16), store(2, 5, 105)}));
  // Unlike setSinePhase, which returns one void value, this call returns none.
  EXPECT_TRUE(results->values.empty());
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0xdcac, 1}));
  EXPECT_EQ(registry->requiredOptions().count("NP"), 1U);
  EXPECT_EQ(failure("resetOscPhase", {num(1)}), "invalid resetOscPhase argument");
  rebuild();
  // An argument of 0 is valid and still produces the complete sequence, with 0 as the value word.
  EXPECT_EQ(listing(*run("resetOscPhase", {num(0)})),
            join({store(1, 0, 0x17), store(1, 136, 0x16), store(2, 5, 105)}));
}

TEST_F(Oscillators, ConfigFreqSweep) {
  on(eTRQSG, 5);
  // Start 1e6 Hz and step 1e3 Hz at 2.0e9: 2^48 / 2000 = 140737488355 (high
  // half 0x20) and 140737488.
  EvalResultsPtr results = run("configFreqSweep", {num(2), num(1e6), num(1e3)});
  // Each frequency is stored low half first, start at 142 and 143, step at 144 and 145. The
  // oscillator index goes to 140 next, and the store to 105 closes the sequence.
  EXPECT_EQ(listing(*results), join({store(1, 0xC49BA5E3, 142), store(1, 0x20, 143), store(2, 140737488, 144),
                                     store(2, 0, 145), store(3, 2, 140), store(4, 10, 105)}));
  EXPECT_EQ(results->values[0].varType, eVOID);
  // Channels lie 0x80 apart and the oscillators of a channel 0x10 apart, so both indices enter the
  // address.
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x91400 + 5 * 0x80 + 2 * 0x10, 2}));

  on(eTRQQA, 0);
  EXPECT_EQ(listing(*run("configFreqSweep", {num(0), num(1e6), num(0)})),
            join({store(1, 0xC49BA5E3, 142), store(1, 0x20, 143), store(2, 0, 144), store(2, 0, 145),
                  store(3, 0, 140), store(4, 10, 105)}));
  // On TRQQA the sweep is written but no node is recorded, whereas setOscFreq does record one
  // there.
  EXPECT_TRUE(recorded().empty());

  on(eTRQSG, 0);
  // Both values are half the sample rate, the largest size accepted. -1e9 / 2.0e9 is -0.5, so the
  // word is -2^47: low half 0, high half 0xFFFF8000. The positive step gives 0x8000.
  EXPECT_EQ(listing(*run("configFreqSweep", {num(0), num(-1e9), num(1e9)})),
            join({store(1, 0, 142), store(1, 0xFFFF8000, 143), store(2, 0, 144), store(2, 0x8000, 145),
                  store(3, 0, 140), store(4, 10, 105)}));
}

TEST_F(Oscillators, SweepStepAndOscFreq) {
  on(eTRQSG, 0);
  EvalResultsPtr results = run("setSweepStep", {num(3), {eVAR, eTAG_NONE, Value(), 40}});
  // A variable step is stored straight from its own register, so R1 is free for the oscillator
  // index.
  EXPECT_EQ(listing(*results), join({{"\tst R40, 141"}, store(1, 3, 140), store(2, 10, 105)}));
  ASSERT_EQ(results->values.size(), 1U);
  EXPECT_EQ(results->values[0].varType, eVAR);
  // The result is a variable in R1, the register that was loaded with the oscillator index.
  EXPECT_EQ(results->values[0].reg, 1);
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x91400 + 3 * 0x10, 2}));

  rebuild();
  // A constant step has to be loaded first. It takes R1 and moves the later loads up by one
  // register.
  EXPECT_EQ(listing(*run("setSweepStep", {num(1), num(7)})),
            join({store(1, 7, 141), store(2, 1, 140), store(3, 10, 105)}));

  // No range check on the frequency: 5e9 at 2.0e9 is 2.5 * 2^48.
  rebuild();
  // The high half is 2.5 * 2^16 = 0x28000. The 0 stored to 141 first sets the sweep step, the
  // register setSweepStep writes, back to the start.
  EXPECT_EQ(listing(*run("setOscFreq", {num(0), num(5e9)})),
            join({store(1, 0, 141), store(2, 0, 142), store(2, 0x28000, 143), store(3, 0, 140),
                  store(4, 10, 105)}));

  on(eTRQQA, 2);
  run("setOscFreq", {num(0), num(1e6)});
  // The TRQQA nodes have their own base address and lie 0x20 apart per AWG index.
  EXPECT_EQ(recorded(), (std::vector<uint32_t>{0x83600 + 2 * 0x20, 2}));
}

TEST_F(Oscillators, ProgramSampleRateScalesTheFrequencyWords) {
  config.sampleRate = 1e9;
  on(eTRQSG, 0);
  // 1 Hz at 1e9: 2^48 / 1e9 = 281474.97.
  EXPECT_EQ(
      listing(*run("setOscFreq", {num(0), num(1)})),
      join({store(1, 0, 141), store(2, 281474, 142), store(2, 0, 143), store(3, 0, 140), store(4, 10, 105)}));
  config.sampleRate = 0;
  rebuild();
  // No word can be formed at a rate of 0, so both functions blame the first frequency, argument 1
  // after the oscillator index.
  EXPECT_EQ(failure("setOscFreq", {num(0), num(1)}), valueFailure("setOscFreq", 1));
  EXPECT_EQ(failure("configFreqSweep", {num(0), num(1), num(0)}), valueFailure("configFreqSweep", 1));
}

TEST_F(Oscillators, FrequencyAndSweepRefusals) {
  const EvalResultValue var4{eVAR, eTAG_NONE, Value(), 4};
  // At the default rate of 2.0e9 a sweep accepts up to 1e9 in either direction, so 1.5e9 and -2e9
  // fail. setOscFreq has no such limit and fails at 1e14, where the ratio 50000 exceeds 32768 and
  // the word no longer fits. Oscillator 8 is refused on TRQSG and already 1 on TRQQA. The empty
  // argument lists on PXAWG show that device support is checked before the count.
  check({
      {eTRQSG, "configFreqSweep", {num(8), num(0), num(0)}, {}, valueFailure("configFreqSweep", 0), {}},
      {eTRQSG, "configFreqSweep", {num(-1), num(0), num(0)}, {}, valueFailure("configFreqSweep", 0), {}},
      {eTRQQA, "configFreqSweep", {num(1), num(1e6), num(0)}, {}, valueFailure("configFreqSweep", 0), {}},
      {eTRQSG, "configFreqSweep", {num(0), num(1.5e9), num(0)}, {}, valueFailure("configFreqSweep", 1), {}},
      {eTRQSG, "configFreqSweep", {num(0), num(0), num(-2e9)}, {}, valueFailure("configFreqSweep", 2), {}},
      {eTRQSG,
       "configFreqSweep",
       {num(0), num(std::nan("")), num(0)},
       {},
       valueFailure("configFreqSweep", 1),
       {}},
      {eTRQSG,
       "configFreqSweep",
       {num(0), var4, num(0)},
       {},
       "function 'configFreqSweep' expects (const, const, const) as arguments",
       {}},
      {eTRQSG,
       "configFreqSweep",
       {num(0), num(1)},
       {},
       "function 'configFreqSweep' expects 3 arguments, 2 arguments given",
       {}},
      {eTRQSG, "setSweepStep", {num(3), num(-1)}, {}, valueFailure("setSweepStep", 1), {}},
      {eTRQSG,
       "setSweepStep",
       {var4, num(1)},
       {},
       "function 'setSweepStep' expects (const, var) as arguments",
       {}},
      {eTRQSG,
       "setSweepStep",
       {num(1), text("x")},
       {},
       "function 'setSweepStep' expects (const, var) as arguments",
       {}},
      {eTRQSG,
       "setSweepStep",
       {num(1), num(1), num(1)},
       {},
       "function 'setSweepStep' expects 2 arguments, 3 arguments given",
       {}},
      {eTRQSG,
       "setOscFreq",
       {num(0), var4},
       {},
       "function 'setOscFreq' expects (const, const) as arguments",
       {}},
      {eTRQSG, "setOscFreq", {num(0), num(1e14)}, {}, valueFailure("setOscFreq", 1), {}},
      {eTRQQA, "setOscFreq", {num(1), num(1e6)}, {}, valueFailure("setOscFreq", 0), {}},
      {eTRQSG,
       "setOscFreq",
       {num(0)},
       {},
       "function 'setOscFreq' expects 2 arguments, 1 arguments given",
       {}},
      {ePXAWG,
       "setOscFreq",
       {num(0), num(1)},
       {},
       "function 'setOscFreq' not supported on PXAWG devices",
       {}},
      {ePXAWG, "configFreqSweep", {}, {}, "function 'configFreqSweep' not supported on PXAWG devices", {}},
      {ePXAWG, "setSweepStep", {}, {}, "function 'setSweepStep' not supported on PXAWG devices", {}},
  });
}

}  // namespace
}  // namespace orvex::awg::testing
