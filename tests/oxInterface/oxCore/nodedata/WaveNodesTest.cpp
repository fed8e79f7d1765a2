// Sweeper and spectrum wave nodes: events never reach them, and copies,
// grids and splits hold whole waves.
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

// The timestamp is repeated as the first value of the signal. A cell that pairs one wave's time
// with another wave's values would therefore fail the comparison.
CoreSweeperWave sweeperWave(uint64_t timestamp) {
  CoreSweeperWave wave;
  wave.setTimestamp(timestamp);
  wave.doubleSignals["r"] = {static_cast<double>(timestamp), 1.0, 2.0};
  return wave;
}

// Same idea as sweeperWave, but here the timestamp sits in the wave's header and the signals are
// reached through an accessor.
CoreSpectrumWave spectrumWave(uint64_t timestamp) {
  CoreSpectrumWave wave;
  wave.header.timestamp = timestamp;
  wave.signals()["x"] = {static_cast<double>(timestamp), -1.0};
  return wave;
}

// Waves at 100, 200, ... 900 in one chunk.
template <class Node, class Make>
std::shared_ptr<Node> waveNode(Make make) {
  // Fills the chunk directly, since appendData would add nothing. growBy must come first, as
  // lastChunk() needs a chunk to refer to.
  auto node = std::make_shared<Node>(true);
  node->growBy(1);
  for (uint64_t t = 100; t <= 900; t += 100) node->lastChunk().pushBack(make(t));
  // Set by hand to the time of the last wave, because pushing into the chunk bypasses the node.
  node->setLastChunkTimestamp(900);
  return node;
}

// Both append calls have to leave name and chunks alone, even for an event that announces three
// values. A wave node does not even take its name from the event's path, unlike a vector node.
TEST(WaveNodes, EventsChangeNothing) {
  auto event = std::make_unique<OXEvent>();
  // Clears the value pointer as well, so the event announces values without having any to read.
  std::memset(event.get(), 0, sizeof(OXEvent));
  event->valueType = OX_VALUE_TYPE_DOUBLE;
  event->count = 3;
  std::strcpy(reinterpret_cast<char*>(event->path), "/dev8047/demods/0/sample");

  oxData<CoreSweeperWave> bare(true);
  bare.appendData(*event);
  EXPECT_TRUE(bare.empty());
  EXPECT_EQ(bare.name(), "");

  auto sweeper = waveNode<oxData<CoreSweeperWave>>(sweeperWave);
  sweeper->setName("/sweep/wave");
  sweeper->appendData(*event);
  sweeper->appendDataEquisampled(*event);
  EXPECT_EQ(sweeper->name(), "/sweep/wave");
  EXPECT_EQ(sweeper->chunks()[0]->data.size(), 9u);
  EXPECT_TRUE(std::isnan(sweeper->lastDoubleValue()));
  EXPECT_TRUE(std::isnan(bare.lastDoubleValue()));

  auto spectrum = waveNode<oxData<CoreSpectrumWave>>(spectrumWave);
  spectrum->appendData(*event);
  EXPECT_EQ(spectrum->name(), "");
  EXPECT_TRUE(std::isnan(spectrum->lastDoubleValue()));
}

// The visitor overrides a single overload. The sweeper's accept must end in the base class's
// operation for its own type, so the count stays at 1.
TEST(WaveNodes, VisitorsReachTheirOwnOperation) {
  struct SpectrumOnly : CoreNodeVisitor {
    int spectra = 0;
    void visit(oxData<CoreSpectrumWave>&) override { ++spectra; }
  } visitor;
  oxData<CoreSpectrumWave> spectrum(true);
  oxData<CoreSweeperWave> sweeper(true);
  spectrum.accept(visitor);
  sweeper.accept(visitor);
  EXPECT_EQ(visitor.spectra, 1);
}

// Follows the rule of the vector grids: columns 190 and 790 take the waves of 100 and 700, each
// with its own timestamp and all of its signal.
TEST(WaveNodes, GridCellsAreWholeWavesWithTheirOwnTimestamps) {
  const auto source = waveNode<oxData<CoreSweeperWave>>(sweeperWave);
  // Waves pushed directly leave the step unset, so the test supplies the spacing of the source.
  source->chunks()[0]->timing.minDelta = 100;
  const struct {
    uint64_t start, delta;
    std::vector<uint64_t> timestamps;
  } cases[] = {
      {150, 200, {100, 300, 500, 700}},  // general path, the wave at or before each column
      {190, 600, {100, 700}},            // dense columns take the previous wave too
      {200, 100, {200, 300, 400}},       // fast path
  };
  for (const auto& c : cases) {
    for (int32_t interpolation : {0, 2}) {
      // Each run starts from an empty grid with counters of its own.
      oxData<CoreSweeperWave> grid(true);
      GridCounters counters;
      grid.makeDataChunkResampled(source.get(), counters, c.start, c.delta, 0, c.timestamps.size(),
                                  interpolation, 0, true, 0, 1, 0);
      const auto& cells = grid.chunks().back()->data;
      ASSERT_EQ(cells.size(), c.timestamps.size());
      for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].timestamp(), c.timestamps[i]) << c.start << " cell " << i;
        EXPECT_EQ(cells[i].doubleSignals.at("r"), sweeperWave(c.timestamps[i]).doubleSignals.at("r"));
      }
    }
  }
  // Averaging waves is not defined: the placements count, the cells keep
  // the default wave.
  oxData<CoreSpectrumWave> spectra(true);
  const auto spectrumSource = waveNode<oxData<CoreSpectrumWave>>(spectrumWave);
  GridCounters counters;
  // Three columns at 150, 350 and 550 with operation 1 instead of 0. Each gets one placement
  // counted, but no wave is written.
  spectra.makeDataChunkResampled(spectrumSource.get(), counters, 150, 200, 0, 3, 0, 1, true, 0, 1, 0);
  EXPECT_EQ(counters.cellCounts, (std::vector<uint32_t>{1, 1, 1}));
  for (const auto& cell : spectra.chunks().back()->data) {
    EXPECT_EQ(cell.header.timestamp, 0u);
    EXPECT_TRUE(cell.signals().empty());
  }
}

// Splitting copies the waves between the marks and leaves the source as it was, which is why
// clearLastBuffer can still deliver the wave of 900 afterwards.
TEST(WaveNodes, ClearLastBufferAndSplitKeepWholeWaves) {
  auto node = waveNode<oxData<CoreSpectrumWave>>(spectrumWave);
  std::vector<OxNodePtr> pieces;
  // The marks at 250 and 650 fall between waves, so the piece holds exactly those of 300, 400, 500
  // and 600.
  SplitMark open{{{"", 250}}, true, false};
  SplitMark close{{{"", 650}}, false, false};
  node->split(pieces, {open, close}, "");
  ASSERT_EQ(pieces.size(), 1u);
  const auto& piece = dynamic_cast<oxData<CoreSpectrumWave>&>(*pieces[0]).chunks()[0]->data;
  ASSERT_EQ(piece.size(), 4u);
  EXPECT_EQ(piece.front().header.timestamp, 300u);
  EXPECT_EQ(piece.back().signals().at("x"), spectrumWave(600).signals().at("x"));

  // Moves the last wave into the staging value and leaves the node without data.
  node->clearLastBuffer();
  EXPECT_EQ(node->lastValue().header.timestamp, 900u);
  EXPECT_EQ(node->lastValue().signals().at("x"), spectrumWave(900).signals().at("x"));
  EXPECT_TRUE(node->isDataEmpty());
}

}  // namespace
}  // namespace orvex
