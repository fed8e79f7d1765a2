#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include "../GoldenFiles.hpp"
#include "NodeTestChunks.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::DoubleNode;
using testing::nodeWithChunks;
using testing::steps;

constexpr int32_t linear = 2;
constexpr int32_t nearest = 0;
constexpr int32_t replace = 0;
constexpr int32_t average = 1;

std::shared_ptr<DoubleNode> sourceOf(const std::vector<std::pair<uint64_t, double>>& samples,
                                     uint64_t minDelta) {
  auto node = std::make_shared<DoubleNode>(true);
  node->setChunkCount(1);
  node->appendData(*testing::doubleEvent(samples));
  node->chunks().back()->timing.minDelta = minDelta;
  return node;
}

struct CellCase {
  int32_t interpolation;
  double expected;
};

TEST(OxDataResample, GeneralGridInterpolatesBetweenNeighbours) {
  const auto source = sourceOf({{0, 0.0}, {100, 10.0}}, 7);
  for (const CellCase& c : {CellCase{linear, 5.0}, CellCase{nearest, 0.0}}) {
    DoubleNode node(true);
    GridCounters counters;
    EXPECT_TRUE(node.makeDataChunkResampled(source.get(), counters, 50, 100, 3, 1, c.interpolation, replace,
                                            false, 0, 1, 0));
    ASSERT_EQ(node.chunks()[0]->data.size(), 1u);
    EXPECT_EQ(node.chunks()[0]->data[0].timestamp, 50u);
    EXPECT_EQ(node.chunks()[0]->data[0].value, c.expected);
    EXPECT_EQ(counters.cellCounts, std::vector<uint32_t>{1});
    EXPECT_EQ(counters.maxCount, 1u);
    EXPECT_EQ(node.chunks()[0]->timing.trigger, 3u);
  }
}

TEST(OxDataResample, ColumnsInAHoleStayEmpty) {
  std::vector<std::pair<uint64_t, double>> samples;
  for (uint64_t t = 0; t <= 200; t += 10) {
    if (t > 100 && t < 160) continue;  // a hole of 60 ticks
    samples.emplace_back(t, static_cast<double>(t));
  }
  const auto source = sourceOf(samples, 3);
  DoubleNode node(true);
  GridCounters counters;
  node.makeDataChunkResampled(source.get(), counters, 5, 10, 0, 19, linear, replace, false, 0, 1, 0);
  const auto& cells = node.chunks()[0]->data;
  for (std::size_t column = 0; column < 19; ++column) {
    const uint64_t g = 5 + 10 * column;
    const bool inHole = g > 100 && g < 160;
    EXPECT_EQ(counters.cellCounts[column], inHole ? 0u : 1u) << g;
    if (inHole) {
      EXPECT_TRUE(std::isnan(cells[column].value)) << g;
    } else {
      EXPECT_DOUBLE_EQ(cells[column].value, static_cast<double>(g)) << g;
    }
  }
}

TEST(OxDataResample, GeneralGridMatchesNumpyInterp) {
  const golden::LinearResampling golden = golden::linearResampling();
  std::vector<std::pair<uint64_t, double>> samples;
  for (std::size_t i = 0; i < golden.sourceValues.size(); ++i) {
    samples.emplace_back(golden.sourceStart + i * golden.sourceStep, golden.sourceValues[i]);
  }
  // Split across two chunks: the grid continues over the boundary.
  auto source = std::make_shared<DoubleNode>(true);
  source->setChunkCount(1);
  const std::vector<std::pair<uint64_t, double>> head(samples.begin(), samples.begin() + 77);
  const std::vector<std::pair<uint64_t, double>> tail(samples.begin() + 77, samples.end());
  source->appendData(*testing::doubleEvent(head));
  source->growBy(1);
  source->appendData(*testing::doubleEvent(tail));
  const std::size_t columns = golden.expected.size();
  DoubleNode node(true);
  GridCounters counters;
  node.makeDataChunkResampled(source.get(), counters, golden.gridStart, golden.gridDelta, 0, columns, linear,
                              replace, false, 0, 1, 0);
  const auto& cells = node.chunks()[0]->data;
  ASSERT_EQ(cells.size(), columns);
  for (std::size_t i = 0; i < columns; ++i) {
    EXPECT_NEAR(cells[i].value, golden.expected[i], 1e-12) << "column " << i;
    EXPECT_EQ(cells[i].timestamp, golden.gridStart + i * golden.gridDelta);
  }
}

