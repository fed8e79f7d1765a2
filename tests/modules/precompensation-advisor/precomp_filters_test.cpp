// The filter maths of the precompensation advisor against the golden values
// of tests/data/modules/precompensation-advisor/make_fixtures.py (scipy's
// lfilter, numpy block sums, exact fractions): the rational filter, the
// fixed-point rule at its band edges, the forward models, both chains and
// the latency; and the realised settings.

#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "support/file_contents.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvex::precomp {
namespace {

// Checks the filter functions directly, without server or module, at one fixed rate. Golden inputs
// and outputs come from a JSON file that is parsed once and shared by the tests, while edge cases
// are worked out by hand in the code. Filter outputs are compared with a tolerance that grows with
// the value; quantised coefficients, taps and latencies have to match exactly. The later tests
// join the single stages into whole chains and check that realised settings reproduce themselves.
constexpr double kFs = 2.4e9;

// The document is parsed on the first call and lives until the program ends, so the references
// handed out stay valid and the tests can run in any order.
const boost::json::object& fixtures() {
  static const boost::json::value data = boost::json::parse(
      testing::fileText(std::string(OX_TEST_DATA_DIR) + "/modules/precompensation-advisor/filters.json"));
  return data.as_object();
}

// to_number also takes integers, so a list may mix 1 and 0.5.
std::vector<double> numbers(const boost::json::value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(e.to_number<double>());
  return out;
}

double num(const boost::json::object& o, const char* key) { return o.at(key).to_number<double>(); }

// A value the script wrote exactly, as a hexadecimal float text.
double exact(const boost::json::value& v) { return std::strtod(v.as_string().c_str(), nullptr); }

// The margin is absolute near 0 and relative for large values: at 1e-12 a wanted 1000 may be off
// by about 1e-9. The size check comes first, so the loop cannot run past the shorter vector. A
// failed ASSERT ends this helper, and the calling test goes on.
void expectClose(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], tolerance * (1.0 + std::fabs(want[i]))) << what << " at " << i;
  }
}

TEST(PrecompFilters, LinearFilterMatchesLfilter) {
  const std::vector<double> x = numbers(fixtures().at("input"));
  for (const auto& c : fixtures().at("lfilter").as_array()) {
    const auto& o = c.as_object();
    // The filter overwrites its argument, so each case starts from a fresh copy of the input.
    std::vector<double> y = x;
    applyLinearFilter(numbers(o.at("a")), numbers(o.at("b")), y);
    expectClose(y, numbers(o.at("y")), 1e-12, "lfilter");
  }
  // A leading 0 runs as 1; an empty numerator gives zeros; one entry of
  // denominator makes a pure FIR.
  std::vector<double> y{1.0, 2.0, 3.0};
  applyLinearFilter({0.0, 0.5}, {1.0}, y);
  // With the leading 0 taken as 1 the rule is y[n] = x[n] - 0.5 y[n-1]: 1, then 2 - 0.5 = 1.5,
  // then 3 - 0.75 = 2.25.
  EXPECT_EQ(y, (std::vector<double>{1.0, 1.5, 2.25}));
  y = {1.0, 2.0};
  applyLinearFilter({1.0}, {}, y);
  EXPECT_EQ(y, (std::vector<double>{0.0, 0.0}));
  y = {1.0, 2.0, 3.0};
  applyLinearFilter({}, {1.0, 1.0}, y);
  // An empty denominator counts as 1, leaving x[n] + x[n-1].
  EXPECT_EQ(y, (std::vector<double>{1.0, 3.0, 5.0}));
}

TEST(PrecompFilters, QuantizeAtItsBandEdges) {
  for (const auto& c : fixtures().at("quantize").as_array()) {
    const auto& pair = c.as_array();
    // Both numbers are read from hexadecimal text, so no decimal rounding can hide a result that
    // is off by one step.
    EXPECT_EQ(quantizeCoefficient(exact(pair[0])), exact(pair[1])) << exact(pair[0]);
  }
  // The mantissa is a signed 18-bit number, from -131072 to 131071. 1.0 would need 131072 and is
  // held one step lower.
  EXPECT_EQ(quantizeCoefficient(1.0), 131071.0 / 131072.0);
  EXPECT_EQ(quantizeCoefficient(0.0625), 131071.0 / std::ldexp(1.0, 21)) << "the top of a band saturates";
  // The negative end of the range is one step longer, so -131072 / 2^21 is exact where +0.0625
  // saturates.
  EXPECT_EQ(quantizeCoefficient(-0.0625), -0.0625);
  EXPECT_EQ(quantizeCoefficient(std::ldexp(1.0, -13)), 65536.0 / std::ldexp(1.0, 29));
  // 0.3 x 131072 = 39321.6, which rounds to 39322.
  EXPECT_EQ(quantizeCoefficient(0.3), 39322.0 / 131072.0);
  EXPECT_TRUE(std::isnan(quantizeCoefficient(std::nan(""))));
}

