// The save-engine module: its figures through the exported module functions,
// and its saving fed by a producer of the test, which queues chunks under
// the module's queue mutex as a producer must (one chunk per node, the
// chunk's segment list, the paths to save). The files are read back by
// python3 (csv, h5py, scipy's loadmat).

#include "oxAPI.h"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/save-engine/save_engine.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataDemod.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/outside_reader.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = boost::filesystem;

constexpr const char* kPath = "/dev8000/demods/0/sample";

// The producer side of the test.
class ProducingSaveEngine : public SaveEngine {
 public:
  using SaveEngine::SaveEngine;

  // Queues one chunk of samples k = first .. first + count - 1 (time stamp
  // 1000 + 10 k, x = k, y = -k) on every path, with its segment list.
  void produce(const std::vector<std::string>& paths, uint64_t first, uint64_t count,
               SaveSegmentList segments) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    markQueued();
    for (const std::string& path : paths) {
      append<CoreDemodSample>(path, first, count, [](CoreDemodSample& s, double k) {
        s.x = k;
        s.y = -k;
        s.frequency = 1e6;
        s.phase = s.auxIn0 = s.auxIn1 = 0;
      });
    }
    finish(paths, std::move(segments));
  }
  // The same with impedance samples: Z = k - ik at 1000 (1 + k) Hz.
  void produceImpedance(const std::string& path, uint64_t first, uint64_t count, SaveSegmentList segments) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    markQueued();
    append<CoreImpedanceSample>(path, first, count, [](CoreImpedanceSample& s, double k) {
      s.realZ = k;
      s.imagZ = -k;
      s.frequency = 1000.0 * (1 + k);
      s.phase = s.param0 = s.param1 = s.drive = s.bias = 0;
    });
    finish({path}, std::move(segments));
  }
  // Under the lock: one chunk of records on the incoming node of `path`.
  template <class Record, class Fill>
  void append(const std::string& path, uint64_t first, uint64_t count, Fill fill) {
    auto& node = incomingNodes_.getOrInsert(path);
    if (!node) {
      node = std::make_shared<oxData<Record>>(true);
      node->setName(path);
    }
    node->growBy(1);
    auto& chunk = static_cast<oxData<Record>&>(*node).lastChunk();
    for (uint64_t k = first; k < first + count; ++k) {
      Record s;
      s.timestamp = 1000 + 10 * k;
      fill(s, static_cast<double>(k));
      chunk.pushBack(s);
    }
    chunk.timing.lastTimestamp = 1000 + 10 * (first + count - 1);
  }
  // Under the lock: every other incoming node gets an empty chunk, so that
  // each queued chunk has one chunk on every node.
  void finish(const std::vector<std::string>& paths, SaveSegmentList segments) {
    for (auto& [path, node] : incomingNodes_) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) node->growBy(1);
    }
    segmentQueue_.push_back(std::move(segments));
    pendingPaths_ = paths;
  }
  std::size_t queued() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return segmentQueue_.size();
  }
  // The module counts its steps that changed a figure, at their end, after
  // every figure of the step is set; the count at the last produce tells
  // when the step that took its chunk has published.
  bool publishedSinceQueued() const { return updateCounter_.load() > countAtQueue_.load(); }

 private:
  // Under the lock, before the chunk goes in: the module cannot take it and
  // count its step before this.
  void markQueued() { countAtQueue_ = updateCounter_.load(); }
  std::atomic<uint64_t> countAtQueue_{0};
};

SaveSettings request(uint32_t format, const std::string& directory, const std::string& separator = ";") {
  SaveSettings s;
  s.fileFormat = format;
  s.directory = directory;
  s.csvSeparator = separator;
  return s;
}

SaveSegmentEntry entry(const SaveSettings& settings, uint64_t start = 0, bool whole = false) {
  SaveSegmentEntry e;
  if (start != 0) e.startTimes = {{"dev8000", start}};
  e.hasRequest = true;
  e.wholeChunk = whole;
  e.request = settings;
  return e;
}

struct Producer : ::testing::Test {
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  TempDir folder{"saveengine"};
  std::shared_ptr<ProducingSaveEngine> engine;

