// The quantum-analyzer results module on a connection to the simulated data
// server, which streams result vectors of value types 67 and 70: the
// transformed values, the chunks of the history and their finished flags,
// the history bound, clearing, reads while running and after finishing,
// the exported module functions, and saves read back by outside readers.

#include "oxAPI.h"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/common/module_maker.hpp"
#include "modules/quantum-analyzer/quantum_analyzer_module.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_signal_streams.hpp"
#include "support/module_client.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using quantumanalyzer::QaTransform;
using VectorNode = oxData<CoreVectorData>;

const std::string kWave0 = "/dev2345/qas/0/result/data/0/wave";
const std::string kWave1 = "/dev2345/qas/0/result/data/1/wave";
const std::string kLogger = "/dev2345/qas/0/logger/data";
constexpr uint32_t kElements = 6;

simserver::SimServerOptions qaServer(uint32_t elementType) {
  simserver::SimServerOptions o;
  simserver::SimNodeTree tree;
  tree.setInteger("/ox/about/revision", 230241338);
  tree.setString("/dev2345/features/devtype", "TRQQA4");
  tree.setString("/dev2345/features/options", "");
  tree.setDouble("/dev2345/system/properties/timebase", 1.0 / 1.8e9);
  tree.setStream(kWave0, simserver::SimStream::vector);
  tree.setStream(kWave1, simserver::SimStream::vector);
  tree.setStream(kLogger, simserver::SimStream::trqResultLogger);
  o.tree = tree;
  o.recordRate = 50;
  o.signalShape.vectorElements = kElements;
  o.signalShape.vectorElementType = elementType;
  return o;
}

// Vector n of a stream has the time stamp 1000000 (n + 1).
uint64_t recordIndex(uint64_t timestamp) { return timestamp / 1000000 - 1; }
uint64_t recordIndex(const CoreVectorData& record) { return recordIndex(record.timestamp()); }

std::vector<std::complex<double>> complexValues(const CoreVectorData& record) {
  std::vector<std::complex<double>> values(record.data()->size() / sizeof(std::complex<double>));
  std::memcpy(values.data(), record.data()->data(), values.size() * sizeof(std::complex<double>));
  return values;
}

template <class T>
std::vector<T> valuesOf(const CoreVectorData& record) {
  std::vector<T> values(record.data()->size() / sizeof(T));
  std::memcpy(values.data(), record.data()->data(), values.size() * sizeof(T));
  return values;
}

class QuantumAnalyzerEndToEnd : public ::testing::Test {
 protected:
  explicit QuantumAnalyzerEndToEnd(uint32_t elementType = OX_VECTOR_ELEMENT_COMPLEX_DOUBLE)
      : server_(qaServer(elementType)),
        session_("127.0.0.1", server_.port(), factory_.makeClientConnection(ServerKind::automatic),
                 OX_API_LEVEL_6) {}
  void SetUp() override {
    session_.connect();
    module_ = makeStartedModule<QuantumAnalyzerModule>(carrier_, session_, dir_.str(), "");
  }
  void TearDown() override {
    module_->stop();
    module_->join();
    EXPECT_EQ(carrier_->pop(), nullptr);
  }

