// FFT plans, windows and the filter response against values written by
// numpy and scipy (tests/data/fft/make_fft_golden.py).
#include "oxInterface/oxCore/signals/FftWindow.hpp"
#include "oxInterface/oxCore/signals/FftwPlan.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex {
namespace {

// Parses the golden file on the first call and keeps the map in a function-local static for the
// rest of the run. Each line is a name, a count and that many numbers. If the file cannot be
// opened the map stays empty and the initializer throws, so the static remains unset and the next
// call tries again.
const std::map<std::string, std::vector<double>>& golden() {
  static const auto cases = [] {
    std::map<std::string, std::vector<double>> read;
    std::ifstream in(std::string(OX_TEST_DATA_DIR) + "/fft/fft_golden.txt");
    std::string text;
    while (std::getline(in, text)) {
      std::istringstream line(text);
      std::string name;
      std::size_t count = 0;
      line >> name >> count;
      std::vector<double>& values = read[name];
      values.resize(count);
      for (double& v : values) {
        std::string number;
        // A line with fewer numbers than its count leaves the string empty, and stod then throws
        // instead of leaving a zero among the expected values.
        line >> number;
        v = std::stod(number);
      }
    }
    if (read.empty()) throw std::runtime_error("no FFT golden values");
    return read;
  }();
  return cases;
}

// Throws with the name of a missing case, so a misspelt key is not mistaken for an empty one. The
// returned reference stays valid because the map is not changed once it is built.
const std::vector<double>& goldenCase(const std::string& name) {
  const auto found = golden().find(name);
  if (found == golden().end()) throw std::runtime_error("no golden case " + name);
  return found->second;
}

// Pairs the number that makeFftWindow takes with the name used in the golden keys.
struct WindowKind {
  uint32_t number;
  const char* name;
};
constexpr WindowKind kWindows[] = {{1, "hann"},         {2, "hamming"}, {3, "blackmanharris"}, {4, "flattop"},
                                   {16, "exponential"}, {17, "cosine"}, {18, "cosinesquare"}};

TEST(FftWindow, CoefficientsAreTheFormulasBitForBitAndMatchScipy) {
  for (const WindowKind& kind : kWindows) {
    for (uint64_t n : {1u, 2u, 5u, 16u, 257u}) {
      const auto window = makeFftWindow(kind.number, n);
      // For number 1 and length 16 the key is window_hann_16. The comparison below is exact, with
      // no tolerance, so a reordered floating-point expression in the window code can already fail
      // it.
      const auto& expected = goldenCase(std::string("window_") + kind.name + "_" + std::to_string(n));
      ASSERT_EQ(window->size(), n);
      EXPECT_EQ(window->type(), kind.number);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(window->value(i), expected[i]) << kind.name << " " << n << " " << i;
    }
    const auto scipy = golden().find(std::string("scipy_") + kind.name + "_257");
    // Kinds without a scipy case are covered by the exact comparison alone.
    if (scipy == golden().end()) continue;
    const auto window = makeFftWindow(kind.number, 257);
    for (std::size_t i = 0; i < 257; ++i)
      EXPECT_NEAR(window->value(i), scipy->second[i], 1e-15) << kind.name << i;
  }
  EXPECT_EQ(makeFftWindow(0, 0)->size(), 0u);
  EXPECT_EQ(makeFftWindow(1, 0)->size(), 0u);
}

// Coherent gain is the mean coefficient, and noise bandwidth is the mean square divided by the
// squared mean. For a long Hann window that is 0.5 and 0.375 / 0.25 = 1.5. The tolerance of 1e-5
// leaves room for the difference between a window of 2^20 points and the limit.
TEST(FftWindow, GainsAndNoiseBandwidthsAreTheLongWindowMeans) {
  constexpr uint64_t n = 1 << 20;
  for (const WindowKind& kind : kWindows) {
    const auto window = makeFftWindow(kind.number, n);
    double sum = 0;
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += window->value(i);
      squares += window->value(i) * window->value(i);
    }
    const double mean = sum / n;
    EXPECT_NEAR(window->coherentGain(), mean, 1e-5) << kind.name;
    EXPECT_NEAR(window->noiseEquivalentBandwidth(), (squares / n) / (mean * mean), 1e-5) << kind.name;
  }
  // Number 0 is not in kWindows, so its unit coefficients and gain are checked here.
  const auto rectangular = makeFftWindow(0, 7);
  EXPECT_EQ(rectangular->size(), 7u);
  EXPECT_EQ(rectangular->value(3), 1.0);
  EXPECT_EQ(rectangular->coherentGain(), 1.0);
}

