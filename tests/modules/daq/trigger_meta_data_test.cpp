/*
 * Checks the records kept for a trigger and the accumulators kept by name. A TriggerMetaData holds
 * nodes by path, and a node holds column time stamps, signal values and FFT records by key. Nodes,
 * FFT records and accumulators share one rule: asking again for a known name keeps the existing
 * object and ignores the new sizes or settings. The tests prove this by leaving marks in an
 * object, or comparing its address, before asking again.
 */
#include "modules/daq/grid_accumulator.hpp"
#include "modules/daq/trigger_meta_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace orvex::daq {
namespace {

TEST(NodeTrigMetaData, StartsWithEmptyColumnsAndExact) {
  const NodeTrigMetaData node(3, 4);
  // The constructor takes signals first and columns second: three signals of four values each, but
  // one time stamp per column.
  EXPECT_EQ(node.timestamps(), std::vector<uint64_t>(4, 0));
  ASSERT_EQ(node.signals().size(), 3U);
  for (const auto& signal : node.signals()) {
    ASSERT_EQ(signal.size(), 4U);
    for (double v : signal) EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_TRUE(node.exact());
  EXPECT_FALSE(node.preview());
  EXPECT_EQ(node.sampleCount(), 0U);
  EXPECT_TRUE(node.ffts().empty());
}

TEST(NodeTrigMetaData, ExactCanOnlyBeCleared) {
  NodeTrigMetaData node(1, 1);
  // The argument is combined with the flag as a logical and: true changes nothing, and a single
  // false sticks whatever follows.
  node.clearExact(true);
  EXPECT_TRUE(node.exact());
  node.clearExact(false);
  EXPECT_FALSE(node.exact());
  node.clearExact(true);
  EXPECT_FALSE(node.exact());
}

TEST(NodeTrigMetaData, AddFftKeepsTheFirstRecordOfAKey) {
  NodeTrigMetaData node(2, 8);
  // Neighbouring numbers differ on purpose: if window type 2 and filter order 4 were swapped, the
  // checks below would fail.
  node.addFft("x", 10, 0, 1, signalKindComplex, 2, 4, 1e-9, 1e-3, 1e6);
  ASSERT_EQ(node.ffts().size(), 1U);
  FftMetaData& fft = node.ffts().at("x");
  // The argument order differs from the record's field order; each value
  // must land in its own field.
  EXPECT_EQ(fft.timeBase(), 1e-9);
  EXPECT_EQ(fft.ticksPerColumn(), 10U);
  EXPECT_EQ(fft.firstSource(), 0U);
  EXPECT_EQ(fft.secondSource(), 1U);
  EXPECT_EQ(fft.kind(), signalKindComplex);
  EXPECT_EQ(fft.windowType(), 2U);
  EXPECT_EQ(fft.filterOrder(), 4U);
  EXPECT_EQ(fft.filterTimeConstant(), 1e-3);
  EXPECT_EQ(fft.centerFrequency(), 1e6);
  EXPECT_EQ(fft.fftLength(), 0U);
  EXPECT_EQ(fft.binCount(), 0U);
  EXPECT_EQ(fft.lengthRatio(), 1U);
  EXPECT_EQ(fft.amplitudeScale(), 1.0);
  EXPECT_EQ(fft.noiseBandwidth(), 1.0);
  EXPECT_TRUE(fft.spectrum().empty());

  // These are marks on the first record. A replacement would start again with length 0 and an
  // empty spectrum.
  fft.setFftLength(8);
  fft.spectrum().assign(8, std::complex<double>(1.0, 2.0));
  node.addFft("x", 99, 1, 0, signalKindPhaseDerivative, 5, 8, 2e-9, 5e-3, 0.0);
  const FftMetaData& kept = node.ffts().at("x");
  EXPECT_EQ(kept.ticksPerColumn(), 10U);
  EXPECT_EQ(kept.kind(), signalKindComplex);
  EXPECT_EQ(kept.fftLength(), 8U);
  EXPECT_EQ(kept.spectrum().size(), 8U);

  // A new key adds a second record, and a NaN filter time constant does not prevent that.
  node.addFft("theta", 10, 1, 0, signalKindPhaseDerivative, 0, 0, 1e-9, std::nan(""), 0.0);
  EXPECT_EQ(node.ffts().size(), 2U);
}

TEST(FftMetaData, KindPredicates) {
  struct Case {
    SignalKind kind;
    bool complex;
    bool df;
  };
  // The two predicates are not opposites: plain and phase signals answer false to both.
  const Case cases[] = {{signalKindPlain, false, false},
                        {signalKindComplex, true, false},
                        {signalKindPhase, false, false},
                        {signalKindPhaseDerivative, false, true}};
  for (const auto& c : cases) {
    const FftMetaData fft(1e-9, 1, 0, 0, c.kind, 0, 0.0, 0, 0.0);
    EXPECT_EQ(fft.isComplex(), c.complex) << c.kind;
    EXPECT_EQ(fft.isDf(), c.df) << c.kind;
  }
}

TEST(TriggerMetaData, NodeIsMadeOnceAndKeepsItsSizes) {
  TriggerMetaData trigger(TriggerEvent{123456, 0x5}, 40, 2.5);
  EXPECT_EQ(trigger.trigger().timestamp, 123456U);
  EXPECT_EQ(trigger.trigger().triggerBits, 0x5U);
  EXPECT_EQ(trigger.ticksPerColumn(), 40U);
  EXPECT_EQ(trigger.delayColumns(), 2.5);
  EXPECT_TRUE(trigger.nodes().empty());

  NodeTrigMetaData& first = trigger.node("/dev1/demods/0/sample", 3, 4);
  first.signals()[0][0] = 1.5;
  // The sizes 7 and 9 are ignored because the path is known, so a caller must not index by the
  // sizes it asked for.
  NodeTrigMetaData& again = trigger.node("/dev1/demods/0/sample", 7, 9);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.signals().size(), 3U);
  EXPECT_EQ(again.timestamps().size(), 4U);
  EXPECT_EQ(again.signals()[0][0], 1.5);

  trigger.node("/dev1/demods/1/sample", 1, 2);
  EXPECT_EQ(trigger.nodes().size(), 2U);
}

TEST(GridAccumulator, ExistingNameKeepsItsSizeAndResetEmptiesIt) {
  GridAccumulatorMap map;
  GridAccumulator& made = gridAccumulator(map, "x", 2, 3, false);
  EXPECT_EQ(made.rows(), 2U);
  EXPECT_EQ(made.cols(), 3U);
  EXPECT_EQ(made.size(), 6U);
  EXPECT_EQ(made.timestamps(), std::vector<uint64_t>(6, 0));
  ASSERT_EQ(made.statistics().size(), 6U);
  EXPECT_EQ(made.statistics()[5].count(), 0U);

  // Index 4 in a grid of three columns is row 1, column 1.
  made.timestamps()[4] = 77;
  made.statistics()[4].add(2.0);
  GridAccumulator& kept = gridAccumulator(map, "x", 5, 5, false);
  EXPECT_EQ(&kept, &made);
  EXPECT_EQ(kept.size(), 6U);
  EXPECT_EQ(kept.timestamps()[4], 77U);
  EXPECT_EQ(kept.statistics()[4].count(), 1U);

  // Reset empties the cells but does not resize: the grid stays 2 by 3 with 6 cells, not 25.
  GridAccumulator& reset = gridAccumulator(map, "x", 5, 5, true);
  EXPECT_EQ(reset.rows(), 2U);
  EXPECT_EQ(reset.cols(), 3U);
  EXPECT_EQ(reset.timestamps(), std::vector<uint64_t>(6, 0));
  ASSERT_EQ(reset.statistics().size(), 6U);
  EXPECT_EQ(reset.statistics()[4].count(), 0U);
  // The mean of a cell without values is NaN and not 0, so an empty cell cannot pass for a
  // measured zero.
  EXPECT_TRUE(std::isnan(reset.statistics()[4].mean()));

  // A new name with reset set is simply made empty.
  EXPECT_EQ(gridAccumulator(map, "y", 1, 4, true).size(), 4U);
  // Clearing the map is what allows another size: "x" is then made anew with 5 * 5 = 25 cells. The
  // references taken above must not be used after this.
  clearGridAccumulators(map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(gridAccumulator(map, "x", 5, 5, false).size(), 25U);
}

}  // namespace
}  // namespace orvex::daq