  // Reads until `done` holds for the collected results; a bounded wait.
  template <class Done>
  CoreNodeTree collect(Done done) {
    CoreNodeTree all;
    const bool came = testing::waitFor(
        [&] {
          CoreNodeTree tree;
          module_->readInto(tree);
          for (auto& [path, node] : tree) {
            auto* vector = dynamic_cast<VectorNode*>(node.get());
            if (!vector) continue;
            auto& slot = all.getOrInsert(path);
            if (!slot) slot = vector->cloneEmpty();
            auto* held = dynamic_cast<VectorNode*>(slot.get());
            // A current chunk comes again with the next read: keep the newest.
            if (!held->empty() && !vector->empty()) held->removeUnfinishedChunks();
            vector->transfer(slot, vector->chunkCount());
          }
          return done(all);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    EXPECT_TRUE(came) << "the results did not come";
    return all;
  }
  static std::size_t chunksOf(const CoreNodeTree& tree, const std::string& path) {
    const auto found = tree.find(path);
    return found == tree.end() || !found->second ? 0 : found->second->chunkCount();
  }
  static const VectorNode& node(const CoreNodeTree& tree, const std::string& path) {
    return dynamic_cast<const VectorNode&>(*tree.find(path)->second);
  }
  // The record index of the newest vector the module has taken, -1 before
  // the first.
  int64_t newestTaken() {
    uint64_t timestamp = 0;
    module_->hasUpdate(timestamp);
    return timestamp == 0 ? -1 : static_cast<int64_t>(recordIndex(timestamp));
  }
  // Waits until the module has taken the vector of `index` or a later one:
  // a wait that follows the module, however slowly a loaded machine runs it.
  void waitUntilTaken(int64_t index) {
    EXPECT_TRUE(testing::waitFor([&] { return newestTaken() >= index; }))
        << "the module took no vector up to record " << index;
  }
  void waitUntilFinishedAndIdle() {
    module_->finish();
    // The step that sees the finish may still have taken one event.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  simserver::SimServer server_;
  MainClientConnectionFactory factory_;
  ClientSession session_;
  std::shared_ptr<threading::ExceptionCarrier> carrier_ = std::make_shared<threading::ExceptionCarrier>(16);
  testing::TempDir dir_{"qamodule"};
  std::shared_ptr<QuantumAnalyzerModule> module_;
};

TEST_F(QuantumAnalyzerEndToEnd, ChunksHoldTheTransformedVectorsAndAllButTheLastAreFinished) {
  module_->setDouble("shifti", 1.0);
  module_->setDouble("rotation", 90.0);
  module_->setDouble("scalingq", 2.0);
  // Applied before the first vector arrives: a later change would add a
  // record to the chunk it finds.
  module_->getDouble("scalingq");
  module_->subscribe(kWave0);
  module_->subscribe(kWave1);
  module_->execute();
  const CoreNodeTree results =
      collect([](const CoreNodeTree& t) { return chunksOf(t, kWave0) >= 4 && chunksOf(t, kWave1) >= 4; });
  const QaTransform transform{1.0, 0.0, 90.0, 1.0, 2.0};
  for (const std::string& path : {kWave0, kWave1}) {
    SCOPED_TRACE(path);
    const VectorNode& wave = node(results, path);
    uint64_t previous = 0;
    for (std::size_t c = 0; c < wave.chunkCount(); ++c) {
      const auto& chunk = *wave.chunks()[c];
      ASSERT_EQ(chunk.data.size(), 1u) << c;
      EXPECT_EQ(chunk.header->isFinished(), c + 1 < wave.chunkCount()) << c;
      const CoreVectorData& record = chunk.data.front();
      EXPECT_EQ(record.elementType(), uint32_t(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE));
      EXPECT_GT(record.timestamp(), previous);
      previous = record.timestamp();
      const auto values = complexValues(record);
      ASSERT_EQ(values.size(), kElements);
      for (uint32_t k = 0; k < kElements; ++k) {
        std::complex<double> expected;
        const std::complex<double> input = simserver::vectorComplexValue(recordIndex(record), k);
        quantumanalyzer::transformValues(&input, 1, &expected, transform);
        EXPECT_EQ(values[k], expected) << c << " " << k;
      }
    }
    EXPECT_EQ(wave.moduleNode(), true);
    EXPECT_DOUBLE_EQ(wave.timebase(), 1.0 / 1.8e9);
  }
}

TEST_F(QuantumAnalyzerEndToEnd, ATransformChangeAddsARecordToTheCurrentChunk) {
  module_->subscribe(kWave0);
  module_->execute();
  collect([](const CoreNodeTree& t) { return chunksOf(t, kWave0) >= 1; });
  waitUntilFinishedAndIdle();
  module_->setDouble("scalingi", 2.0);
  module_->getDouble("scalingi");  // applied
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CoreNodeTree results;
  module_->readInto(results);
  const VectorNode& wave = node(results, kWave0);
  ASSERT_GE(wave.chunkCount(), 1u);
  const auto& chunk = *wave.chunks().back();
  ASSERT_EQ(chunk.data.size(), 2u);
  const auto before = complexValues(chunk.data[0]);
  const auto after = complexValues(chunk.data[1]);
  EXPECT_EQ(chunk.data[0].timestamp(), chunk.data[1].timestamp());
  for (uint32_t k = 0; k < kElements; ++k) {
    EXPECT_EQ(after[k], std::complex<double>(2.0 * before[k].real(), before[k].imag()));
  }
  // Finished: the read took everything.
  CoreNodeTree again;
  module_->readInto(again);
  EXPECT_EQ(chunksOf(again, kWave0), 0u);
}

TEST_F(QuantumAnalyzerEndToEnd, TheHistoryKeepsTheNewestChunksUpToItsLength) {
  for (const long long length : {3LL, 0LL}) {
    SCOPED_TRACE(length);
    module_->setInt("historylength", length);
    module_->subscribe(kWave0);
    const std::size_t bound = length < 1 ? 1 : static_cast<std::size_t>(length);
    const int64_t before = newestTaken();
    module_->execute();
    // Several inputs pass without a read: more than the history holds. The
    // stream runs from the connect on, and a module takes nothing until it
    // measures: its first vector is wherever the stream is once the execute
    // is applied (later on a loaded machine), so the count starts there.
    waitUntilTaken(before + 1);
    const int64_t first = newestTaken();
    waitUntilTaken(std::max<int64_t>(8, first + static_cast<int64_t>(bound)));
    waitUntilFinishedAndIdle();
    CoreNodeTree results;
    module_->readInto(results);
    const VectorNode& wave = node(results, kWave0);
    ASSERT_EQ(wave.chunkCount(), bound);
    // The newest ones, one after the other.
    for (std::size_t c = 1; c < bound; ++c) {
      EXPECT_EQ(recordIndex(wave.chunks()[c]->data.front()),
                recordIndex(wave.chunks()[c - 1]->data.front()) + 1);
    }
    EXPECT_GE(recordIndex(wave.chunks().back()->data.front()), 8u);
  }
}

TEST_F(QuantumAnalyzerEndToEnd, ClearHistoryEmptiesTheResultsOnlyWhileRunning) {
  module_->subscribe(kWave0);
  module_->execute();
  module_->setInt("historylength", 1000);
  // Eight vectors and more in the history, then the clear.
  waitUntilTaken(newestTaken() + 10);
  const int64_t newestBeforeClear = newestTaken();
  module_->setInt("clearhistory", 1);
  EXPECT_EQ(module_->getInt("clearhistory"), 0);
  waitUntilFinishedAndIdle();
  CoreNodeTree results;
  module_->readInto(results);
  // Cleared: only what came after, told apart by the records' indices (the
  // count depends on how long the finish took).
  const auto found = results.find(kWave0);
  if (found != results.end() && found->second) {
    for (const auto& chunk : node(results, kWave0).chunks()) {
      EXPECT_GT(static_cast<int64_t>(recordIndex(chunk->data.front())), newestBeforeClear)
          << "a record from before the clear";
    }
  }

  module_->execute();
  // The vectors that came while it was finished are taken first and dropped,
  // so the count of those taken is no bound here: the time, and at least ten
  // taken for a machine that runs the module late.
  waitUntilTaken(newestTaken() + 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  waitUntilFinishedAndIdle();
  module_->setInt("clearhistory", 1);
  EXPECT_EQ(module_->getInt("clearhistory"), 0);
  module_->readInto(results);
  EXPECT_GE(chunksOf(results, kWave0), 8u);
}

TEST_F(QuantumAnalyzerEndToEnd, ReadsWhileRunningMoveFinishedChunksAndCopyTheCurrentOne) {
  module_->subscribe(kWave0);
  module_->execute();
  collect([](const CoreNodeTree& t) { return chunksOf(t, kWave0) >= 3; });
  CoreNodeTree first;
  module_->readInto(first);
  ASSERT_GE(chunksOf(first, kWave0), 1u);
  const VectorNode& wave = node(first, kWave0);
  EXPECT_FALSE(wave.lastChunkHeader()->isFinished());
  for (std::size_t c = 0; c + 1 < wave.chunkCount(); ++c) EXPECT_TRUE(wave.chunks()[c]->header->isFinished());
}

TEST_F(QuantumAnalyzerEndToEnd, ResultLoggerVectorsAreKeptAsReceived) {
  module_->subscribe(kLogger);
  module_->setDouble("scalingi", 3.0);
  module_->execute();
  const CoreNodeTree results = collect([](const CoreNodeTree& t) { return chunksOf(t, kLogger) >= 2; });
  const VectorNode& logger = node(results, kLogger);
  for (const auto& chunk : logger.chunks()) {
    const CoreVectorData& record = chunk->data.front();
    ASSERT_EQ(record.elementType(), uint32_t(OX_VECTOR_ELEMENT_DOUBLE));
    const auto values = valuesOf<double>(record);
    ASSERT_EQ(values.size(), kElements);
    for (uint32_t k = 0; k < kElements; ++k) {
      EXPECT_EQ(values[k], simserver::loggerElementValue(recordIndex(record), k));
    }
  }
}

class QuantumAnalyzerFloats : public QuantumAnalyzerEndToEnd {
 protected:
  QuantumAnalyzerFloats() : QuantumAnalyzerEndToEnd(OX_VECTOR_ELEMENT_FLOAT) {}
};

TEST_F(QuantumAnalyzerFloats, OtherElementTypesAreStoredUnscaled) {
  module_->subscribe(kWave0);
  module_->setDouble("scalingi", 3.0);
  module_->setDouble("shiftq", 1.0);
  module_->execute();
  const CoreNodeTree results = collect([](const CoreNodeTree& t) { return chunksOf(t, kWave0) >= 2; });
  for (const auto& chunk : node(results, kWave0).chunks()) {
    const CoreVectorData& record = chunk->data.front();
    ASSERT_EQ(record.elementType(), uint32_t(OX_VECTOR_ELEMENT_FLOAT));
    const auto values = valuesOf<float>(record);
    ASSERT_EQ(values.size(), kElements);
    for (uint32_t k = 0; k < kElements; ++k) {
      EXPECT_EQ(values[k], static_cast<float>(simserver::vectorElementValue(recordIndex(record), k)));
    }
  }
}

// Saves of the finished results, in the three formats that hold vectors,
// read back by outside readers. Each reader prints the number of records it
// found and how many differ from the streamed vector of their time stamp,
// transformed with "scalingi" 2 (the server's values: element j of vector n
// is n 1e6 + j / 2 - 7, complex element k takes j = 2k and 2k + 1).
TEST_F(QuantumAnalyzerEndToEnd, SavesReadBackWithOutsideReaders) {
  module_->subscribe(kWave0);
  module_->setInt("historylength", 2);
  module_->setDouble("scalingi", 2.0);
  int64_t newest = newestTaken();
  module_->execute();
  // Both records of the history made: each event the module takes with a
  // newer vector makes a record of its newest vector, and a loaded machine
  // lets several vectors come in one event, so the wait counts the newest
  // vector's rises (a rise missed between two looks only makes it wait for
  // another), not the vectors streamed.
  int rises = 0;
  EXPECT_TRUE(testing::waitFor([&] {
    const int64_t now = newestTaken();
    if (now > newest) {
      newest = now;
      ++rises;
    }
    return rises >= 2;
  })) << "the module made fewer than two records";
  waitUntilFinishedAndIdle();
  module_->setString("save/directory", dir_.str());
  const std::string expected =
      "def expected(ts):\n"
      "    n = ts // 1000000 - 1\n"
      "    v = lambda j: n * 1e6 + j * 0.5 - 7\n"
      "    return [complex(2 * v(2 * k), v(2 * k + 1)) for k in range(6)]\n"
      "def near(a, b, rel):\n"
      "    return all(abs(x - y) <= rel * abs(y) for x, y in zip(a, b)) and len(a) == len(b)\n";
  struct Format {
    int64_t code;
    const char* extension;
    std::string script;
    const char* result;
  };
  const Format formats[] = {
      // One group of the file per chunk, each chunk created at its own time.
      {4, ".h5",
       expected +
           "found = []\n"
           "for g in sorted(f.keys()):\n"
           "    w = f[g + '/dev2345/qas/0/result/data/0/wave']\n"
           "    vec = w['vector'][()].view(complex)\n"
           "    ts = [int(t) for t in w['timestamp'][()]]\n"
           "    sizes = [int(s) for s in w['size'][()]]\n"
           "    found += [(t, list(vec[sum(sizes[:i]):sum(sizes[:i + 1])])) for i, t in enumerate(ts)]\n"
           "print(len(found), sum(not near(v, expected(t), 0) for t, v in found))\n",
       "2 0\n"},
      {0, ".mat",
       expected +
           "found = [(int(r['timestamp'].flat[0]), list(r['value'].flat)) for n, v in fields(m['dev2345'])\n"
           "         if v.dtype.names and 'timestamp' in v.dtype.names for r in v.flat]\n"
           "print(len(found), sum(not near(v, expected(t), 0) for t, v in found))\n",
       "2 0\n"},
      // The text keeps six digits.
      {1, ".csv",
       expected + "assert rows[0] == ['chunk', 'timestamp', 'size', 'vector']\n"
                  "parse = lambda c: complex(*[float(p) for p in c.strip('()').split(',')])\n"
                  "data = [(int(r[1]), [parse(c) for c in r[3:]]) for r in rows[1:]]\n"
                  "print(len(data), sum(not near(v, expected(t), 1e-5) for t, v in data))\n",
       "2 0\n"},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.extension);
    const std::string stem = std::string("qa") + std::to_string(format.code);
    module_->setInt("save/fileformat", format.code);
    module_->save(stem);
    ASSERT_TRUE(testing::waitFor([&] { return module_->getInt("save/save") == 0; }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(5)))
        << "the save did not end";
    std::vector<std::string> files;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string path = entry.path().string();
      if (entry.path().extension() == format.extension && path.find(stem) != std::string::npos &&
          path.find("header") == std::string::npos) {
        files.push_back(path);
      }
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(testing::readSavedWith(files.front(), format.script), format.result) << files.front();
  }
}

// Through the exported module functions, as a client program drives the
// module.
class QuantumAnalyzerModuleFunctions : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connect(server_.port()));
    ASSERT_NO_FATAL_FAILURE(create("quantumAnalyzerModule"));
  }
  void TearDown() override { close(); }

  simserver::SimServer server_{qaServer(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE)};
};

// The node, its type and chunk count; vector results have no module events.
TEST_F(QuantumAnalyzerModuleFunctions, NodeTypeAndChunkCountButNoEvent) {
  ASSERT_NO_FATAL_FAILURE(subscribe(kWave0));
  ASSERT_NO_FATAL_FAILURE(execute());
  // Reads while running take the finished chunks: a read every 300 ms until
  // one holds three, however late a loaded machine runs the module.
  bool seen = false;
  uint64_t most = 0;
  testing::waitFor(
      [&] {
        read([&](const Node& node) {
          if (node.name != kWave0) return;
          seen = true;
          EXPECT_EQ(node.type, uint32_t(OX_VALUE_TYPE_VECTOR_DATA));
          EXPECT_LE(node.chunks, 10u);  // the default history length
          EXPECT_EQ(tryChunk(0), OX_ERROR_COMMAND);
          most = std::max(most, node.chunks);
        });
        return most >= 3;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(300));
  EXPECT_TRUE(seen);
  EXPECT_GE(most, 3u);
  ASSERT_NO_FATAL_FAILURE(finish());
}

}  // namespace
}  // namespace orvex
