// The zoom-FFT engine fed with hand-made demodulator samples: when
// transforms are due and how long they are, which samples a transform
// takes once the ring has wrapped, restarts, and the layout of a spectrum.

#include "modules/zoom-fft/binary_fft.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using namespace zoomfft;

constexpr uint64_t kInterval = 256;
constexpr double kTimeBase = 1.0 / 60e6;

// Sample k: time stamp 1000 + k * interval, x + iy = exp(i k / 10), and the
// frequency field k, so that a frequency-mode transform shows which samples
// it took.
std::vector<OXDemodSample> samples(uint64_t first, uint64_t count, uint64_t gap = 0) {
  std::vector<OXDemodSample> out(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t k = first + i;
    out[i].timeStamp = 1000 + k * kInterval + gap;
    out[i].x = std::cos(0.1 * static_cast<double>(k));
    out[i].y = std::sin(0.1 * static_cast<double>(k));
    out[i].frequency = static_cast<double>(k);
    out[i].phase = 0.1 * static_cast<double>(k);
  }
  return out;
}

BinaryFFT engine(uint64_t bit, uint64_t mode = 0, double overlap = 0.0, int32_t window = 1,
                 bool absolute = false) {
  return BinaryFFT(bit, mode, absolute, overlap, 0, 1e-3, 3, kTimeBase, window);
}

// Feeds events of `eventSize` samples and notes, per event, the length of
// the transform due (0 for none) and whether it was complete.
struct Step {
  uint64_t points;
  bool complete;
  bool operator==(const Step& o) const { return points == o.points && complete == o.complete; }
};

std::vector<Step> schedule(BinaryFFT& fft, uint64_t events, uint64_t eventSize) {
  std::vector<Step> steps;
  for (uint64_t e = 0; e < events; ++e) {
    const auto s = samples(e * eventSize, eventSize);
    fft.append(s.data(), s.size());
    if (fft.transformDue()) {
      fft.doFFT();
      steps.push_back({fft.points(), fft.complete()});
    } else {
      steps.push_back({0, false});
    }
  }
  return steps;
}

TEST(BinaryFft, ShortThenCompleteTransformsSpacedByTheOverlap) {
  struct Case {
    uint64_t bit;
    double overlap;
    std::vector<Step> expected;  // per event of 10 samples
  };
  const Step none{0, false}, s16{16, false}, c16{16, true}, c32{32, true};
  const Case cases[] = {
      {5, 0.0, {none, s16, none, c32, none, none, none, c32, none, none, none, c32}},
      {5, 0.5, {none, s16, none, c32, none, c32, none, c32, none, c32, none, c32}},
      // The first transform, at 16 samples, is already complete.
      {4, 0.0, {none, c16, none, c16, none, c16, none, c16, none, c16, none, c16}},
      // 16 points never fit a ring of 8.
      {3, 0.0, {none, none, none, none, none, none, none, none, none, none, none, none}},
  };
  for (const Case& c : cases) {
    BinaryFFT fft = engine(c.bit, 0, c.overlap);
    const auto steps = schedule(fft, 12, 10);
    ASSERT_EQ(steps.size(), c.expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i], c.expected[i]) << "bit " << c.bit << " overlap " << c.overlap << " event " << i + 1
                                         << ": points " << steps[i].points;
    }
  }
}

TEST(BinaryFft, AWrappedShortTransformTakesTheNewestSamplesInOrder) {
  // 100 samples into a ring of 32: the 16-point transform is due. It takes
  // samples 84 to 99, not the older ones that sit after the write position.
  BinaryFFT fft = engine(5, 3, 0.0, 0);
  const auto s = samples(0, 100);
  fft.append(s.data(), s.size());
  ASSERT_TRUE(fft.transformDue());
  ASSERT_EQ(fft.points(), 16u);
  fft.doFFT();
  CoreSpectrumWave wave(1, 0);
  fft.fillSpectrum(wave);
  // Rectangular window: bin 0 is the mean of the frequency fields.
  EXPECT_DOUBLE_EQ(wave.getSignal("x")[0], (84.0 + 99.0) / 2.0);
  // Bin 1 of a ramp of 16 consecutive values: 2/16 * (-8 + 8i / tan(pi/16))
  // scaled by one-sided doubling; a splice would change it.
  const double re = 2.0 / 16.0 * -8.0;
  const double im = 2.0 / 16.0 * 8.0 / std::tan(3.141592653589793 / 16.0);
  EXPECT_NEAR(wave.getSignal("x")[1], re, 1e-9);
  EXPECT_NEAR(wave.getSignal("y")[1], im, 1e-9);
}

TEST(BinaryFft, GapsAndRestartsStartOverWithShortTransforms) {
  BinaryFFT fft = engine(5);
  auto feed = [&](uint64_t first, uint64_t count, uint64_t gap = 0) {
    const auto s = samples(first, count, gap);
    fft.append(s.data(), s.size());
    const bool due = fft.transformDue();
    return Step{due ? fft.points() : 0, due && fft.complete()};
  };
  EXPECT_EQ(feed(0, 40), (Step{16, false}));
  EXPECT_EQ(feed(40, 10), (Step{32, true}));
  // One sample lost: the engine starts over and learns the interval again.
  EXPECT_EQ(feed(51, 10, 0), (Step{0, false}));
  EXPECT_EQ(fft.bufferedSamples(), 10u);
  EXPECT_EQ(feed(61, 10), (Step{16, false}));
  EXPECT_EQ(feed(71, 10), (Step{0, false})) << "30 samples since the restart do not fill the ring";
  EXPECT_EQ(feed(81, 10), (Step{32, true}));
  // A settings change restarts the same way.
  fft.restart();
  EXPECT_EQ(fft.bufferedSamples(), 0u);
  EXPECT_EQ(feed(91, 10), (Step{0, false}));
  EXPECT_EQ(feed(101, 10), (Step{16, false}));
}