  void SetUp() override {
    session.connect();
    engine = makeShared<ProducingSaveEngine>(carrier, session, folder.str(), "streams");
    engine->start();
  }
  void TearDown() override {
    engine->stop();
    engine->join();
  }
  // Waits until the module has taken every queued chunk and the step that
  // took the last one has published its figures. A step that changes no
  // figure (a save that fails again) publishes nothing: `changes` false
  // waits 3 s for it instead of a minute. The bounds are for a loaded
  // machine under a sanitizer, where a step of several saves takes seconds.
  void drain(bool changes = true) {
    constexpr std::chrono::milliseconds kPoll(2);
    testing::waitFor([&] { return engine->queued() == 0; }, std::chrono::seconds(60), kPoll);
    testing::waitFor([&] { return engine->publishedSinceQueued(); }, std::chrono::seconds(changes ? 60 : 3),
                     kPoll);
  }
  std::string directory() { return engine->getString("directory"); }
  std::string listing() {
    std::string out;
    for (fs::recursive_directory_iterator it(folder.path()), end; it != end; ++it) {
      out += it->path().string().substr(folder.str().size()) + "\n";
    }
    return out;
  }
};

std::string readCsvRows(const std::string& file) {
  return readSavedWith(file, "print(len(rows) - 1, rows[1][2], rows[-1][2])\n");
}

TEST_F(Producer, FoldersFollowTheFormatTheSeparatorAndTheDirectory) {
  const std::string d = folder.str() + "/first";
  const std::string d2 = folder.str() + "/second";
  const std::string s0 = d + "/streams/stream_000";
  const auto save = [&](uint32_t format, const std::string& dir, uint64_t first,
                        const std::string& sep = ";") {
    engine->produce({kPath}, first, 10, {entry(request(format, dir, sep))});
    drain();
  };
  save(1, d, 0);
  EXPECT_EQ(directory(), s0);
  const int64_t firstBytes = engine->getInt("savedbytes");
  EXPECT_GT(firstBytes, 0);
  save(1, d, 10);
  EXPECT_EQ(directory(), s0) << "the same request stays in its folder";
  EXPECT_GT(engine->getInt("savedbytes"), firstBytes);
  EXPECT_EQ(readCsvRows(s0 + "/dev8000_demods_0_sample_00000.csv"), "20 0 19\n");
  save(1, d, 20, ",");
  EXPECT_EQ(directory(), d + "/streams/stream_001") << "a new separator";
  EXPECT_TRUE(fs::exists(s0 + "/structure.xml")) << "the folder left behind is described";
  save(4, d, 30);
  EXPECT_EQ(directory(), d + "/streams/stream_002");
  save(0, d, 40);
  EXPECT_EQ(directory(), d + "/streams/stream_003");
  engine->produceImpedance("/dev8000/imps/0/sample", 0, 5, {entry(request(2, d))});
  drain();
  EXPECT_EQ(directory(), d + "/streams/stream_004") << "ZView writes into the folder of its save";
  save(3, d, 50);
  EXPECT_EQ(engine->getInt("savedbytes"), 0) << "SXM writes nothing";
  EXPECT_EQ(directory(), d + "/streams/stream_005");
  EXPECT_FALSE(fs::exists(d + "/streams/stream_005"));
  save(1, d2, 60);
  EXPECT_EQ(directory(), d2 + "/streams/stream_006") << "a new directory";

  EXPECT_EQ(readSavedWith(d + "/streams/stream_002/stream_00000.h5",
                          "names = []\n"
                          "f.visit(names.append)\n"
                          "x = [f[n] for n in names if n.endswith('/x')][0]\n"
                          "print(len(x), x[0], x[-1])\n"),
            "10 30.0 39.0\n");
  EXPECT_EQ(readSavedWith(d + "/streams/stream_003/stream_00000.mat",
                          "x = [v for n, v in fields(m['dev8000']) if n == 'x'][0].ravel()\n"
                          "print(len(x), x[0], x[-1])\n"),
            "10 40.0 49.0\n");
  // ZView rows: frequency, drive, bias, time, real and imaginary part, ...
  EXPECT_EQ(
      readWith({kPython, "-c",
                "import sys\n"
                "rows = [l.split('\\t') for l in open(sys.argv[1], newline='').read().split('\\r\\n')]\n"
                "def number(t):\n"
                "    try:\n"
                "        return float(t)\n"
                "    except ValueError:\n"
                "        return None\n"
                "rows = [r for r in rows if len(r) == 9 and number(r[0]) is not None]\n"
                "print(len(rows), float(rows[0][0]), float(rows[-1][4]), float(rows[-1][5]))\n",
                d + "/streams/stream_004/dev8000_imps_0_sample_00000.txt"}),
      "5 1000.0 4.0 -4.0\n");
  EXPECT_EQ(readCsvRows(d2 + "/streams/stream_006/dev8000_demods_0_sample_00000.csv"), "10 60 69\n");
}