TEST(FftWindow, UnknownNumbersAreRefusedAndTheCacheKeepsTheNewestTen) {
  // 5 and 15 are the ends of the gap between the known numbers 4 and 16, 19 lies just past the
  // last one, and 0xFFFFFFFF is the largest value the type holds.
  for (uint32_t number : {5u, 15u, 19u, 0xFFFFFFFFu}) {
    EXPECT_THAT(testing::thrownBy<OXAPIException>([&] { makeFftWindow(number, 8); }),
                testing::Threw<OXAPIException>(::testing::HasSubstr("Unknown FFT window function.")))
        << number;
  }
  FftWindowCache cache;
  // Holding the shared pointers keeps an evicted window alive, so a newly made one cannot get the
  // same address and the inequality check below means something.
  std::vector<std::shared_ptr<FftWindow>> made;
  for (uint64_t n = 1; n <= 10; ++n) made.push_back(cache.get(1, n));
  EXPECT_EQ(cache.get(1, 1), made[0]);  // a hit: same window, order unchanged
  cache.get(1, 11);                     // the first key made goes
  EXPECT_EQ(cache.size(), 10u);
  // The earlier hit did not save length 1: eviction goes by the order of insertion, not of use.
  // This call makes a new window and pushes out length 2, which is why the next check asks for
  // length 3.
  EXPECT_NE(cache.get(1, 1), made[0]);
  EXPECT_EQ(cache.get(1, 3), made[2]);
  EXPECT_THROW(cache.get(7, 8), OXAPIException);
}

template <class T>
void expectSpectrum(const std::vector<double>& expected, const std::complex<T>* got, std::size_t bins,
                    double tolerance) {
  // Expected values hold real and imaginary parts in turn, so bin k sits at 2k and 2k + 1.
  // Checking the size first keeps the loop inside the vector.
  ASSERT_EQ(expected.size(), 2 * bins);
  for (std::size_t k = 0; k < bins; ++k) {
    EXPECT_NEAR(got[k].real(), expected[2 * k], tolerance) << k;
    EXPECT_NEAR(got[k].imag(), expected[2 * k + 1], tolerance) << k;
  }
}

TEST(FftwPlan, BothPrecisionsMatchNumpy) {
  // Even, odd, power-of-two and other lengths. A real transform yields n / 2 + 1 bins with integer
  // division: 5 for length 8 and 4 for length 7.
  for (uint64_t n : {8u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    const std::string size = std::to_string(n);
    const auto& real = goldenCase("fft_input_real_" + size);
    const auto& cplx = goldenCase("fft_input_complex_" + size);
    const auto& realSpectrum = goldenCase("rfft_" + size);
    const auto& spectrum = goldenCase("fft_" + size);

    RealToComplexDoubleFft r2c;
    r2c.resize(n);
    ASSERT_EQ(r2c.inputSize(), n);
    ASSERT_EQ(r2c.outputSize(), n / 2 + 1);
    for (std::size_t i = 0; i < n; ++i) r2c.setInput(i, real[i]);
    r2c.execute();
    expectSpectrum(realSpectrum, r2c.output(), n / 2 + 1, 1e-11);

    ComplexToComplexDoubleFft c2c;
    c2c.resize(n);
    for (std::size_t i = 0; i < n; ++i) c2c.setInput(i, cplx[2 * i], cplx[2 * i + 1]);
    c2c.execute();
    expectSpectrum(spectrum, c2c.output(), n, 1e-11);

    RealToComplexFloatFft r2cf;
    r2cf.resize(n);
    for (std::size_t i = 0; i < n; ++i) r2cf.setInput(i, static_cast<float>(real[i]));
    r2cf.execute();
    // Single precision gets a tolerance that grows with the square root of the length, for example
    // 1.6e-3 at 64.
    expectSpectrum(realSpectrum, r2cf.output(), n / 2 + 1, 2e-4 * std::sqrt(double(n)));
    // Single-sided amplitude: bin 0 plain, every other bin doubled.
    EXPECT_FLOAT_EQ(r2cf.magnitude(0), std::abs(r2cf.output()[0]));
    // The last bin is doubled too, even for even n, where it is the Nyquist bin.
    EXPECT_FLOAT_EQ(r2cf.magnitude(n / 2), 2 * std::abs(r2cf.output()[n / 2]));

    ComplexToComplexFloatFft c2cf;
    c2cf.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      c2cf.setInput(i, static_cast<float>(cplx[2 * i]), static_cast<float>(cplx[2 * i + 1]));
    }
    c2cf.execute();
    expectSpectrum(spectrum, c2cf.output(), n, 2e-4 * std::sqrt(double(n)));
    // The complex transform has both sides of the spectrum, so its magnitude is not doubled.
    EXPECT_FLOAT_EQ(c2cf.magnitude(1), std::abs(c2cf.output()[1]));
  }
}

