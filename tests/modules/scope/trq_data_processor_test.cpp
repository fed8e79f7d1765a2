// The TRQ scope shots: one entry per shot, split into its segments, in time
// or frequency form for real and complex samples, with the wave fields the
// entry carries and the shots that are refused.

#include "modules/scope/trq_data_processor.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

// Synthetic shots go through a TrqDataProcessor, and the entry it leaves in the history is read
// back field by field. complexShot and realShot build the input, while Trq ties one settings
// object, one history and one processor together, so a test can change a setting between shots and
// see the next entry react. Order matters within a test, because averages, the record count and
// the history carry over from shot to shot.
constexpr double kTwoPi = 6.283185307179586;
// Seconds per tick. The 2 ticks per sample of a complex shot give the expected dt of 5e-10 s.
constexpr double kClockBase = 0.25e-9;

// With bin 0 sample k is k - ki, so each value names its own position and part. Any other bin
// gives a tone of amplitude 2, which means a tone at bin 0 cannot be asked for.
TrqScopeVectorData complexShot(uint32_t segments, std::size_t values, double bin = 0) {
  TrqScopeVectorData v;
  std::vector<std::complex<double>> z(values);
  for (std::size_t k = 0; k < values; ++k) {
    // For a whole bin the modulo leaves the phase continuous, as the tone repeats every 512
    // samples. Segments starting at 1000, 2000 and 3000 therefore differ in phase only, and their
    // magnitudes agree.
    z[k] = bin != 0 ? std::polar(2.0, kTwoPi * bin * static_cast<double>(k % 512) / 512)
                    : std::complex<double>(static_cast<double>(k), -static_cast<double>(k));
  }
  v.assignComplexDouble(z);
  v.segmentCount = segments;
  v.sampleIntervalTicks = 2;
  v.firstTimestamp = 1000;
  v.triggerTimestamp = 1600;
  v.referenceValue = 2.5e8;
  // The tests expect a channel input of 5 from this word, so the higher bit must not show up
  // there.
  v.auxWord0 = 0x205;
  return v;
}

TrqScopeVectorData realShot(uint32_t segments, const std::vector<double>& values) {
  TrqScopeVectorData v;
  v.assignDouble(values);
  v.segmentCount = segments;
  v.sampleIntervalTicks = 16;
  return v;
}

ScopeSettings inMode(int32_t mode) {
  ScopeSettings settings;
  settings.mode = mode;
  return settings;
}

// The mode is read when the processor is made.
struct Trq {
  explicit Trq(int32_t mode) : settings(inMode(mode)) {}
  // Looks up the newest entry at each call, so call it again after process() to see the new shot.
  const CoreScopeWave& wave() const { return history->lastChunk().data.back(); }
  // Declared ahead of the processor because members are built in this order, and the processor is
  // handed the address of settings with the mode already set.
  ScopeSettings settings;
  std::shared_ptr<ScopeHistoryNode> history = std::make_shared<ScopeHistoryNode>(true);
  TrqDataProcessor processor{history, &settings, std::make_shared<ChunkNameGenerator>()};
};

