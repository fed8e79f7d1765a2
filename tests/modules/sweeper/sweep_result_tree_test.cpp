// The sweeper's result store: nodes made at one chunk count, one wave per
// chunk, the chunk header's bandwidth, the loop steps and the hand-over to
// a reader.

#include "modules/sweeper/sweep_result_tree.hpp"

#include "modules/sweeper/sweeper_params.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

const std::string kR = "/dev8/demods/0/sample";
const std::string kAux = "/dev8/auxins/0/sample";

NodeStatistics demodStatistics(double phase, int samples = 2) {
  DemodSampleStatistics s(false);
  CoreDemodSample sample;
  sample.x = std::cos(phase);
  sample.y = std::sin(phase);
  sample.frequency = 1e3;
  sample.auxIn0 = sample.auxIn1 = 0;
  for (int i = 0; i < samples; ++i) s.add(sample);
  return s;
}

SweepPointRecord point(uint64_t index, uint64_t control = 1) {
  SweepPointRecord r;
  r.timebase = 1.0 / 60e6;
  r.gridValue = 100.0 * double(index + 1);
  r.bandwidth = 12.5;
  r.timeConstant = 0.01;
  r.settleEndTimestamp = 1000 + index;
  r.lastTimestamp = 2000 + index;
  r.pointCount = 4;
  r.pointIndex = index;
  r.bandwidthControl = control;
  r.hasPhase = true;
  return r;
}

struct ResultTree : ::testing::Test {
  ChunkNameGenerator names;
  SweepResultTree tree{names};

  std::shared_ptr<SweepResultTree::WaveNode> node(const std::string& path) {
    return std::dynamic_pointer_cast<SweepResultTree::WaveNode>(tree.nodes().find(path)->second);
  }
};

TEST_F(ResultTree, PointsFillOneWavePerChunkWithItsHeader) {
  EXPECT_TRUE(tree.empty());
  EXPECT_FALSE(tree.allLastChunksMarked()) << "false for an empty tree";
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.appendPoint(kR, demodStatistics(0.25), point(2));
  const auto n = node(kR);
  ASSERT_EQ(n->chunkCount(), 1u);
  EXPECT_TRUE(n->moduleNode());
  EXPECT_DOUBLE_EQ(n->timebase(), 1.0 / 60e6);
  const auto& chunk = *n->chunks().back();
  ASSERT_EQ(chunk.data.size(), 1u) << "one wave per chunk, made at its first point";
  const CoreSweeperWave& wave = chunk.data.back();
  EXPECT_EQ(wave.sampleCount(), 4u);
  EXPECT_EQ(wave.timestamp(), 2002u);
  EXPECT_DOUBLE_EQ(wave.doubleSignals.at("grid")[0], 100.0);
  EXPECT_DOUBLE_EQ(wave.doubleSignals.at("grid")[2], 300.0);
  EXPECT_TRUE(std::isnan(wave.doubleSignals.at("grid")[1]));
  EXPECT_NEAR(wave.doubleSignals.at("phase")[2], 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(wave.doubleSignals.at("tc")[0], 0.01);
  EXPECT_TRUE(std::isnan(wave.doubleSignals.at("tcmeas")[0]));
  EXPECT_EQ(wave.uint64Signals.at("nexttimestamp")[2], 1002u);
  EXPECT_EQ(wave.uint64Signals.at("settimestamp")[2], 0u);
  EXPECT_EQ(chunk.header->createdTimestamp, 1000u) << "the header of the first point";
  EXPECT_EQ(chunk.header->changedTimestamp, 1002u);
  EXPECT_EQ(chunk.timing.lastTimestamp, 1002u);
  EXPECT_DOUBLE_EQ(chunk.header->gridBandwidth, 12.5);
  EXPECT_FALSE(chunk.header->name.empty());
  EXPECT_TRUE(tree.allLastChunksMarked());
}

TEST_F(ResultTree, AutomaticBandwidthLeavesTheHeaderNaNButWritesThePoint) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0, 2));
  const auto& chunk = *node(kR)->chunks().back();
  EXPECT_TRUE(std::isnan(chunk.header->gridBandwidth));
  EXPECT_DOUBLE_EQ(chunk.data.back().doubleSignals.at("bandwidth")[0], 12.5);
  EXPECT_EQ(chunk.data.back().header.bandwidthmode, 2u);
}

