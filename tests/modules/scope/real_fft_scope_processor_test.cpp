// The spectral chain (mode 3) on hand-made segments: amplitude, power and
// density spectra against numpy, every window's amplitude scaling, the
// sample formats and what the processor refuses.

#include "modules/scope/real_fft_scope_processor.hpp"
#include "scope_chain_fixture.hpp"
#include "support/file_contents.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

using testing::ScopeChain;
using testing::ScopeSegmentShape;

constexpr double kTwoPi = 6.283185307179586;

std::vector<double> cosine(std::size_t n, double cycles, double amplitude) {
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = amplitude * std::cos(kTwoPi * cycles * k / n);
  return x;
}

TEST(RealFftScopeProcessor, ABinCentredToneOfAmplitudeOneGivesOneWithEveryWindow) {
  for (const int32_t window : {0, 1, 2, 3, 4, 16, 17, 18}) {
    SCOPED_TRACE(window);
    ScopeChain chain(3);
    chain.settings.fftWindow = window;
    chain.settings.averagerWeight = 1;
    ASSERT_TRUE(chain.add({cosine(4096, 64, 1.0)}, ScopeSegmentShape{}));
    const std::vector<float> s = chain.channel(0);
    ASSERT_EQ(s.size(), 2048u);
    EXPECT_NEAR(s[64], 1.0, 2e-3);
    if (window == 0) {
      // No leakage: every other bin is empty.
      EXPECT_LT(*std::max_element(s.begin() + 65, s.end()), 1e-4f);
      EXPECT_LT(*std::max_element(s.begin(), s.begin() + 64), 1e-4f);
    }
    EXPECT_EQ(chain.entry().channelMath[0], 2);
  }
  // A constant goes to bin 0, not doubled.
  ScopeChain constant(3);
  constant.add({std::vector<double>(64, 0.5)}, ScopeSegmentShape{});
  EXPECT_NEAR(constant.channel(0)[0], 0.5, 1e-6);
  EXPECT_NEAR(constant.channel(0)[1], 0.0, 1e-6);
}

struct SpectrumCase {
  std::string name;
  int32_t window = 0;
  bool power = false, density = false;
  double dt = 0;
  std::vector<double> x;
  std::vector<double> expected;
};

std::vector<SpectrumCase> spectrumCases() {
  std::istringstream in(testing::fileText(std::string(OX_TEST_DATA_DIR) + "/scope/fft_golden.txt"));
  std::vector<SpectrumCase> cases;
  SpectrumCase c;
  std::size_t n = 0;
  while (in >> c.name >> c.window >> c.power >> c.density >> c.dt >> n) {
    c.x.resize(n);
    for (double& v : c.x) in >> v;
    in >> n;
    c.expected.resize(n);
    for (double& v : c.expected) in >> v;
    cases.push_back(c);
  }
  return cases;
}

TEST(RealFftScopeProcessor, AmplitudePowerAndDensitySpectraMatchNumpy) {
  const std::vector<SpectrumCase> cases = spectrumCases();
  ASSERT_EQ(cases.size(), 8u);
  for (const SpectrumCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeChain chain(3);
    chain.settings.fftWindow = c.window;
    chain.settings.fftPower = c.power;
    chain.settings.fftSpectralDensity = c.density;
    chain.settings.averagerWeight = 0;
    // 2.5 MHz in ticks of 2^-20 s is not whole: the spectrum uses the
    // segment's own interval.
    ScopeSegmentShape shape;
    CoreScopeWave b = testing::scopeSegment({c.x}, shape);
    b.dt = c.dt;
    ASSERT_TRUE(chain.assembler->addBlock(b));
    const std::vector<float> s = chain.channel(0);
    ASSERT_EQ(s.size(), c.expected.size());
    const double top = *std::max_element(c.expected.begin(), c.expected.end());
    for (std::size_t k = 0; k < s.size(); ++k) EXPECT_NEAR(s[k], c.expected[k], 2e-6 * top) << k;
  }
}