TEST(OxDataResample, AlignedGridAssignsRecordsDirectly) {
  ::orvex::testing::CapturedLog logs;
  std::vector<std::pair<uint64_t, double>> samples;
  for (uint64_t t = 100; t <= 190; t += 10) samples.emplace_back(t, t * 0.5);
  auto source = sourceOf(samples, 10);
  DoubleNode node(true);
  GridCounters counters;
  // Two rows, the second reversed (alternating), then the first row again averaged.
  EXPECT_TRUE(
      node.makeDataChunkResampled(source.get(), counters, 120, 10, 0, 5, linear, average, false, 0, 2, 2));
  EXPECT_TRUE(logs.contains("Ultra fast grid assignment possible"));
  EXPECT_FALSE(
      node.makeDataChunkResampled(source.get(), counters, 120, 10, 0, 5, linear, average, false, 1, 2, 2));
  const auto& cells = node.chunks()[0]->data;
  ASSERT_EQ(cells.size(), 10u);
  for (std::size_t column = 0; column < 5; ++column) {
    EXPECT_EQ(cells[column].timestamp, 120 + 10 * column);
    EXPECT_EQ(cells[column].value, (120 + 10 * column) * 0.5);
    EXPECT_EQ(cells[5 + 4 - column].value, (120 + 10 * column) * 0.5) << "odd rows reversed";
  }
  EXPECT_EQ(counters.rowValues.size(), 2u);
  // Averaging into the same row: the cell keeps its first timestamp.
  auto doubled = sourceOf({{120, 100.0}}, 10);
  doubled->chunks().back()->timing.lastTimestamp = 120;
  node.makeDataChunkResampled(doubled.get(), counters, 120, 10, 0, 5, linear, average, false, 0, 2, 2);
  EXPECT_DOUBLE_EQ(cells[0].value, (60.0 + 100.0) / 2);
  EXPECT_EQ(cells[0].timestamp, 120u);
  EXPECT_EQ(counters.cellCounts[0], 2u);
  EXPECT_EQ(counters.maxCount, 2u);
  // The window ends at the last column: later records are not placed.
  EXPECT_EQ(counters.cellCounts[4], 1u);
}

TEST(OxDataResample, RefusesAZeroStepAndMissingRows) {
  auto source = sourceOf({{0, 1.0}}, 0);
  auto node = nodeWithChunks({{5}});
  GridCounters counters;
  for (const auto& [delta, row, text] :
       {std::tuple<uint64_t, std::size_t, std::string>{0, 0, "The grid delta must be at least 1."},
        std::tuple<uint64_t, std::size_t, std::string>{10, 2, "The grid has no row 2."}}) {
    EXPECT_THAT(testing::thrownBy<OXAPIException>([&, delta = delta, row = row] {
                  node->makeDataChunkResampled(source.get(), counters, 0, delta, 0, 4, linear, replace, false,
                                               row, 2, 0);
                }),
                testing::Threw<OXAPIException>(text));
    EXPECT_EQ(node->chunkCount(), 1u);
    EXPECT_TRUE(counters.cellCounts.empty());
  }
  DoubleNode fresh(true);
  EXPECT_THAT(testing::thrownBy<OXAPIException>([&] {
                fresh.makeDataChunkResampled(std::make_shared<DoubleNode>(true).get(), counters, 0, 10, 0, 4,
                                             linear, replace, false, 0, 1, 0);
              }),
              testing::Threw<OXAPIException>("Accessing last data chunk on empty data."));
}

}  // namespace
}  // namespace orvex