TEST(TrqDataProcessor, AComplexShotInTimeFormHoldsAllRealThenAllImaginaryParts) {
  Trq trq(1);
  ASSERT_TRUE(trq.processor.process(complexShot(4, 4000), kClockBase));
  const CoreScopeWave& w = trq.wave();
  EXPECT_EQ(w.enabledChannelCount, 2u);
  EXPECT_EQ(w.channelEnable, (std::array<uint8_t, 4>{1, 1, 0, 0}));
  EXPECT_EQ(w.channelInput, (std::array<uint8_t, 4>{5, 5, 0, 0}));
  EXPECT_EQ(w.channelScaling, (std::array<float, 4>{1, 1, 0, 0}));
  EXPECT_EQ(w.channelMath, (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(w.channelOffset, (std::array<double, 4>{0, 0, 0, 0}));
  // 2 x 4000 floats: the real part of sample k is at k and its imaginary part at 4000 + k, so
  // index 4017 holds -17. totalSamples still counts complex samples, 4000.
  ASSERT_EQ(w.samplesFloat.size(), 8000u);
  EXPECT_EQ(w.samplesFloat[3999], 3999.0f);
  EXPECT_EQ(w.samplesFloat[4000 + 17], -17.0f);
  EXPECT_EQ(w.totalSamples, 4000u);
  EXPECT_EQ(w.totalSegments, 4u);
  // The entry is stamped with the end of the shot: 1000 plus 4000 samples of 2 ticks is 9000.
  EXPECT_EQ(w.timestamp, 1000u + 2 * 4000);
  EXPECT_EQ(w.startTimestamp, 1000u);
  EXPECT_EQ(w.triggerTimestamp, 1600u);
  EXPECT_EQ(w.dt, 5e-10);
  EXPECT_EQ(w.referenceValue, 2.5e8);
  EXPECT_EQ(w.timeBase, kClockBase);
  EXPECT_EQ(w.flags, 8);
  EXPECT_EQ(w.sampleFormat, 2);
  EXPECT_EQ(w.blockMarker, 1);
  EXPECT_EQ(w.sampleCount, 0u);
  const ChunkHeader& header = *trq.history->lastChunkHeader();
  EXPECT_TRUE(header.isFinished());
  EXPECT_EQ(header.gridRows, 4u);
  EXPECT_EQ(header.gridCols, 1000u);
  EXPECT_EQ(header.createdTimestamp, 1000u);
  EXPECT_EQ(trq.history->lastChunk().timing.lastTimestamp, w.timestamp);
  EXPECT_EQ(trq.processor.records(), 1u);
  EXPECT_EQ(trq.processor.progress(), 1.0);
  // Every shot takes the next number of the process's one counter.
  const uint32_t sequence = w.sequenceNumber;
  trq.processor.process(complexShot(4, 4000), kClockBase);
  // Only the step is checked, as the counter's value depends on the shots processed earlier in the
  // same process.
  EXPECT_EQ(trq.wave().sequenceNumber, sequence + 1);
}

TEST(TrqDataProcessor, ComplexSpectraRunFromMinusHalfTheBinsAndRealOnesAreOneSided) {
  Trq complex(3);
  complex.settings.averagerWeight = 1;
  // Segments of 1000 values: transforms of 512, a tone of amplitude 2 at bin -5.
  ASSERT_TRUE(complex.processor.process(complexShot(4, 4000, -5), kClockBase));
  const CoreScopeWave& c = complex.wave();
  // 512 is the largest power of two within 1000, so the other 488 values of a segment add no bins.
  ASSERT_EQ(c.samplesFloat.size(), 4u * 512);
  // Spectra use channel slot 2, not 0, and the math code depends on the sample kind: 6 here, 2 for
  // the real shot below.
  EXPECT_EQ(c.channelEnable, (std::array<uint8_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(c.channelMath[2], 6);
  EXPECT_EQ(c.channelInput[2], 5);
  for (std::size_t s = 0; s < 4; ++s) {
    // Bin b is stored at b + 256, so -5 is at 251. A complex tone has no mirror image, hence the
    // zero at 261.
    EXPECT_NEAR(c.samplesFloat[s * 512 + 256 - 5], 2.0, 1e-5) << s;
    EXPECT_NEAR(c.samplesFloat[s * 512 + 256 + 5], 0.0, 1e-5) << s;
  }
  // Power and density: A^2, and A^2 / (NENBW / (N dt)) with the rectangle's NENBW of 1.
  complex.settings.fftPower = true;
  complex.processor.process(complexShot(4, 4000, -5), kClockBase);
  EXPECT_NEAR(complex.wave().samplesFloat[251], 4.0, 1e-4);
  complex.settings.fftSpectralDensity = true;
  complex.processor.process(complexShot(4, 4000, -5), kClockBase);
  const double enbw = 1.0 / (512 * 2 * kClockBase);
  // The expected density is about 1e-6, so the tolerance must be relative: an absolute 1e-4 would
  // accept a zero.
  EXPECT_NEAR(complex.wave().samplesFloat[251], 4.0 / enbw, 1e-4 * 4.0 / enbw);

  Trq real(3);
  // Three segments of 600. The k % 600 below restarts the cosine in each, and 512 values of it
  // hold exactly 8 periods.
  std::vector<double> x(1800);
  for (std::size_t k = 0; k < x.size(); ++k)
    x[k] = 3.0 * std::cos(kTwoPi * 8 * static_cast<double>(k % 600) / 512);
  ASSERT_TRUE(real.processor.process(realShot(3, x), kClockBase));
  const CoreScopeWave& r = real.wave();
  ASSERT_EQ(r.samplesFloat.size(), 768u);
  EXPECT_EQ(r.enabledChannelCount, 1u);
  EXPECT_EQ(r.channelMath[2], 2);
  // Counts the bins produced, 3 x 256, and not the 1800 values that came in.
  EXPECT_EQ(r.totalSamples, 768u);
  EXPECT_EQ(real.history->lastChunkHeader()->gridCols, 256u);
  // One-sided spectra start at bin 0, so bin 8 is at index 8, and it shows the full amplitude of
  // 3, not half of it.
  for (std::size_t s = 0; s < 3; ++s) EXPECT_NEAR(r.samplesFloat[s * 256 + 8], 3.0, 1e-5) << s;
}

TEST(TrqDataProcessor, ShotsSplitEvenlyAndAveragingRestartsWhenTheSampleKindChanges) {
  Trq trq(1);
  trq.settings.averagerWeight = 3;
  trq.settings.historyLength = 2;
  std::vector<double> x(1001);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k);
  ASSERT_TRUE(trq.processor.process(realShot(4, x), kClockBase));
  const CoreScopeWave& w = trq.wave();
  ASSERT_EQ(w.samplesFloat.size(), 1000u);  // 4 segments of 250; the last value unused
  EXPECT_EQ(w.samplesFloat.back(), 999.0f);
  EXPECT_EQ(w.channelEnable, (std::array<uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(trq.history->lastChunkHeader()->gridCols, 250u);
  for (double& v : x) v += 2;
  trq.processor.process(realShot(4, x), kClockBase);
  // Element 0 was 0 in the first shot and 2 in this one, which averages to 1.
  EXPECT_EQ(trq.wave().samplesFloat[0], 1.0f);
  // A complex shot between them replaces the real processor and its average.
  trq.processor.process(complexShot(4, 1000), kClockBase);
  trq.processor.process(realShot(4, x), kClockBase);
  // An average that had gone on would still contain the 0 of the first shot and lie below 2.
  EXPECT_EQ(trq.wave().samplesFloat[0], 2.0f);
  // The history is capped at historyLength, while records() goes on counting all four shots.
  EXPECT_EQ(trq.history->chunkCount(), 2u);
  EXPECT_EQ(trq.processor.records(), 4u);
  // As many segments as samples: one sample each.
  ASSERT_TRUE(trq.processor.process(realShot(3, {1, 2, 3}), kClockBase));
  EXPECT_EQ(trq.history->lastChunkHeader()->gridCols, 1u);
}

TEST(TrqDataProcessor, ShotsThatCannotBeSplitOrOfOtherElementTypesStoreNothing) {
  Trq trq(1);
  testing::CapturedLog log;
  EXPECT_FALSE(trq.processor.process(realShot(0, {1, 2, 3}), kClockBase));
  EXPECT_EQ(log.count("Scope shot without segments dropped: its samples cannot be split."), 1u);
  // More segments than samples: refused before the split makes an entry
  // per segment, however many the header claims.
  EXPECT_FALSE(trq.processor.process(realShot(4, {1, 2, 3}), kClockBase));
  EXPECT_EQ(log.count("Scope shot of 4 segments dropped: its 3 samples cannot fill them."), 1u);
  EXPECT_FALSE(trq.processor.process(complexShot(std::numeric_limits<uint32_t>::max(), 3), kClockBase));
  EXPECT_EQ(log.count("Scope shot of 4294967295 segments dropped: its 3 samples cannot fill them."), 1u);
  TrqScopeVectorData floats;
  // Assigns the base part only, putting float samples in place and leaving the scope fields at
  // their defaults.
  static_cast<CoreVectorData&>(floats) = CoreVectorData(std::vector<float>{1, 2});
  EXPECT_THAT(
      testing::thrownBy<OXException>([&] { trq.processor.process(floats, kClockBase); }),
      testing::Threw<OXException>(OX_ERROR_GENERAL, "Unsupported data element type in TrqDataProcessor."));
  // After four refusals no state has moved: no progress, no entry and no record.
  EXPECT_EQ(trq.processor.progress(), 0.0);
  EXPECT_TRUE(trq.history->empty());
  EXPECT_EQ(trq.processor.records(), 0u);
}

}  // namespace
}  // namespace orvex