TEST(RealFftScopeProcessor, SegmentsUseTheirLargestPowerOfTwoAndAverageMagnitudes) {
  ScopeChain chain(3);
  chain.settings.averagerWeight = 3;
  // 1000 samples: the first 512 make the spectrum, 256 bins per segment.
  std::vector<double> x = cosine(512, 8, 1.0);
  x.resize(1000, 1.0e6);
  ScopeSegmentShape first;
  first.totalSegments = 2;
  ASSERT_TRUE(chain.add({x}, first));
  for (double& v : x) v = -v;  // the opposite phase: the magnitudes average, not the bins
  ScopeSegmentShape second = first;
  second.segment = 1;
  ASSERT_TRUE(chain.add({x}, second));
  const std::vector<float> s = chain.channel(0);
  ASSERT_EQ(s.size(), 512u);
  EXPECT_EQ(chain.history->lastChunkHeader()->gridCols, 256u);
  EXPECT_EQ(chain.entry().channelMath[0], 3);
  EXPECT_NEAR(s[8], 1.0, 1e-5);
  EXPECT_NEAR(s[256 + 8], 1.0, 1e-5);
  EXPECT_LT(s[9], 1e-4f);
  EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished());
}

// The segment as the processor meets it, samples laid out by the caller.
struct DirectFft {
  ScopeSettings settings;
  std::shared_ptr<ScopeHistoryNode> history = std::make_shared<ScopeHistoryNode>(true);
  RealFftScopeProcessor processor{&settings, history, std::make_shared<ChunkNameGenerator>(),
                                  makeTimeTrackerShared()};
  // Two channels of `n` samples each, stored by `format`.
  std::vector<float> run(uint8_t format, std::size_t n) {
    CoreScopeWave b = testing::scopeSegment({std::vector<double>(n), std::vector<double>(n)}, {});
    b.sampleFormat = format;
    // Unscaled: the full scale of the samples applies.
    b.channelScaling.fill(std::numeric_limits<float>::quiet_NaN());
    auto chunk = processor.startSegment(b);
    CoreScopeWave& s = chunk->data.back();
    s.samplesInt32.clear();
    for (std::size_t i = 0; i < 2 * n; ++i) {
      const bool interleaved = (format & 4) != 0;
      const std::size_t channel = interleaved ? i % 2 : i / n;
      const std::size_t k = interleaved ? i / 2 : i % n;
      s.samplesInt32.push_back(
          static_cast<int32_t>(1.0e8 * std::cos(kTwoPi * (channel + 1) * 3 * k / 64) + 1.0e7));
    }
    s.sampleCount = static_cast<uint32_t>(n);
    processor.finishSegment(*chunk);
    const CoreScopeWave& e = history->lastChunk().data.back();
    return std::vector<float>(e.samplesFloat.begin(), e.samplesFloat.end());
  }
};

TEST(RealFftScopeProcessor, InterleavedAndContiguousSamplesGiveOneSpectrumAndOddFormatsAreRefused) {
  DirectFft contiguous;
  DirectFft interleaved;
  const std::vector<float> a = contiguous.run(1, 64);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(interleaved.run(5, 64), a);
  // Full scale 2^31: amplitudes of 1e8 / 2^31 at bins 3 and 6.
  EXPECT_NEAR(a[3], 1.0e8 / 2147483648.0, 1e-6);
  EXPECT_NEAR(a[32 + 6], 1.0e8 / 2147483648.0, 1e-6);
  EXPECT_NEAR(a[0], 1.0e7 / 2147483648.0, 1e-6);
  for (const uint8_t format : {3, 7}) {
    DirectFft odd;
    EXPECT_THAT(testing::thrownBy<OXException>([&] { odd.run(format, 64); }),
                testing::Threw<OXException>(OX_ERROR_GENERAL, "Unknown scope sample format."))
        << int(format);
  }
  // One sample: no bins, an entry without values.
  DirectFft one;
  EXPECT_TRUE(one.run(2, 1).empty());
  EXPECT_EQ(one.history->lastChunk().data.back().totalSamples, 0u);
}

}  // namespace
}  // namespace orvex
