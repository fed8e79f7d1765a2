// The simulated impedance load and AWG sweeper that sweeps are measured
// against: the load's formulas, the instrument's ranging, and the records
// they rewrite in streamed samples.
#include "simserver/sim_awg_sweep.hpp"
#include "simserver/sim_impedance_load.hpp"
#include "simserver/sim_streams.hpp"
#include "simserver/sim_sweep_instruments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace orvex::simserver {
namespace {

constexpr double kPi = 3.141592653589793;

// Copies a T out of one fixed-size record. recordsAt skips whatever precedes the records, and
// memcpy is used because that address need not be aligned for T. The caller must pass the size and
// offset of the stream at hand: records are 80 bytes for impedance, 64 for demodulator and 16 for
// counter samples.
template <class T>
T field(const std::vector<uint8_t>& payload, std::size_t record, std::size_t size, std::size_t offset) {
  T value;
  std::memcpy(&value, payload.data() + viewSamplePayload(payload).recordsAt + record * size + offset,
              sizeof value);
  return value;
}

std::vector<uint8_t> samples(SimStream stream, const std::string& path, uint32_t count,
                             SimStreamState& state) {
  return samplePayload(stream, path, count, state, 1000);
}

TEST(SimImpedanceLoad, ImpedanceVoltageAndCurrentOfEachKind) {
  // At f = 1 / (2 pi R C) a parallel R C is R / (1 + i).
  const double f = 1.0 / (2 * kPi * 1e3 * 1e-6);
  // RC is 1 ms, so f is about 159.15 Hz and 1000 / (1 + i) gives 500 - 500i.
  const SimImpedanceLoad rc = SimImpedanceLoad::parallel(1e3, 1e-6, 0.2);
  EXPECT_NEAR(std::abs(rc.impedance(f) - std::complex<double>(500, -500)), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(rc.voltage(f) / rc.current(f) - rc.impedance(f)), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(rc.voltage(f) + kSimSourceResistance * rc.current(f) - 0.2), 0.0, 1e-15)
      << "the drive splits between source and load";

  const SimImpedanceLoad shorted = SimImpedanceLoad::shorted(0.2);
  // Exact comparison works here: with no load impedance the whole drive falls across the source
  // resistance.
  EXPECT_EQ(shorted.impedance(f), std::complex<double>(0.0));
  EXPECT_EQ(shorted.voltage(f), std::complex<double>(0.0));
  EXPECT_EQ(shorted.current(f), std::complex<double>(0.2 / kSimSourceResistance));

  const SimImpedanceLoad open = SimImpedanceLoad::openCircuit(1e-12);
  // At 1 MHz, 1 pF has a reactance of about 159 kohm, negative imaginary because it is a
  // capacitor.
  EXPECT_NEAR(std::abs(open.impedance(1e6) - std::complex<double>(0, -1.0 / (2 * kPi * 1e-6))), 0.0, 1e-6)
      << "the stray capacitance";
  const SimImpedanceLoad ideal = SimImpedanceLoad::openCircuit(0.0);
  EXPECT_EQ(ideal.current(1e6), std::complex<double>(0.0));
  // With no current nothing drops across the source, so the load shows the full default drive of
  // 0.1 V. The two infinite or zero quantities are checked apart, since voltage over current would
  // divide by zero.
  EXPECT_EQ(ideal.voltage(1e6), std::complex<double>(0.1));
  EXPECT_TRUE(std::isinf(ideal.impedance(1e6).real()));
}

TEST(SimImpedanceLoad, RangesFollowTheSignalAboveTheMinimumOrStaySetByHand) {
  SimNodeTree tree;
  addSweepInstrument(tree, "dev2301", "VRXLI");
  tree.setDouble("/dev2301/oscs/1/freq", 1e3);
  // Selecting oscillator 1 matters: the reading has to follow this node to find the 1 kHz set
  // above.
  tree.setInteger("/dev2301/imps/0/demod/oscselect", 1);
  // 100 kohm at 1 kHz (the capacitor is negligible): about 1 uA, 0.1 V.
  const SimImpedanceLoad load = SimImpedanceLoad::parallel(1e5, 1e-15);

  SimImpedanceReading manual = readImpedanceChannel(tree, "dev2301", load);
  EXPECT_DOUBLE_EQ(manual.frequency, 1e3) << "the channel's oscillator";
  EXPECT_DOUBLE_EQ(manual.currentRange, 0.01);
  EXPECT_DOUBLE_EQ(manual.voltageRange, 1.0);
  // A thousandth of 10 mA is 10 uA, well above the 1 uA flowing. The equality also rules out a
  // voltage flag: 0.1 V is a tenth of its 1 V range.
  EXPECT_EQ(manual.flags, kSimCurrentUnderflow) << "1 uA is below a thousandth of 10 mA";

  tree.setInteger("/dev2301/imps/0/auto/inputrange", 1);
  std::vector<std::string> changed;
  SimImpedanceReading automatic = readImpedanceChannel(tree, "dev2301", load, &changed);
  // The source resistance in series with 100 kohm keeps the current just under 1 uA, so the 1 uA
  // range still holds it.
  EXPECT_DOUBLE_EQ(automatic.currentRange, 1e-6) << "the smallest range that holds 0.9995 uA";
  EXPECT_DOUBLE_EQ(automatic.voltageRange, 0.1);
  EXPECT_EQ(automatic.flags, 0u);
  // The order counts in this comparison: the current input's range comes before the voltage
  // input's.
  EXPECT_EQ(changed, (std::vector<std::string>{"/dev2301/currins/0/range", "/dev2301/sigins/0/range"}));
  EXPECT_DOUBLE_EQ(tree.get("/dev2301/currins/0/range")->d, 1e-6) << "the instrument shows its range";
  changed.clear();
  readImpedanceChannel(tree, "dev2301", load, &changed);
  EXPECT_TRUE(changed.empty()) << "an unchanged range is not written again";

  // Automatic ranging is still on and would settle on 1 uA again, so the minimum is what lifts the
  // range to 100 uA.
  tree.setDouble("/dev2301/raw/currins/0/rangestep/minrange", 1.0000000000000001e-04);
  EXPECT_DOUBLE_EQ(readImpedanceChannel(tree, "dev2301", load).currentRange, 1e-4)
      << "the range step's minimum";
}

TEST(SimImpedanceLoad, RewritesTheChannelsSamplesOnly) {
  SimNodeTree tree;
  addSweepInstrument(tree, "dev2301", "VRXLI");
  tree.setDouble("/dev2301/oscs/0/freq", 2e4);
  // The harmonic is set on demodulator 1 alone, so the impedance and voltage samples keep the
  // oscillator's 20 kHz.
  tree.setInteger("/dev2301/demods/1/harmonic", 2);
  const std::map<std::string, SimImpedanceLoad> loads{{"dev2301", SimImpedanceLoad::parallel(1e3, 1e-9)}};
  const SimImpedanceLoad& load = loads.at("dev2301");
  SimStreamState state;

  auto imp = samples(SimStream::impedance, "/dev2301/imps/0/sample", 2, state);
  applyImpedanceLoads(tree, loads, imp);
  for (std::size_t n = 0; n < 2; ++n) {
    EXPECT_DOUBLE_EQ(field<double>(imp, n, 80, 8), load.impedance(2e4).real());
    EXPECT_DOUBLE_EQ(field<double>(imp, n, 80, 16), load.impedance(2e4).imag());
    EXPECT_DOUBLE_EQ(field<double>(imp, n, 80, 24), 2e4);
    // Roughly 0.1 mA flows, a hundredth of the 10 mA range, so no underflow bit is set.
    EXPECT_EQ(field<uint32_t>(imp, n, 80, 44), 0u);
    EXPECT_DOUBLE_EQ(field<double>(imp, n, 80, 48), 0.01) << "current range";
    EXPECT_DOUBLE_EQ(field<double>(imp, n, 80, 56), 1.0) << "voltage range";
    EXPECT_DOUBLE_EQ(field<double>(imp, n, 80, 64), 0.1) << "drive";
  }
  EXPECT_EQ(field<uint64_t>(imp, 1, 80, 0) - field<uint64_t>(imp, 0, 80, 0), 60000u) << "time stamps kept";

  // Demodulator 0 takes the voltage, demodulator 1 the current (at its
  // harmonic), demodulator 2 nothing of the load.
  auto voltage = samples(SimStream::demod, "/dev2301/demods/0/sample", 1, state);
  auto current = samples(SimStream::demod, "/dev2301/demods/1/sample", 1, state);
  auto other = samples(SimStream::demod, "/dev2301/demods/2/sample", 1, state);
  const auto untouched = other;
  for (auto* payload : {&voltage, &current, &other}) applyImpedanceLoads(tree, loads, *payload);
  EXPECT_DOUBLE_EQ(field<double>(voltage, 0, 64, 8), load.voltage(2e4).real());
  EXPECT_DOUBLE_EQ(field<double>(voltage, 0, 64, 16), load.voltage(2e4).imag());
  EXPECT_DOUBLE_EQ(field<double>(voltage, 0, 64, 24), 2e4);
  // The load is evaluated at the oscillator's 20 kHz; the harmonic shows up in the reported
  // frequency, 2 * 20 kHz = 40 kHz.
  EXPECT_DOUBLE_EQ(field<double>(current, 0, 64, 8), load.current(2e4).real());
  EXPECT_DOUBLE_EQ(field<double>(current, 0, 64, 16), load.current(2e4).imag());
  EXPECT_DOUBLE_EQ(field<double>(current, 0, 64, 24), 4e4);
  EXPECT_EQ(other, untouched);

  // Another device's samples are its own.
  addSweepInstrument(tree, "dev2302", "VRXLI");
  // dev2302 exists in the tree but has no entry in the loads map, so its payload must come back
  // byte for byte.
  auto foreign = samples(SimStream::impedance, "/dev2302/imps/0/sample", 1, state);
  const auto before = foreign;
  applyImpedanceLoads(tree, loads, foreign);
  EXPECT_EQ(foreign, before);
}

class SimAwg : public ::testing::Test {
 protected:
  void SetUp() override { addSweepInstrument(tree_, "dev2301", "VRXLI"); }
  // The last argument marks the value as an integer, taken from the third argument; doubles go in
  // the second with false. Writing a value the node already holds still counts, which is how a
  // second enable of 1 restarts a run.
  void setInt(const std::string& leaf, int64_t v) { tree_.assignNumber(kAwg + leaf, 0, v, true); }
  // The trigger words and auxiliary input 0 of the next `count` samples.
  std::vector<std::pair<uint32_t, double>> next(uint32_t count) {
    auto payload = samples(SimStream::demod, "/dev2301/demods/0/sample", count, state_);
    written_ = applyAwgSweep(tree_, spec_, payload, cursor_);
    std::vector<std::pair<uint32_t, double>> out;
    for (uint32_t n = 0; n < count; ++n)
      out.emplace_back(field<uint32_t>(payload, n, 64, 44), field<double>(payload, n, 64, 48));
    return out;
  }
  // The step index sits from bit 18 up and the mark in bit 11, which goes with trigger 1; the
  // default trigger marks bit 10. For example, step(2, true) is 524288 + 2048 = 526336.
  static uint32_t step(uint32_t k, bool marked) { return k << 18 | (marked ? 1u << 11 : 0); }
  using Samples = std::vector<std::pair<uint32_t, double>>;

