// The test waves of the precompensation advisor: step and pulse grids, the
// resampling of a client's vector (against numpy.interp values of
// make_fixtures.py, and the sample counts at the limits), the channel split
// of AWG waveform words and the reading of waveform descriptors.

#include "modules/precompensation-advisor/precomp_waves.hpp"
#include "support/file_contents.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace orvex::precomp {
namespace {

// Calls the wave functions directly and compares what they return with hand-worked numbers or
// stored fixture values. Apart from a too short pulse, which must throw, refusals are expected in
// the returned value: an unset wave with a status, an unset sample list, or an error text in the
// descriptor list. The ASSERT checks therefore come before a result is dereferenced or indexed.
// The tests share nothing but this rate and two input helpers, so they can run in any order.
constexpr double kFs = 2.4e9;

// to_number converts JSON integers as well as floating-point numbers, so a fixture may write 1 for
// 1.0. An array element that is not a number throws and fails the calling test.
std::vector<double> numbers(const boost::json::value& v) {
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(e.to_number<double>());
  return out;
}

TEST(PrecompWaves, StepAndPulse) {
  const TimeWave s = stepWave(200, kFs);
  ASSERT_EQ(s.x.size(), 200u);
  // Index i lies at (i - 96) / fs, so time 0 falls on index 96. The comparisons are exact: a grid
  // summed up step by step could round differently and fail.
  EXPECT_EQ(s.grid[0], -96 / kFs);
  EXPECT_EQ(s.grid[96], 0.0);
  EXPECT_EQ(s.grid[199], 103 / kFs);
  // The step is still 0 at time 0 and rises one sample later.
  EXPECT_EQ(s.x[96], 0.0);
  EXPECT_EQ(s.x[97], 1.0);
  EXPECT_EQ(s.x[199], 1.0);
  const TimeWave p = pulseWave(200, kFs);
  std::vector<double> expected(200, 0.0);
  expected[96] = 1.0;
  EXPECT_EQ(p.x, expected);
  // The pulse sits at index 96, which a wave of 96 samples does not have.
  EXPECT_THROW(pulseWave(96, kFs), std::exception);
}

// Gain and offset map 0.5 onto itself (0.5 * 3 - 1 = 0.5), so the output can be checked without
// interpolating. Adding the offset first would give (0.5 - 1) * 3 = -1.5. The target rate keeps
// its default.
ResampleInput constant(std::size_t n, double sourceRate) {
  ResampleInput in;
  in.samples.assign(n, 0.5);
  in.sourceRate = sourceRate;
  in.gain = 3.0;
  in.offset = -1.0;
  return in;
}

TEST(PrecompWaves, ResampledCountsAtTheLimits) {
  // The count is m + 1 with m = target rate * (n - 1) / source rate: 1001 samples at 1 GHz give m
  // = 2400 and 2401 samples. 199 samples at the target rate stay 199, one short of the minimum. A
  // source rate of 0 makes m infinite, which counts as too many samples.
  struct Case {
    std::size_t n;
    double sourceRate;
    std::size_t count;  // 0: refused
    const char* status;
  } cases[] = {
      {1001, 1e9, 2401, ""},
      {11, 1e6, 24000, ""},  // m computes as slightly below 24000
      {200, kFs, 200, ""},
      {199, kFs, 0,
       "Resampling of the source wave to the target sample frequency will result in less than 200 "
       "samples - ignoring"},
      {1, kFs, 0, "Source wave contains less than 2 samples, resampling impossible - ignoring"},
      {10000002, kFs, 0,
       "Resampling of the source wave to the target sample frequency will result in more than "
       "10M samples - ignoring"},
      {2, 0.0, 0,
       "Resampling of the source wave to the target sample frequency will result in more than "
       "10M samples - ignoring"},
  };
  for (const Case& c : cases) {
    const ResampleResult r = resampleWave(constant(c.n, c.sourceRate));
    EXPECT_EQ(r.status, c.status) << c.n;
    if (c.count == 0) {
      EXPECT_FALSE(r.wave) << c.n;
      // Each refusal over the resulting count also sets limitLength; the one for a single source
      // sample does not.
      EXPECT_EQ(r.limitLength, c.n != 1) << "the 2-sample refusal leaves the length alone";
      continue;
    }
    ASSERT_TRUE(r.wave) << c.n;
    EXPECT_EQ(r.wave->x.size(), c.count);
    // ASSERT stops at the first wrong sample instead of reporting up to 24000 of them.
    for (double v : r.wave->x) ASSERT_DOUBLE_EQ(v, 0.5);
  }
  // Both rates 0: no count at all.
  ResampleInput none = constant(3, 0.0);
  // 0 * 2 / 0 is NaN, which is neither below the minimum nor above the maximum, so two plain range
  // comparisons would let it through.
  none.targetRate = 0.0;
  EXPECT_FALSE(resampleWave(none).wave);
}

TEST(PrecompWaves, TenMillionSamplesAreAccepted) {
  // m = 2.4e9 * (n - 1) / 2.4e9 = 1e7 exactly.
  ResampleInput in;
  // The largest accepted input: one sample more is refused in the table of the test before.
  in.samples.assign(10000001, 1.0);
  const ResampleResult r = resampleWave(in);
  ASSERT_TRUE(r.wave) << r.status;
  EXPECT_EQ(r.wave->x.size(), 10000001u);
}

TEST(PrecompWaves, ResampledValuesMatchInterpolation) {
  const boost::json::value data = boost::json::parse(
      testing::fileText(std::string(OX_TEST_DATA_DIR) + "/modules/precompensation-advisor/filters.json"));
  for (const auto& c : data.at("resample").as_array()) {
    const auto& o = c.as_object();
    ResampleInput in;
    in.samples = numbers(o.at("samples"));
    in.sourceRate = o.at("sourceRate").to_number<double>();
    in.delay = o.at("delay").to_number<double>();
    in.gain = o.at("gain").to_number<double>();
    in.offset = o.at("offset").to_number<double>();
    const ResampleResult r = resampleWave(in);
    ASSERT_TRUE(r.wave) << r.status;
    // Checked before the fixture's indices are used on the wave.
    ASSERT_EQ(r.wave->x.size(), o.at("count").to_number<std::size_t>());
    const auto at = numbers(o.at("at"));
    const auto grid = numbers(o.at("grid"));
    const auto x = numbers(o.at("x"));
    // The arrays "at", "grid" and "x" run in parallel: entry k gives the expected time and value
    // of output sample at[k].
    for (std::size_t k = 0; k < at.size(); ++k) {
      const auto i = static_cast<std::size_t>(at[k]);
      // The absolute part keeps a tolerance where the expected time is 0; it is tiny beside the
      // sample step of about 4e-10 s.
      EXPECT_NEAR(r.wave->grid[i], grid[k], 1e-18 + 1e-12 * std::fabs(grid[k]));
      EXPECT_NEAR(r.wave->x[i], x[k], 1e-9) << i;
    }
  }
}

TEST(PrecompWaves, AwgChannelSplit) {
  const std::vector<int16_t> words{0, 1, 2, 3, 4, 5, 6, 7, 8, 32767, -32768, 11};
  const auto scaled = [](std::vector<int> w) {
    std::vector<double> out;
    for (int v : w) out.push_back(v / 32767.0);
    return out;
  };
  // The stride is the channel count plus one if there are markers, and the offset is awgIndex
  // modulo the channel count. With 2 channels, markers and index 3, the stride is 3 and the offset
  // 1, which picks words 1, 4, 7 and 10.
  struct Case {
    uint64_t channels;
    bool marker;
    int64_t awgIndex;
    std::vector<int> words;
  } cases[] = {
      {2, true, 3, {1, 4, 7, -32768}},                                // stride 3, channel 1
      {2, true, 2, {0, 3, 6, 32767}},                                 // channel 0
      {1, false, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 32767, -32768, 11}},  // one channel: offset 0
      {2, false, 1, {1, 3, 5, 7, 32767, 11}},
  };
  for (const Case& c : cases) {
    const auto got = awgChannelSamples(words, c.channels, c.marker, c.awgIndex);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, scaled(c.words)) << c.channels << " " << c.awgIndex;
  }
  EXPECT_EQ((*awgChannelSamples(words, 1, false, 0))[9], 1.0);
  // Dividing by 32767 takes -32768 slightly below -1, and the result is not clamped.
  EXPECT_LT((*awgChannelSamples(words, 1, false, 0))[10], -1.0);
  // Too little data gives a list without samples, while a stride of 0 gives no list at all.
  EXPECT_TRUE(awgChannelSamples({1, 2}, 4, true, 0)->empty()) << "a time step longer than the data";
  EXPECT_FALSE(awgChannelSamples(words, 0, false, 0)) << "stride 0";
}