TEST(BinaryFft, TheFirstLoneSampleLearnsNoIntervalAndTheSecondDoes) {
  BinaryFFT fft = engine(4);
  const auto s = samples(0, 17);
  fft.append(s.data(), 1);
  fft.append(s.data() + 1, 15);
  ASSERT_TRUE(fft.transformDue());
  ASSERT_TRUE(fft.complete());
  fft.doFFT();
  CoreSpectrumWave wave(1, 0);
  fft.fillSpectrum(wave);
  EXPECT_DOUBLE_EQ(wave.header.headerValues[1], 60e6 / kInterval) << "rate from the learned interval";
}

TEST(BinaryFft, SpectrumLayoutPerMode) {
  for (const uint64_t mode : {0u, 1u, 2u, 3u, 4u}) {
    for (const bool absolute : {false, true}) {
      BinaryFFT fft = engine(4, mode, 0.0, 1, absolute);
      const auto s = samples(0, 16);
      fft.append(s.data(), s.size());
      ASSERT_TRUE(fft.transformDue());
      fft.doFFT();
      CoreSpectrumWave wave(1, 0);
      fft.fillSpectrum(wave);
      const double resolution = 60e6 / kInterval / 16;
      const double offset = absolute ? 15.0 : 0.0;  // the last sample's frequency field
      const auto& grid = wave.getSignal("grid");
      const SpectrumWaveHeader& h = wave.header;
      if (mode == 0) {
        ASSERT_EQ(grid.size(), 15u);
        EXPECT_DOUBLE_EQ(grid.front(), -7 * resolution + offset);
        EXPECT_DOUBLE_EQ(grid.back(), 7 * resolution + offset);
      } else {
        ASSERT_EQ(grid.size(), 9u);
        EXPECT_DOUBLE_EQ(grid.front(), offset);
        EXPECT_DOUBLE_EQ(grid.back(), 8 * resolution + offset);
      }
      if (mode == 4) {
        EXPECT_EQ(wave.getSignal("x")[0], 0.0);
        EXPECT_EQ(wave.getSignal("y")[0], 0.0);
      }
      EXPECT_EQ(h.sampleCount, grid.size());
      EXPECT_EQ(h.flags, (absolute ? 4 : 0) + 8);
      EXPECT_EQ(h.headerByte0, mode);
      EXPECT_EQ(h.headerByte1, 1);
      EXPECT_DOUBLE_EQ(h.headerValues[2], 15.0) << "center holds the frequency either way";
      EXPECT_DOUBLE_EQ(h.headerValues[3], resolution);
      EXPECT_DOUBLE_EQ(h.headerValues[5], 1.5);
      EXPECT_EQ(h.timestamp, s.back().timeStamp);
    }
  }
}

// The module refines one spectrum in place and fills fresh ones: a wave of
// the same length is overwritten, one of another length refilled, and either
// way it holds exactly what a fresh wave gets.
TEST(BinaryFft, ASpectrumRefilledAtAnyLengthHoldsWhatAFreshOneGets) {
  for (const uint64_t mode : {0u, 1u}) {
    const auto filled = [&](uint64_t bit, CoreSpectrumWave& wave) {
      BinaryFFT fft = engine(bit, mode);
      const auto s = samples(0, uint64_t{1} << bit);
      fft.append(s.data(), s.size());
      ASSERT_TRUE(fft.transformDue());
      fft.doFFT();
      fft.fillSpectrum(wave);
    };
    CoreSpectrumWave fresh(1, 0);
    filled(4, fresh);
    CoreSpectrumWave reused(1, 0);
    for (const uint64_t bit : {6u, 4u, 4u, 5u, 4u}) filled(bit, reused);
    EXPECT_EQ(reused.header.sampleCount, fresh.header.sampleCount);
    for (const char* column : {"grid", "filter", "x", "y", "r"}) {
      EXPECT_EQ(reused.getSignal(column), fresh.getSignal(column)) << "mode " << mode << ", " << column;
    }
  }
}

TEST(BinaryFft, AConstantPhaseRampDetrendsToNothing) {
  // exp(i k / 10) is a fixed frequency offset: its unwrapped phase is a line.
  BinaryFFT fft = engine(6, 2);
  const auto s = samples(0, 64);
  fft.append(s.data(), s.size());
  ASSERT_TRUE(fft.transformDue());
  fft.doFFT();
  CoreSpectrumWave wave(1, 0);
  fft.fillSpectrum(wave);
  for (const double r : wave.getSignal("r")) EXPECT_NEAR(r, 0.0, 1e-12);
}

TEST(BinaryFft, IllegalModeAndWindowFailTheTransform) {
  const auto s = samples(0, 16);
  BinaryFFT mode5 = engine(4, 5);
  mode5.append(s.data(), s.size());
  ASSERT_TRUE(mode5.transformDue());
  EXPECT_THROW(mode5.doFFT(), OXAPIException);
  BinaryFFT window7 = engine(4, 0, 0.0, 7);
  window7.append(s.data(), s.size());
  ASSERT_TRUE(window7.transformDue());
  EXPECT_THROW(window7.doFFT(), OXException);
}

}  // namespace
}  // namespace orvex::testing
