/*
 * Checks `PidLoopModel`, which turns a device record and advisor settings into five transfer
 * functions arranged in a ring, plus a summary of their time constants. The forward and return
 * path functions combine blocks between the input and output chosen in the model's settings, or
 * take the whole loop when their flag is true. Expected values come from fixtures and from
 * hand-written edge cases. Bad selectors fail when the model is built, whereas a bad path end
 * fails when the path is requested.
 */
#include "modules/pid-advisor/pid_loop_model.hpp"

#include "fixtures.hpp"
#include "oxControlSystems/StateSpace.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvex::pidadvisor {
namespace {

using control::TransferFn;

constexpr double kPi = 3.14159265358979323846;

// Coefficients run from the highest power down, so leading zeros add no value to the polynomial. A
// list made up of zeros becomes empty.
std::vector<double> withoutLeadingZeros(std::vector<double> p) {
  std::size_t k = 0;
  while (k < p.size() && p[k] == 0.0) ++k;
  p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k));
  return p;
}

// Coefficient lists agree to a relative tolerance of the largest one. The
// library pads numerator and denominator to one length, numpy trims them.
void expectPolynomial(std::vector<double> actual, std::vector<double> expected) {
  actual = withoutLeadingZeros(std::move(actual));
  expected = withoutLeadingZeros(std::move(expected));
  // Guards the indexing below. A failed ASSERT leaves just this helper, so the caller goes on to
  // its remaining checks.
  ASSERT_EQ(actual.size(), expected.size());
  double scale = 0.0;
  // With a largest coefficient of 1e6, for example, each entry may be off by 1e-6.
  for (const double v : expected) scale = std::max(scale, std::abs(v));
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(actual[k], expected[k], 1e-12 * scale) << k;
}

void expectTransferFn(const TransferFn& actual, const boost::json::value& expected) {
  // The fixture stores a block as an array of numerator, denominator and delay.
  const auto& e = expected.as_array();
  expectPolynomial(actual.num, fixtures::numbers(e[0]));
  expectPolynomial(actual.den, fixtures::numbers(e[1]));
  EXPECT_NEAR(actual.properties.delay, e[2].to_number<double>(), 1e-18);
  EXPECT_EQ(actual.properties.sampleTime, 0.0);
}

TEST(PidLoopModel, BlocksSummaryAndPathsMatchIndependentModels) {
  // Position is the block index, so the order must follow the ring. A larger `kBlockCount` needs
  // another name here, or the loop reads beyond the array.
  const char* names[] = {"Input", "Demodulator", "PID", "Output", "DUT"};
  for (const boost::json::value& v : fixtures::load("loop_models.json")) {
    const boost::json::object& c = v.as_object();
    SCOPED_TRACE(boost::json::serialize(c.at("family")) + " " + boost::json::serialize(c.at("settings")));
    PidAdvisorSettings settings = fixtures::settings(c.at("settings").as_object());
    const PidLoopModel model(fixtures::record(c.at("family")), settings);
    for (uint64_t k = 0; k < kBlockCount; ++k) {
      SCOPED_TRACE(names[k]);
      expectTransferFn(model.getSystemByIdx(k), c.at("blocks").as_array()[k]);
      EXPECT_EQ(model.getSystemByIdx(k).properties.name, names[k]);
    }
    EXPECT_NEAR(model.sumTimeConstants, c.at("sumTimeConstants").to_number<double>(), 1e-15);
    EXPECT_DOUBLE_EQ(model.dominantTimeConstant, c.at("dominantTimeConstant").to_number<double>());
    EXPECT_EQ(model.dominantOrder, c.at("dominantOrder").to_number<int64_t>());
    EXPECT_EQ(model.integratorCount, c.at("integratorCount").to_number<int64_t>());
    for (const boost::json::value& p : c.at("paths").as_array()) {
      const boost::json::object& path = p.as_object();
      settings.tfInput = path.at("input").to_number<int64_t>();
      settings.tfOutput = path.at("output").to_number<int64_t>();
      // Path ends are taken from the model's settings, so each input and output pair needs a model
      // of its own.
      const PidLoopModel pointed(model.device, settings);
      SCOPED_TRACE(std::to_string(settings.tfInput) + "->" + std::to_string(settings.tfOutput));
      expectTransferFn(forwardPathTransferFn(pointed, false), path.at("forward"));
      expectTransferFn(returnPathTransferFn(pointed, false), path.at("ret"));
    }
  }
}