TEST_F(ResultTree, NewNodesJoinAtTheTreesChunkCount) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.finishLastChunks();
  tree.addChunk();
  tree.addChunk();
  tree.appendPoint(kAux, RunningStatistics(), point(1));
  EXPECT_EQ(node(kAux)->chunkCount(), 3u);
  EXPECT_EQ(node(kAux)->chunks().back()->data.back().header.sampleformat, 0u);
  EXPECT_FALSE(tree.anyNodeEmpty());
}

TEST_F(ResultTree, ChunkCountIsOnlyEverReduced) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.addChunk();
  tree.setChunkCount(3);
  EXPECT_EQ(tree.chunkCount(), 2u) << "2 chunks, 3 asked: nothing";
  for (int i = 0; i < 3; ++i) tree.addChunk();
  const auto newest = node(kR)->chunks().back();
  tree.setChunkCount(3);
  EXPECT_EQ(tree.chunkCount(), 3u);
  EXPECT_EQ(node(kR)->chunks().back(), newest) << "the oldest go";
}

TEST_F(ResultTree, UnfinishedLoopsAreDiscardedFinishedOnesKept) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.appendPoint(kAux, RunningStatistics(), point(0));
  node(kR)->lastChunkHeader()->setFlag(ChunkHeader::finishedFlag, true);
  tree.discardUnfinished();
  EXPECT_EQ(node(kR)->chunks().back()->data.size(), 1u);
  EXPECT_TRUE(node(kAux)->chunks().back()->data.empty());
  tree.finishLastChunks();
  EXPECT_TRUE(node(kAux)->lastChunkHeader()->isFinished());
}

TEST_F(ResultTree, TransferHandsEverythingOverAndKeepsACopyOnRequest) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.finishLastChunks();
  tree.addChunk();
  tree.appendPoint(kR, demodStatistics(0.75), point(1));
  CoreNodeTree reader;
  reader.insert("/stale", std::make_shared<SweepResultTree::WaveNode>(true));
  tree.transferTo(reader, true);
  EXPECT_EQ(reader.find("/stale"), reader.end()) << "the reader's previous contents go";
  ASSERT_NE(reader.find(kR), reader.end());
  EXPECT_EQ(reader.find(kR)->second->chunkCount(), 2u);
  ASSERT_EQ(node(kR)->chunkCount(), 1u) << "a copy of the current chunk";
  EXPECT_NE(node(kR)->chunks().back(),
            std::dynamic_pointer_cast<SweepResultTree::WaveNode>(reader.find(kR)->second)->chunks().back())
      << "a copy, not the reader's chunk";
  tree.appendPoint(kR, demodStatistics(1.0), point(2));
  EXPECT_TRUE(std::isnan(std::dynamic_pointer_cast<SweepResultTree::WaveNode>(reader.find(kR)->second)
                             ->chunks()
                             .back()
                             ->data.back()
                             .doubleSignals.at("grid")[2]))
      << "the sweep goes on writing into its own copy";

  tree.transferTo(reader, false);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(reader.size(), 1u);
}