TEST(PrecompFilters, ForwardModelsMatchTheirGoldenValues) {
  const std::vector<double> x = numbers(fixtures().at("input"));
  for (const auto& c : fixtures().at("stages").as_array()) {
    const auto& o = c.as_object();
    const std::string kind(o.at("kind").as_string());
    std::vector<double> y = x;
    if (kind == "exponential") {
      const auto [c0, c1] = exponentialCoefficients(num(o, "tau"), num(o, "amp"), kFs);
      // The coefficients must agree bit for bit; the simulated output gets a tolerance because it
      // sums many rounded products.
      EXPECT_EQ(c0, exact(o.at("c0")));
      EXPECT_EQ(c1, exact(o.at("c1")));
      simulateExponential(y, num(o, "tau"), num(o, "amp"), kFs);
    } else if (kind == "highpass") {
      simulateHighpass(y, num(o, "tau"), kFs);
    } else {
      simulateBounce(y, num(o, "delay"), num(o, "amp"), kFs);
    }
    expectClose(y, numbers(o.at("y")), 1e-12, kind);
  }
  // Shorter than one block: the states are never fed.
  const auto& shortCase = fixtures().at("shortExponential").as_object();
  std::vector<double> y = numbers(shortCase.at("x"));
  simulateExponential(y, 1e-8, 0.5, kFs);
  expectClose(y, numbers(shortCase.at("y")), 1e-15, "short");
}