// The forward path excludes its start, includes its end and wraps after 4; feedback holds the
// blocks left over. From 3 to 1 that is 4, 0, 1 forward and 2, 3 back. With equal ends the forward
// path goes once round the ring and feedback is empty.
TEST(PidLoopModel, PathIndicesAroundTheRing) {
  struct Case {
    uint64_t start, end;
    std::vector<uint64_t> forward, feedback;
  };
  const Case cases[] = {
      {1, 1, {2, 3, 4, 0, 1}, {}}, {0, 4, {1, 2, 3, 4}, {0}}, {3, 1, {4, 0, 1}, {2, 3}},
      {4, 0, {0}, {1, 2, 3, 4}},   {0, 3, {1, 2, 3}, {4, 0}}, {3, 0, {4, 0}, {1, 2, 3}},
      {4, 4, {0, 1, 2, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PidLoopModel::forwardPathIndices(c.start, c.end), c.forward) << c.start << "," << c.end;
    EXPECT_EQ(PidLoopModel::feedbackPathIndices(c.start, c.end), c.feedback) << c.start << "," << c.end;
  }
}

TEST(PidLoopModel, WholeLoopStartsAfterTheDemodulatorAndReturnsOne) {
  PidDeviceRecord device;
  device.setDeviceType("VRXLI");
  PidAdvisorSettings settings;
  // These ends would normally select blocks 1 to 3 and leave 4 and 0 for the return path. The
  // whole-loop flag must override them, which the plain 1/1 return and the summed delay of all
  // five blocks confirm.
  settings.tfInput = 0;
  settings.tfOutput = 3;
  settings.dutSource = 1;
  const PidLoopModel model(device, settings);
  const TransferFn loop = forwardPathTransferFn(model, true);
  const TransferFn back = returnPathTransferFn(model, true);
  EXPECT_EQ(back.num, std::vector<double>{1.0});
  EXPECT_EQ(back.den, std::vector<double>{1.0});
  EXPECT_EQ(back.properties.delay, 0.0);
  double delay = 0.0;
  for (uint64_t k = 0; k < kBlockCount; ++k) delay += model.getSystemByIdx(k).properties.delay;
  EXPECT_DOUBLE_EQ(loop.properties.delay, delay);
}

TEST(PidLoopModel, SummaryEdgeCases) {
  PidDeviceRecord vrx;
  vrx.setDeviceType("VRXLI");
  PidAdvisorSettings settings;
  {
    const PidLoopModel model(vrx, settings);
    EXPECT_DOUBLE_EQ(model.dominantTimeConstant, 1e-4);
    EXPECT_EQ(model.dominantOrder, 4);
    EXPECT_EQ(model.integratorCount, 0);
    // The filter's time constant counts once in the sum, not once per order: 1e-4 here, not 4e-4.
    EXPECT_DOUBLE_EQ(model.sumTimeConstants, 1e-4);
    EXPECT_NEAR(model.getSystemByIdx(kDemodulatorBlock).num.back(), std::pow(2.0, -0.5), 1e-15);
    // No derivative limit: the derivative filter sits at the family's fastest.
    EXPECT_DOUBLE_EQ(model.getSystemByIdx(kPidBlock).den[0], 1.0 / (2.0 * kPi * 14000000.0));
  }
  // VRXLI maps input 4 to kind 1, an input that skips the demodulator, so that block becomes 1
  // with no delay. The sum then holds the 100 kHz auxiliary input pole, about 1.6e-6 s, while the
  // dominant value comes from the 600 MHz signal limit.
  settings.deviceInput = 4;
  {
    const PidLoopModel model(vrx, settings);
    EXPECT_EQ(model.getSystemByIdx(kDemodulatorBlock).den, std::vector<double>{1.0});
    EXPECT_EQ(model.getSystemByIdx(kDemodulatorBlock).properties.delay, 0.0);
    EXPECT_DOUBLE_EQ(model.sumTimeConstants, 1.0 / (2.0 * kPi * 100000.0));
    EXPECT_DOUBLE_EQ(model.dominantTimeConstant, 1.0 / (2.0 * kPi * 600000000.0));
  }
  settings.deviceInput = 0;
  settings.demodOrder = 0;
  // Deliberately huge: if an order of 0 still counted its time constant, this would dominate the
  // summary. The demodulator's gain also becomes 1 here, but its delay stays, unlike with input 4.
  settings.demodTimeConstant = 1.0;
  {
    const PidLoopModel model(vrx, settings);
    EXPECT_EQ(model.getSystemByIdx(kDemodulatorBlock).num, std::vector<double>{1.0});
    EXPECT_EQ(model.getSystemByIdx(kDemodulatorBlock).den, std::vector<double>{1.0});
    EXPECT_EQ(model.getSystemByIdx(kDemodulatorBlock).properties.delay, 1.2e-06);
    EXPECT_EQ(model.dominantOrder, 0);
  }
}

TEST(PidLoopModel, CentreFrequencyAtOrBelowZeroIsGuardedForBothResonators) {
  PidDeviceRecord vrx;
  vrx.setDeviceType("VRXLI");
  for (const int64_t source : {3, 6}) {
    for (const double centre : {0.0, -100.0}) {
      PidAdvisorSettings settings;
      settings.dutSource = source;
      settings.dutFcenter = centre;
      const PidLoopModel model(vrx, settings);
      // The replacement value is kept in the model's own settings, so code that reads the centre
      // frequency from there sees the one the block was built with.
      EXPECT_EQ(model.settings.dutFcenter, 1e-06);
      const TransferFn& dut = model.getSystemByIdx(kDutBlock);
      // `isfinite` rejects infinities and NaN alike, the usual results of dividing by a zero
      // frequency.
      for (const double c : dut.num) EXPECT_TRUE(std::isfinite(c));
      for (const double c : dut.den) EXPECT_TRUE(std::isfinite(c));
      EXPECT_TRUE(std::isfinite(model.sumTimeConstants));
    }
  }
}

TEST(PidLoopModel, ZeroGainsGiveAFiniteOpenLoopResponse) {
  PidDeviceRecord kt2;
  kt2.setDeviceType("KT2");
  PidAdvisorSettings settings;
  settings.pidP = 0.0;
  settings.pidI = 0.0;
  settings.pidD = 0.0;
  settings.dutSource = 1;
  const PidLoopModel model(kt2, settings);
  // A pure delay is not a ratio of polynomials, so `pade` approximates it by one before `feedback`
  // closes the loop.
  const TransferFn closed =
      control::feedback(control::pade(forwardPathTransferFn(model, true)), returnPathTransferFn(model, true));
  const auto step = control::StateSpace(closed).simulate(50, nullptr, 0.0, 1e-3, 0.0);
  ASSERT_EQ(step.size(), 50u);
  // Zero gains make the numerator vanish, so the output is exactly 0 and needs no tolerance.
  for (const auto& point : step) EXPECT_EQ(point.second, 0.0);
}

TEST(PidLoopModel, UnsupportedSelectorsAndIndicesThrow) {
  PidDeviceRecord np;
  np.setDeviceType("NPIA");
  PidAdvisorSettings settings;
  settings.deviceOutput = 1;
  EXPECT_THROW(PidLoopModel(np, settings), OXException);
  // Each bad value is put back before the next one is tried, so a throw can have just one cause.
  // NPIA lacks output 1 and input 11, and the order may not be negative.
  settings.deviceOutput = 0;
  settings.deviceInput = 11;
  EXPECT_THROW(PidLoopModel(np, settings), OXException);
  settings.deviceInput = 0;
  settings.demodOrder = -1;
  EXPECT_THROW(PidLoopModel(np, settings), OXException);
  settings.demodOrder = 4;
  const PidLoopModel model(np, settings);
  // Valid indices are 0 to 4, which makes 5 the first one outside.
  EXPECT_THAT(testing::thrownBy<OXException>([&] { model.getSystemByIdx(5); }),
              testing::Threw<OXException>("Unknown system index in PID model."));
  // The second call builds the same model without throwing, so the failure above belongs to the
  // path lookup; with the whole-loop flag the output index is not used.
  settings.tfOutput = -1;
  EXPECT_THROW(forwardPathTransferFn(PidLoopModel(np, settings), false), OXException);
  EXPECT_NO_THROW(forwardPathTransferFn(PidLoopModel(np, settings), true));
}

}  // namespace
}  // namespace orvex::pidadvisor