  const std::string kAwg = "/dev2301/raw/awgs/0/sweeps/0/";
  SimNodeTree tree_;
  SimAwgSweepSpec spec_;
  SimAwgCursor cursor_;
  SimStreamState state_;
  std::vector<std::string> written_;
};

TEST_F(SimAwg, SelfRunningStepsMarkTheirStartAndSkippedStepsLeaveNoSample) {
  spec_.trigger = 1;
  spec_.samplesPerStep = 3;
  // Step 1 is left out but keeps its number and level: the level is 1.0 + 0.5 * k, so step 2
  // follows step 0 at 2.0. Three remaining steps of three samples make nine, and the last two of
  // the eleven read below fall after the run.
  spec_.skippedSteps = {1};
  spec_.firstLevel = 1.0;
  spec_.levelStep = 0.5;
  EXPECT_EQ(next(2), (Samples{{0, 0.25}, {0, 0.25}})) << "disabled: the samples as they were";
  setInt("mode", 0);
  setInt("count", 4);
  setInt("enable", 1);
  // Cut into pieces of any size, the run is the same.
  Samples run = next(4);
  for (const auto& s : next(7)) run.push_back(s);
  EXPECT_EQ(run, (Samples{{step(0, false), 1.0},
                          {step(0, true), 1.0},
                          {step(0, false), 1.0},
                          {step(2, false), 2.0},
                          {step(2, true), 2.0},
                          {step(2, false), 2.0},
                          {step(3, false), 2.5},
                          {step(3, true), 2.5},
                          {step(3, false), 2.5},
                          {0, 2.5},
                          {0, 2.5}}))
      << "after the last step the output stays";
  // Enabling again starts a new run.
  setInt("enable", 1);
  EXPECT_EQ(next(2), (Samples{{step(0, false), 1.0}, {step(0, true), 1.0}}));
  EXPECT_TRUE(written_.empty());
}

TEST_F(SimAwg, EveryValueIsAStepPutOnTheNamedNode) {
  setInt("mode", 1);
  const std::string target = "/dev2301/oscs/0/freq";
  tree_.assignBytes(kAwg + "node", std::vector<uint8_t>(target.begin(), target.end()));
  tree_.assignNumber(kAwg + "value", 5e3, 0, false);  // before the run: not a step
  setInt("enable", 1);
  EXPECT_EQ(next(2), (Samples{{0, 0.25}, {0, 0.25}}));
  tree_.assignNumber(kAwg + "value", 7e3, 0, false);
  // The mark falls on the second sample after the value arrives, and the step index bits stay zero
  // in this mode, even for later values.
  EXPECT_EQ(next(3), (Samples{{0, 7e3}, {1u << 10, 7e3}, {0, 7e3}}));
  EXPECT_EQ(written_, std::vector<std::string>{"/dev2301/oscs/0/freq"});
  EXPECT_DOUBLE_EQ(tree_.get("/dev2301/oscs/0/freq")->d, 7e3);
  EXPECT_EQ(next(2), (Samples{{0, 7e3}, {0, 7e3}})) << "one mark per value";
  tree_.assignNumber(kAwg + "value", 7e3, 0, false);
  EXPECT_EQ(next(2), (Samples{{0, 7e3}, {1u << 10, 7e3}})) << "the same value again is another step";
  setInt("enable", 0);
  // Disabling leaves the output at the last value; it does not return to the 0.25 seen before the
  // run.
  EXPECT_EQ(next(1), (Samples{{0, 7e3}}));
}

TEST_F(SimAwg, ImpedanceAndCounterSamplesCarryTheMarksToo) {
  setInt("mode", 0);
  setInt("count", 1);
  setInt("enable", 1);
  for (const auto& [stream, path, size, at] :
       {std::make_tuple(SimStream::impedance, "/dev2301/imps/0/sample", 80, 44),
        std::make_tuple(SimStream::counter, "/dev2301/cnts/0/sample", 16, 12)}) {
    // A fresh cursor for each stream makes both see the run from its first sample, though the tree
    // was enabled once.
    SimAwgCursor cursor;
    SimStreamState state;
    auto payload = samples(stream, path, 2, state);
    // Read before the sweep is applied, because the mark must be added to the bits the sample
    // already carries, not replace them.
    const uint32_t own = field<uint32_t>(payload, 1, size, at);
    applyAwgSweep(tree_, spec_, payload, cursor);
    EXPECT_EQ(field<uint32_t>(payload, 1, size, at), own | 1u << 10) << path;
  }
}

}  // namespace
}  // namespace orvex::simserver