TEST_F(ResultTree, PhaseIsUnwrappedAfterEachPointWhenAsked) {
  for (uint64_t i = 0; i < 3; ++i) {
    SweepPointRecord r = point(i);
    r.phaseUnwrap = true;
    tree.appendPoint(kR, demodStatistics(i == 1 ? -3.0 : (i == 0 ? 3.0 : -2.9)), r);
  }
  const auto& wave = node(kR)->chunks().back()->data.back();
  EXPECT_EQ(wave.header.flags & 1u, 1u);
  EXPECT_NEAR(wave.doubleSignals.at("phase")[0], 3.0, 1e-9);
  EXPECT_NEAR(wave.doubleSignals.at("phase")[1], 2 * M_PI - 3.0, 1e-9);
  EXPECT_NEAR(wave.doubleSignals.at("phase")[2], 2 * M_PI - 2.9, 1e-9);
  EXPECT_TRUE(std::isnan(wave.doubleSignals.at("phase")[3])) << "unfilled points stay NaN";
}

TEST_F(ResultTree, TheLastTimestampMovesTheWaveAndItsChunk) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.setLastTimestamp(kR, 5000);
  tree.setLastTimestamp("/dev8/demods/7/sample", 6000);  // no such node: nothing happens
  const auto& chunk = *node(kR)->chunks().back();
  EXPECT_EQ(chunk.data.back().timestamp(), 5000u);
  EXPECT_EQ(chunk.header->changedTimestamp, 5000u);
  EXPECT_EQ(chunk.timing.lastTimestamp, 5000u);
  EXPECT_EQ(tree.nodes().size(), 1u);
}

TEST_F(ResultTree, ANodeWithoutChunksIsEmptyUntilItsNextPoint) {
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.setChunkCount(0);
  EXPECT_TRUE(tree.anyNodeEmpty());
  EXPECT_FALSE(tree.allLastChunksMarked());
  tree.appendPoint(kR, demodStatistics(0.5), point(1));
  EXPECT_FALSE(tree.anyNodeEmpty());
  EXPECT_EQ(node(kR)->chunkCount(), 1u);
}

// The tree's nodes reach the save thread when the client asks for a save,
// and on every read while "save/saveonread" is set.
TEST_F(ResultTree, SavesHandTheWholeTreeToTheSaveThread) {
  ModuleParamMap params;
  std::mutex paramMutex, moduleMutex, mutex;
  std::condition_variable savedCondition;
  std::string directory = "/tmp/sweeps";
  std::vector<SaveRequest> saved;
  ModuleSaveHost host{"sweep", ModuleParamFactory(&params, &paramMutex), &moduleMutex, &directory, [] {}};
  ModuleSave save(
      std::make_shared<threading::ExceptionCarrier>(8),
      [&](SaveRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        saved.push_back(request);
        savedCondition.notify_all();
      },
      host, kSweeperFileName, kSweeperSaveLabel);
  save.saver()->start();
  const auto waitFor = [&](std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return savedCondition.wait_for(lock, std::chrono::seconds(5), [&] { return saved.size() >= count; });
  };
  LazyDeviceType deviceType{DeviceType()};
  tree.appendPoint(kR, demodStatistics(0.5), point(0));
  tree.appendPoint(kAux, RunningStatistics(), point(0));

  tree.saveIfRequested(save, deviceType);
  tree.saveOnReadIfRequested(save, deviceType);
  params.at("/save/save")->setInt(1);
  tree.saveIfRequested(save, deviceType);
  ASSERT_TRUE(waitFor(1));
  params.at("/save/saveonread")->setInt(1);
  tree.saveOnReadIfRequested(save, deviceType);
  ASSERT_TRUE(waitFor(2));
  save.saver()->stop();
  save.saver()->join();
  ASSERT_EQ(saved.size(), 2u) << "nothing saved before it was asked for";
  for (const SaveRequest& request : saved) {
    EXPECT_EQ(request.fileName, "sweeper");
    EXPECT_EQ(request.settings.directory, "/tmp/sweeps");
    ASSERT_EQ(request.nodes.size(), 2u);
    ASSERT_NE(request.nodes.find(kR), request.nodes.end());
    EXPECT_NE(request.nodes.find(kR)->second, tree.nodes().find(kR)->second) << "a copy goes";
    EXPECT_EQ(request.nodes.find(kR)->second->chunkCount(), 1u);
  }
}

}  // namespace
}  // namespace orvex::testing