TEST(PrecompFilters, ExponentialCoefficientLimits) {
  // Amplitudes are held at -0.999999, which keeps 1 + A above zero, and NaN counts as amplitude 0.
  EXPECT_EQ(exponentialCoefficients(1e-6, -5.0, kFs), exponentialCoefficients(1e-6, -0.999999, kFs));
  EXPECT_EQ(exponentialCoefficients(1e-6, std::nan(""), kFs), exponentialCoefficients(1e-6, 0.0, kFs));
  EXPECT_EQ(exponentialCoefficients(0.0, 0.2, kFs).first, 1.0 / 16) << "tau 0 computes as 1e-32: g = 1";
  // So long that 16 g is below 2^-30: the reverse gain is 1/16, the forward
  // state frozen.
  EXPECT_EQ(exponentialCoefficients(1e3, 0.1, kFs).first, 1.0 / 16);
  std::vector<double> frozen{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
                             1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  simulateExponential(frozen, 1e3, 0.1, kFs);
  // Here 1.1 is 1 + A and the inner bracket is the gain g, about 3.8e-13, so 16 g is far below
  // 2^-30. As the state never moves, all samples come out as 1 - q2, about 0.909, instead of
  // drifting with time.
  const double q2 = quantizeCoefficient(0.1 / (1.1 - (1.0 - std::exp(-1.0 / (kFs * 1e3 * 1.1)))));
  for (double v : frozen) EXPECT_DOUBLE_EQ(v, 1.0 - q2);
}

TEST(PrecompFilters, FirTapsAndBounceLengths) {
  // The first 8 taps act on one sample each; from the ninth on a tap covers two samples, so 9
  // appears twice. 40 taps therefore give 8 + 32 x 2 = 72 entries.
  EXPECT_EQ(firFilter({1, 2, 3, 4, 5, 6, 7, 8}).denominator, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(firFilter({1, 2, 3, 4, 5, 6, 7, 8, 9}).denominator,
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
  EXPECT_EQ(firFilter(std::vector<double>(40, 0.0)).denominator.size(), 72u);
  EXPECT_EQ(firFilter({}).numerator, std::vector<double>{1.0});
  // 5 ns at 2.4e9 Hz is 12 samples, so the echo sits 12 places after the leading 1, which makes 13
  // entries. At 0.1 ns, 0.24 rounds to 0 and the echo falls onto the leading 1, giving 1.5.
  EXPECT_EQ(bounceFilter(5e-9, 0.5, kFs).denominator.size(), 13u);
  EXPECT_EQ(bounceFilter(0.1e-9, 0.5, kFs).denominator, std::vector<double>{1.5}) << "0 samples";
  EXPECT_EQ(bounceSamples(std::nan(""), kFs), 0u);
  // Zero samples: forwards times 1 + A, backwards divided by it.
  FilterSettings s;
  s.bounceEnabled = true;
  s.bounceDelay = 0.1e-9;
  s.bounceAmplitude = 0.25;
  // The factor is 1 + 0.25: 2 becomes 2.5 and 4 becomes 5, and the backward chain undoes it
  // exactly.
  EXPECT_EQ(forwardChain({2.0, 4.0}, s), (std::vector<double>{2.5, 5.0}));
  EXPECT_EQ(backwardChain({2.5, 5.0}, s), (std::vector<double>{2.0, 4.0}));
}

// The listed exponentials fill the slots from 0 and are enabled, so a case must not list more than
// there are slots. Parameters of the other stages are read when the stage is on; a case may leave
// them out otherwise.
FilterSettings settingsOf(const boost::json::object& o) {
  FilterSettings s;
  std::size_t i = 0;
  for (const auto& e : o.at("exponentials").as_array()) {
    const auto v = numbers(e);
    s.exponentials[i++] = {true, v[0], v[1]};
  }
  s.highpassEnabled = o.at("highpass").as_bool();
  if (s.highpassEnabled) s.highpassTimeConstant = num(o, "highpassTau");
  s.bounceEnabled = o.at("bounce").as_bool();
  if (s.bounceEnabled) {
    s.bounceDelay = num(o, "bounceDelay");
    s.bounceAmplitude = num(o, "bounceAmp");
  }
  s.firEnabled = o.at("fir").as_bool();
  if (s.firEnabled) s.firCoefficients = numbers(o.at("firCoefficients"));
  return s;
}

TEST(PrecompFilters, ChainsAndLatencyMatchTheirGoldenValues) {
  const std::vector<double> wave = numbers(fixtures().at("stepWave"));
  for (const auto& c : fixtures().at("chains").as_array()) {
    const auto& o = c.as_object();
    const FilterSettings s = settingsOf(o.at("settings").as_object());
    expectClose(forwardChain(wave, s), numbers(o.at("forward")), 1e-12, "forward");
    // The backward chain feeds its output back into itself, so rounding errors can build up and
    // the margin is wider than forwards.
    expectClose(backwardChain(wave, s), numbers(o.at("backward")), 1e-9, "backward");
    EXPECT_EQ(latencySamples(s), o.at("latency").to_number<int64_t>());
  }
  // The stage that is enabled in the second slot counts like any other.
  FilterSettings two;
  two.exponentials[3].enabled = true;
  two.exponentials[7].enabled = true;
  // Each enabled exponential counts 88, wherever it sits, and the base is added once: 176 + 72 =
  // 248.
  EXPECT_EQ(latencySamples(two), 2 * 88 + 72);
  EXPECT_TRUE(forwardChain({}, two).empty());
  EXPECT_TRUE(backwardChain({}, two).empty());

  const std::vector<std::pair<std::string, int32_t>> table{
      {"base", 72}, {"exponential", 88}, {"highpass", 96}, {"bounce", 32}, {"FIR", 136}};
  // The table is a list of pairs, so the order of the entries is compared as well as the numbers.
  EXPECT_EQ(latencyTable(), table);
}

TEST(PrecompFilters, HighpassAloneCompensatesDroop) {
  FilterSettings s;
  s.highpassEnabled = true;
  s.highpassTimeConstant = 1e-7;
  // The time constant of 1e-7 s is 240 samples, so 2000 samples cover more than 8 of them and the
  // drift is clear at the end.
  std::vector<double> step(2000, 1.0);
  const auto back = backwardChain(step, s);
  const auto forward = forwardChain(step, s);
  // Backwards the flat step sags without crossing zero; forwards it climbs.
  EXPECT_LT(back.back(), back.front());
  EXPECT_GT(back.back(), 0.0);
  EXPECT_GT(forward.back(), forward.front());
}

TEST(PrecompFilters, RealisedSettings) {
  struct ExpCase {
    double tau, amp;
  };
  // Realising turns a setting into fixed-point coefficients and back. The result may differ
  // slightly from the request but must lead to the same coefficients again, or the values would
  // creep with each pass.
  for (const ExpCase c : {ExpCase{1e-6, 0.0}, ExpCase{1e-6, 0.1}, ExpCase{1e-8, 0.5}}) {
    const auto r = realiseExponential(c.tau, c.amp, kFs);
    EXPECT_LT(std::fabs(r.timeConstant - c.tau) / c.tau, 1e-4) << c.tau;
    // The relative error divides by the amplitude, so amplitude 0 is checked separately below.
    if (c.amp != 0.0) {
      EXPECT_LT(std::fabs(r.amplitude - c.amp) / c.amp, 1e-4);
    }
    // A second pass gives the same coefficients back.
    EXPECT_EQ(exponentialCoefficients(r.timeConstant, r.amplitude, kFs),
              exponentialCoefficients(c.tau, c.amp, kFs));
  }
  const auto plain = realiseExponential(1e-6, 0.0, kFs);
  EXPECT_EQ(plain.amplitude, 0.0);
  // The direction of the rounding depends on the setting: up for 1e-6 with amplitude 0, down for
  // 1e-6 with 0.1.
  EXPECT_GT(plain.timeConstant, 1e-6);
  EXPECT_LT(plain.timeConstant, 1e-6 * (1 + 1e-5));
  EXPECT_LT(realiseExponential(1e-6, 0.1, kFs).timeConstant, 1e-6);
  EXPECT_GT(realiseExponential(1e-6, 0.1, kFs).amplitude, 0.1);
  EXPECT_LT(realiseExponential(1e-8, 0.5, kFs).timeConstant, 1e-8);
  EXPECT_LT(realiseExponential(1e-8, 0.5, kFs).amplitude, 0.5);

  const double hp = realiseHighpassTimeConstant(1e-6, kFs);
  EXPECT_GT(hp, 1e-6);
  EXPECT_LT(hp, 1e-6 * (1 + 1e-5));
  EXPECT_EQ(realiseHighpassTimeConstant(hp, kFs), hp) << "reproduces itself";
  EXPECT_NEAR(realiseHighpassTimeConstant(1.0, kFs), 0.1118, 1e-4);
  // The lower limit is half a sample: 0.5 / 2.4e9 = 2.083e-10 s.
  EXPECT_NEAR(realiseHighpassTimeConstant(1e-12, kFs), 2.083e-10, 1e-13);
  EXPECT_EQ(realiseHighpassTimeConstant(std::nan(""), kFs), realiseHighpassTimeConstant(0.0, kFs));

  EXPECT_EQ(realiseBounceDelay(5e-9, kFs), 12 / kFs);
  EXPECT_EQ(realiseBounceDelay(1.23e-9, kFs), 3 / kFs);
  // 2e-7 s would be 480 samples; the delay is held at 248.
  EXPECT_EQ(realiseBounceDelay(2e-7, kFs), 248 / kFs);
  EXPECT_EQ(realiseBounceDelay(std::nan(""), kFs), 0.0);
  EXPECT_EQ(realiseBounceDelay(5e-9, 0.0), 0.0) << "no sample at a rate of 0";

  const auto fir = realiseFirCoefficients({0.3, 5.0, -7.0, std::nan("")});
  ASSERT_EQ(fir.size(), 40u);
  // 0.3 x 32768 = 9830.4 rounds down to 9830, which is why the realised tap lies below 0.3.
  EXPECT_EQ(fir[0], std::round(0.3 * 32768) / 32768);
  EXPECT_LT(fir[0], 0.3);
  EXPECT_EQ(fir[1], 4.0);
  EXPECT_EQ(fir[2], -4.0);
  EXPECT_EQ(fir[3], 0.0);
  // Taps beyond the fortieth are dropped, and shorter lists are filled up to 40.
  EXPECT_EQ(realiseFirCoefficients(std::vector<double>(50, 1.0)), std::vector<double>(40, 1.0));
}

}  // namespace
}  // namespace orvex::precomp