TEST(PrecompWaves, Descriptors) {
  // Numbers may come as JSON numbers or as text, and a single 1 among the marker bits is enough to
  // set the marker. A length above 10 million is no parse error.
  const DescriptorList three =
      parseWaveDescriptors(R"({"waveforms":[{"channels":"1","length":"100","marker_bits":"0;0","name":"a"},)"
                           R"({"channels":2,"length":10000000,"marker_bits":"0"},)"
                           R"({"channels":"2","length":"10000001","marker_bits":"1;0"},)"
                           R"({"channels":"1","length":"5","marker_bits":""}]})");
  ASSERT_EQ(three.waves.size(), 4u);
  EXPECT_EQ(three.waves[0].channels, 1u);
  EXPECT_FALSE(three.waves[0].marker);
  EXPECT_EQ(three.waves[1].length, 10000000u);
  EXPECT_FALSE(three.waves[1].marker);
  EXPECT_TRUE(three.waves[2].marker);
  EXPECT_TRUE(three.waves[3].marker) << "an empty text counts as markers";
  for (const auto& w : three.waves) EXPECT_EQ(w.error, "");

  // Broken JSON and a missing "waveforms" key are reported in separate fields; a list without
  // elements is valid.
  EXPECT_FALSE(parseWaveDescriptors("{nope").syntaxError.empty());
  EXPECT_TRUE(parseWaveDescriptors(R"({"waveforms":[]})").waves.empty());
  EXPECT_EQ(parseWaveDescriptors(R"({"other":1})").structureError, "the descriptors hold no \"waveforms\"");
  struct Bad {
    const char* element;
    const char* error;
  } bad[] = {
      {R"({"length":"1","marker_bits":"0"})", "the waveform has no \"channels\""},
      {R"({"channels":"x1","length":"1","marker_bits":"0"})",
       "the waveform's \"channels\" is not an unsigned number: x1"},
      {R"({"channels":"1","length":"-3","marker_bits":"0"})",
       "the waveform's \"length\" is not an unsigned number: -3"},
      {R"({"channels":"1","length":"3"})", "the waveform has no \"marker_bits\""},
  };
  for (const Bad& b : bad) {
    const auto list = parseWaveDescriptors(std::string(R"({"waveforms":[)") + b.element + "]}");
    // A bad element keeps its place in the list and carries its own error.
    ASSERT_EQ(list.waves.size(), 1u);
    EXPECT_EQ(list.waves[0].error, b.error);
  }
}

}  // namespace
}  // namespace orvex::precomp