TEST_F(Producer, SegmentsOfAChunkGoIntoFoldersOfTheirOwn) {
  const std::string d = folder.str();
  const SaveSettings csv = request(1, d);
  // Each segment with its own request: the middle one as MAT.
  engine->produce({kPath}, 0, 30,
                  {entry(csv), entry(request(0, d), 1000 + 10 * 10), entry(csv, 1000 + 10 * 20)});
  drain();
  EXPECT_EQ(readSavedWith(d + "/streams/stream_001/stream_00000.mat",
                          "x = [v for n, v in fields(m['dev8000']) if n == 'x'][0].ravel()\n"
                          "print(len(x), x[0], x[-1])\n"),
            "10 10.0 19.0\n");
  for (int i : {0, 2}) {
    const std::string f = d + "/streams/stream_00" + std::to_string(i);
    EXPECT_EQ(readCsvRows(f + "/dev8000_demods_0_sample_00000.csv"),
              "10 " + std::to_string(10 * i) + " " + std::to_string(10 * i + 9) + "\n")
        << f;
    EXPECT_TRUE(fs::exists(f + "/structure.xml")) << f;
  }
  EXPECT_EQ(directory(), d + "/streams/stream_002");
  engine->produce({kPath}, 30, 10, {entry(csv)});
  drain();
  EXPECT_EQ(directory(), d + "/streams/stream_003") << "the step after several segments starts a folder";
}

TEST_F(Producer, AFolderThatCannotBeMadeIsLoggedOnceAndTheModuleGoesOn) {
  CapturedLog log;
  const fs::path blocker = folder.path() / "file";
  { std::ofstream(blocker.string()) << "x"; }
  const std::string bad = (blocker / "below").string();
  engine->produce({kPath}, 0, 10, {entry(request(1, bad))});
  drain(false);
  engine->produce({kPath}, 10, 10, {entry(request(0, bad))});
  drain(false);
  EXPECT_EQ(log.count("Could not create directory"), 1u) << "one error code, logged once";
  const std::string good = folder.str() + "/good";
  engine->produce({kPath}, 20, 10, {entry(request(1, good))});
  drain();
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (directory().find(good) == std::string::npos && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs::exists(good + "/streams")) << "saving goes on";
  EXPECT_EQ(readCsvRows(directory() + "/dev8000_demods_0_sample_00000.csv"), "10 20 29\n");
}

// Through the exported functions, as a client sees the module.
TEST(SaveEngineModule, AFreshModulePublishesZerosAndClearsItsRecyclerOnceWhenIdle) {
  CapturedLog log;
  simserver::SimServer server{simserver::SimServerOptions{}};
  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnectEx(handle, "127.0.0.1", server.port(), 6, nullptr), OX_SUCCESS);
  uint64_t module = 0;
  ASSERT_EQ(oxAPIModCreate(handle, &module, "saveEngine"), OX_SUCCESS);
  for (const char* name : {"queuedchunks", "savedbytes", "fileformat"}) {
    int64_t value = -1;
    EXPECT_EQ(oxAPIModGetInteger(handle, module, name, &value), OX_SUCCESS) << name;
    EXPECT_EQ(value, 0) << name;
  }
  char text[1024] = {};
  uint32_t length = 0;
  EXPECT_EQ(oxAPIModGetString(handle, module, "directory", text, &length, sizeof text), OX_SUCCESS);
  EXPECT_NE(std::string(text).find("WebServer"), std::string::npos) << text;
  EXPECT_EQ(oxAPIModSetIntegerData(handle, module, "queuedchunks", 3), OX_ERROR_GENERAL);
  char error[512] = {};
  oxAPIGetLastError(handle, error, sizeof error);
  EXPECT_NE(std::string(error).find("is read-only."), std::string::npos) << error;

  const std::string message = "SaveEngine: Long idle time -> recycler clear.";
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (log.count(message) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(log.count(message), 1u);
  EXPECT_EQ(oxAPIModClear(handle, module), OX_SUCCESS);
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

}  // namespace
}  // namespace orvex::testing