TEST(FftwPlan, ResizingKeepsOrReplacesThePlanAndAnEmptyPlanDoesNothing) {
  RealToComplexDoubleFft fft;
  fft.execute();  // no plan yet: nothing happens
  EXPECT_EQ(fft.size(), 0u);
  fft.resize(8);
  fft.setInput(3, 1.0);
  fft.resize(8);  // the same length keeps plan and buffers
  fft.execute();
  // A lone unit sample has magnitude 1 in every bin, wherever it stands. The check fails if the
  // second resize loses the sample, or if inputs that were never set contribute to the sum.
  EXPECT_NEAR(std::abs(fft.output()[1]), 1.0, 1e-12);
  fft.resize(7);
  EXPECT_EQ(fft.size(), 7u);
  EXPECT_EQ(fft.inputSize(), 7u);
  EXPECT_EQ(fft.outputSize(), 4u);
}

TEST(FftLengths, FloorPowersOfTwo) {
  // Zero stays zero, and results are capped at 2^24, as the last two cases show.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0}, {1, 1}, {3, 2}, {1000, 512}, {1024, 1024}, {(1u << 24) + 5, 1u << 24}, {~0ull, 1u << 24}};
  for (const auto& [n, floor] : cases) {
    EXPECT_EQ(floorPowerOfTwo(n), floor) << n;
    // The halving is an integer division, so an input of 1 gives 0 and 1000 gives 256.
    EXPECT_EQ(halfFloorPowerOfTwo(n), floor / 2) << n;
  }
}

TEST(DemodFilterResponse, MatchesNumpyAndRecomputesOnlyOnChange) {
  struct Case {
    const char* name;
    double tau;
    uint64_t order;
    double spacing;
    uint64_t count;
  };
  // The names repeat tau, order, spacing and count as text, so changing an argument means changing
  // the key and the golden file with it.
  for (const Case& c : {Case{"filter_0.001_1_10.0_50", 1e-3, 1, 10.0, 50},
                        Case{"filter_0.00025_4_100.0_64", 2.5e-4, 4, 100.0, 64},
                        Case{"filter_0.1_8_0.5_33", 0.1, 8, 0.5, 33}}) {
    DemodFilterResponse filter;
    filter.update(c.tau, c.order, c.spacing, c.count);
    const auto& expected = goldenCase(c.name);
    ASSERT_EQ(filter.response().size(), expected.size());
    EXPECT_EQ(filter.value(0), 1.0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The relative part follows the size of the value; the absolute part keeps the bound usable
      // where the response is close to zero.
      EXPECT_NEAR(filter.value(i), expected[i], 1e-14 + 1e-12 * expected[i]) << c.name << " " << i;
    }
  }
  DemodFilterResponse flat;
  // A time constant of zero gives a flat response of exactly 1, whatever the order.
  flat.update(0.0, 3, 10.0, 5);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(flat.value(i), 1.0);
  const double* before = flat.response().data();
  flat.update(0.0, 3, 10.0, 5);  // unchanged: nothing recomputed or reallocated
  EXPECT_EQ(flat.response().data(), before);
  // A new count alone is enough to make update compute again.
  flat.update(0.0, 3, 10.0, 9);
  EXPECT_EQ(flat.response().size(), 9u);
}

}  // namespace
}  // namespace orvex
