// The scope module through the exported module functions, on a connection to
// the simulated data server: what a client reads of the scope records, their
// history and their parameters, compared with the samples the server
// generated.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kWave = "/dev8000/scopes/0/wave";

// One history entry as a client reads it.
struct Record {
  uint32_t flags = 0;  // of the chunk header
  uint64_t created = 0;
  uint64_t timestamp = 0;
  uint32_t channels = 0;
  std::vector<float> scaling;
  uint64_t totalSamples = 0;
  uint32_t sampleCount = 0;
  uint8_t waveFlags = 0;
  uint8_t sampleFormat = 0;
  std::vector<std::vector<int16_t>> samples;  // per enabled channel, int16 records
  uint64_t trigger = 0;
  double dt = 0;
  std::array<uint8_t, 4> enable{}, input{}, math{};
  uint32_t sequence = 0;
  uint32_t segments = 0;
  uint32_t gridRows = 0, gridCols = 0;
  std::vector<float> floats;  // every value of a float record, channel after channel
};

simserver::SimServerOptions serverOptions(bool bothChannels, uint32_t totalFrames, uint32_t dwords,
                                          uint32_t length, double shotRate, uint32_t framesPerPacket = 0) {
  simserver::SimServerOptions options;
  options.scopeShot.bothChannels = bothChannels;
  options.scopeShot.totalFrames = totalFrames;
  options.scopeShot.dwordsPerFrame = dwords;
  options.scopeShot.length = length;
  options.scopeShotRate = shotRate;
  options.scopeFramesPerPacket = framesPerPacket;
  options.tree.setInteger("/dev8000/status/time", 5000);
  options.tree.setDouble("/dev8000/system/properties/timebase", 1.0 / simserver::kSimClockBase);
  options.tree.setString("/dev8000/features/options", "");
  return options;
}

class ScopeModuleEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void start(const simserver::SimServerOptions& options, OXAPIVersion_enum level) {
    server_ = std::make_unique<simserver::SimServer>(options);
    ASSERT_NO_FATAL_FAILURE(connect(server_->port(), level));
    ASSERT_NO_FATAL_FAILURE(create("scopeModule"));
  }
  void TearDown() override { close(); }

  OXResult_enum setInt(const char* path, int64_t value) {
    return oxAPIModSetIntegerData(handle_, module_, path, value);
  }
  void run(const char* path = kWave, int64_t mode = 0) {
    ASSERT_EQ(setInt("mode", mode), OX_SUCCESS) << lastError();
    ASSERT_NO_FATAL_FAILURE(subscribe(path));
    ASSERT_NO_FATAL_FAILURE(execute());
  }
  // A bounded wait for the published record count, not a measure of speed.
  // Shots of millions of samples take most of a minute to stream and
  // average under ThreadSanitizer on a loaded single core, so the bound is
  // two minutes (a test with two such waits stays within CTest's five).
  void waitForRecords(int64_t count) {
    bool readable = true;
    const bool reached = testing::waitFor(
        [&] {
          int64_t records = 0;
          readable = oxAPIModGetInteger(handle_, module_, "records", &records) == OX_SUCCESS;
          return !readable || records >= count;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(readable) << lastError();
    EXPECT_TRUE(reached) << "fewer than " << count << " records";
  }
  // The records of the scope node in one read; none when it has no chunk.
  // Ready for another start().
  void restart() { close(); }
  std::vector<Record> read(const char* path = kWave) {
    std::vector<Record> records;
    ModuleClient::read([&](const Node& node) {
      if (node.name != path) return;
      EXPECT_EQ(node.type, uint32_t{36});
      for (uint64_t k = 0; k < node.chunks; ++k) {
        const OXModuleEvent* event = chunk(k);
        if (event) records.push_back(decode(*event));
      }
    });
    return records;
  }
  static Record decode(const OXModuleEvent& event) {
    Record r;
    r.flags = event.header->flags;
    r.created = event.header->createdTimestamp;
    r.gridRows = event.header->gridRows;
    r.gridCols = event.header->gridCols;
    const auto* v = static_cast<const uint8_t*>(event.value);
    std::memcpy(&r.timestamp, v, 8);
    std::memcpy(&r.trigger, v + 8, 8);
    std::memcpy(&r.dt, v + 16, 8);
    std::memcpy(r.enable.data(), v + 24, 4);
    std::memcpy(r.input.data(), v + 28, 4);
    std::memcpy(r.math.data(), v + 40, 4);
    std::memcpy(&r.sequence, v + 60, 4);
    std::memcpy(&r.segments, v + 120, 4);
    for (int c = 0; c < 4; ++c) {
      if (v[24 + c] == 0) continue;
      ++r.channels;
      float s = 0;
      std::memcpy(&s, v + 44 + 4 * c, 4);
      r.scaling.push_back(s);
    }
    std::memcpy(&r.totalSamples, v + 72, 8);
    r.waveFlags = v[82];
    r.sampleFormat = v[83];
    std::memcpy(&r.sampleCount, v + 84, 4);
    const uint8_t* samples = v + 376;
    if (r.sampleFormat == 2) {
      r.floats.resize(r.channels * r.totalSamples);
      std::memcpy(r.floats.data(), samples, 4 * r.floats.size());
      return r;
    }
    for (uint32_t c = 0; c < r.channels; ++c) {
      std::vector<int16_t> channel(r.totalSamples);
      std::memcpy(channel.data(), samples + 2 * c * r.totalSamples, 2 * r.totalSamples);
      r.samples.push_back(std::move(channel));
    }
    return r;
  }
  // Sample i of channel c of a two-channel shot: the server generates the
  // interleaved stream.
  static void expectGenerated(const Record& r, uint32_t channels) {
    ASSERT_EQ(r.channels, channels);
    EXPECT_EQ(r.sampleFormat, 0);
    EXPECT_EQ(r.sampleCount, r.totalSamples);
    for (uint32_t c = 0; c < channels; ++c) {
      std::size_t wrong = 0;
      for (uint64_t i = 0; i < r.totalSamples; ++i) {
        if (r.samples[c][i] != simserver::scopeSampleValue(channels * i + c)) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << "channel " << c;
    }
  }

  std::unique_ptr<simserver::SimServer> server_;
};

TEST_F(ScopeModuleEndToEnd, RecordsOfTwoChannelsCarryTheGeneratedSamplesAndTheHistoryIsTrimmed) {
  start(serverOptions(true, 4, 256, 1024, 50), OX_API_LEVEL_6);
  ASSERT_EQ(setInt("historylength", 3), OX_SUCCESS);
  run();
  waitForRecords(5);
  finish();
  const auto records = read();
  ASSERT_EQ(records.size(), 3u);
  for (const Record& r : records) {
    EXPECT_EQ(r.flags & 1, 1u);
    EXPECT_EQ(r.totalSamples, 1024u);
    expectGenerated(r, 2);
    // Scaled by the device already: the external scaling leaves them.
    EXPECT_FLOAT_EQ(r.scaling[0], 1.0f / 32768);
  }
  EXPECT_LT(records[0].timestamp, records[1].timestamp);
  // A finished module has no processors, hence no records, and hands
  // everything over once.
  EXPECT_TRUE(read().empty());
}

// A long history is trimmed in batches: a read, running or finished, still
// takes the history length's newest records.
TEST_F(ScopeModuleEndToEnd, AReadOfALongHistoryTakesTheLengthsNewestRecords) {
  start(serverOptions(false, 2, 256, 1024, 200), OX_API_LEVEL_6);
  ASSERT_EQ(setInt("historylength", 40), OX_SUCCESS);
  run();
  waitForRecords(90);
  const auto running = read();
  ASSERT_EQ(running.size(), 40u);
  for (std::size_t k = 1; k < running.size(); ++k)
    EXPECT_EQ(running[k].sequence, running[k - 1].sequence + 1);
  waitForRecords(180);
  finish();
  const auto finished = read();
  ASSERT_EQ(finished.size(), 40u);
  EXPECT_GT(finished.front().sequence, running.back().sequence);
}

TEST_F(ScopeModuleEndToEnd, HistoryLengthsZeroAndOneKeepEveryRecord) {
  for (const int64_t length : {0, 1}) {
    SCOPED_TRACE(length);
    start(serverOptions(false, 2, 256, 1024, 100), OX_API_LEVEL_6);
    ASSERT_EQ(setInt("historylength", length), OX_SUCCESS);
    run();
    waitForRecords(4);
    finish();
    const int64_t published = getInt("records");
    const auto records = read();
    EXPECT_GE(static_cast<int64_t>(records.size()), 4);
    EXPECT_GE(static_cast<int64_t>(records.size()), published);
    restart();
  }
}

// The finish ends the processors, and with them the count: records reads 0
// as soon as oxAPIModFinish returns, whatever the module thread does next,
// and the read still hands out the records. Run after run, since the count
// used to be published by a later pass of the thread.
TEST_F(ScopeModuleEndToEnd, RecordsReadZeroAsSoonAsTheFinishReturns) {
  start(serverOptions(false, 2, 256, 1024, 400), OX_API_LEVEL_6);
  ASSERT_EQ(setInt("historylength", 0), OX_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(run());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_NO_FATAL_FAILURE(execute());
    }
    waitForRecords(3);
    finish();
    EXPECT_EQ(getInt("records"), 0);
    EXPECT_GE(read().size(), 3u);
  }
}

TEST_F(ScopeModuleEndToEnd, OldLayoutWavesTakeApproximateTimestampsAndTheExternalScaling) {
  start(serverOptions(false, 2, 256, 1024, 50), OX_API_LEVEL_1);
  ASSERT_EQ(oxAPIModSetDoubleData(handle_, module_, "externalscaling", 2.0), OX_SUCCESS);
  run();
  waitForRecords(3);
  finish();
  const auto records = read();
  ASSERT_GE(records.size(), 3u);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const Record& r = records[k];
    EXPECT_EQ(r.flags & 1, 1u);
    // The device time read at the subscription, one more per block.
    EXPECT_EQ(r.timestamp, 5000 + k);
    EXPECT_EQ(r.created, 5000 + k);
    ASSERT_EQ(r.scaling.size(), 1u);
    EXPECT_FLOAT_EQ(r.scaling[0], 6.1035156e-05f);
    expectGenerated(r, 1);
  }
  // The device-time node has its (empty) result node and no history.
  EXPECT_TRUE(read("/dev8000/status/time").empty());
}

TEST_F(ScopeModuleEndToEnd, RefusedParameterValuesArePutBack) {
  start(serverOptions(false, 2, 256, 1024, 10), OX_API_LEVEL_6);
  EXPECT_EQ(getInt("mode"), 1);
  ASSERT_EQ(setInt("mode", 0), OX_SUCCESS);
  // Mode 2 fails at the set after it, or at the next get.
  setInt("mode", 2);
  const OXResult_enum next = setInt("fft/window", 5);
  std::string failure = lastError();
  if (next == OX_SUCCESS) {
    int64_t v = 0;
    EXPECT_NE(oxAPIModGetInteger(handle_, module_, "mode", &v), OX_SUCCESS);
    failure = lastError();
  }
  EXPECT_NE(failure.find("Unsupported scope module mode."), std::string::npos) << failure;
  EXPECT_EQ(getInt("mode"), 0);
  setInt("fft/window", 5);
  EXPECT_EQ(getInt("fft/window"), 0);
  // clang-format off
  const struct { const char* path; int64_t value; int64_t readBack; } sets[] = {
      {"mode", 7, 0}, {"mode", 3, 3}, {"mode", -1, 3}, {"fft/window", 16, 16}, {"fft/window", 19, 16},
      {"fft/window", 4, 4}, {"fft/window", 15, 4}, {"averager/resamplingmode", 1, 1},
      {"averager/resamplingmode", 2, 1}, {"clearhistory", 1, 0}};
  // clang-format on
  for (const auto& s : sets) {
    EXPECT_EQ(setInt(s.path, s.value), OX_SUCCESS) << s.path << " " << s.value << ": " << lastError();
    EXPECT_EQ(getInt(s.path), s.readBack) << s.path << " " << s.value;
  }
}

// A read that fails before it read (it reports the refused set of mode 2)
// leaves the walk of the read before: the next node is the one after the
// last walked, and the walk ends where that read's tree ends. A read looks
// at the refused sets once, before it waits for the queued ones: the
// refusal is made to come first by a subscription of a module parameter,
// which waits for the queued sets after its own look (a refusal that its
// look finds fails it instead, and the set is made again).
TEST_F(ScopeModuleEndToEnd, AReadThatFailsLeavesTheWalkOfTheReadBefore) {
  start(serverOptions(false, 2, 256, 1024, 10), OX_API_LEVEL_6);
  char path[256] = {};
  uint32_t type = 0;
  uint64_t chunks = 0;
  const auto walkOn = [&](std::size_t most) {
    std::vector<std::string> paths;
    OXResult_enum rc = OX_SUCCESS;
    while (paths.size() < most &&
           (rc = oxAPIModNextNode(handle_, module_, path, sizeof path, &type, &chunks)) == OX_SUCCESS)
      paths.emplace_back(path);
    if (paths.size() < most) {
      EXPECT_EQ(rc, OX_WARNING_NOTFOUND) << lastError();
    }
    return paths;
  };
  ASSERT_EQ(oxAPIModRead(handle_, module_, "*"), OX_SUCCESS) << lastError();
  const std::vector<std::string> all = walkOn(1000);
  ASSERT_GT(all.size(), 3u);
  ASSERT_EQ(oxAPIModRead(handle_, module_, "*"), OX_SUCCESS) << lastError();
  ASSERT_EQ(walkOn(3), std::vector<std::string>(all.begin(), all.begin() + 3));
  OXResult_enum waited = OX_ERROR_GENERAL;
  for (int attempt = 0; attempt < 100 && waited != OX_SUCCESS; ++attempt) {
    ASSERT_EQ(setInt("mode", 2), OX_SUCCESS) << lastError();
    waited = oxAPIModSubscribe(handle_, module_, "/mode");
  }
  ASSERT_EQ(waited, OX_SUCCESS) << lastError();
  EXPECT_EQ(oxAPIModRead(handle_, module_, ""), OX_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "Unsupported scope module mode.");
  EXPECT_EQ(walkOn(1000), std::vector<std::string>(all.begin() + 3, all.end()));
  // The next read starts a walk of its own.
  ASSERT_EQ(oxAPIModRead(handle_, module_, "*"), OX_SUCCESS) << lastError();
  EXPECT_EQ(walkOn(1000), all);
}

TEST_F(ScopeModuleEndToEnd, ClearHistoryEmptiesARunningModuleAndLeavesAFinishedOne) {
  start(serverOptions(false, 2, 256, 1024, 50), OX_API_LEVEL_6);
  run();
  waitForRecords(2);
  finish();
  ASSERT_EQ(setInt("clearhistory", 1), OX_SUCCESS);
  EXPECT_EQ(getInt("clearhistory"), 0);
  EXPECT_GE(read().size(), 2u);

  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS);
  // The published count still reads the first run's until this run's first
  // step, so the wait is for records this run has made.
  std::vector<Record> beforeClear;
  testing::waitFor(
      [&] {
        beforeClear = read();
        return !beforeClear.empty();
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(beforeClear.empty());
  const uint64_t newestBeforeClear = beforeClear.back().timestamp;
  ASSERT_EQ(setInt("clearhistory", 1), OX_SUCCESS);
  EXPECT_EQ(getInt("clearhistory"), 0);
  // Cleared, and filling again. The published record count is no bound on
  // the history here: it is published a step late and drops to 0 once the
  // module finishes, so the records are told apart by their time stamps.
  finish();
  for (const Record& r : read())
    EXPECT_GT(r.timestamp, newestBeforeClear) << "a record from before the clear";
}

TEST_F(ScopeModuleEndToEnd, AReadOfARunningModuleLeavesTheLastEntryOnlyWithLastReplace) {
  start(serverOptions(false, 2, 256, 1024, 20), OX_API_LEVEL_6);
  run();
  waitForRecords(3);
  std::size_t got = 0;
  for (const Record& r : read()) got += (r.flags & 1) != 0 ? 1 : 0;
  EXPECT_GE(got, 3u);
  ASSERT_EQ(setInt("lastreplace", 1), OX_SUCCESS);
  // The set resets the history, and the published record count follows a
  // step late: the wait is for a read that holds records again.
  std::vector<Record> first;
  testing::waitFor(
      [&] {
        first = read();
        return !first.empty();
      },
      std::chrono::seconds(60));
  // Every read after the first sees the finished last entry again.
  ASSERT_FALSE(first.empty());
  const auto second = read();
  ASSERT_FALSE(second.empty());
  EXPECT_LE(second.front().timestamp, first.back().timestamp);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::readSavedWith;

// The one file of `extension` below `folder` whose name does not hold
// `skip`.
std::string onlyFile(const std::string& folder, const std::string& extension,
                     const std::string& skip = "\x01") {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == extension &&
        entry.path().filename().string().find(skip) == std::string::npos)
      files.push_back(entry.path());
  }
  EXPECT_EQ(files.size(), 1u) << extension << " below " << folder;
  return files.empty() ? std::string() : files.front().string();
}

TEST_F(ScopeModuleEndToEnd, SavedRecordsReadBackWithOutsideReaders) {
  testing::TempDir folder{"scopesave"};
  start(serverOptions(true, 4, 256, 1024, 50), OX_API_LEVEL_6);
  ASSERT_EQ(setInt("historylength", 2), OX_SUCCESS);
  run();
  waitForRecords(3);
  finish();
  const struct {
    int64_t format;
    const char* extension;
  } formats[] = {{4, ".h5"}, {0, ".mat"}, {1, ".csv"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.extension);
    const std::string sub = folder.str() + "/" + std::to_string(f.format);
    ASSERT_EQ(oxAPIModSetString(handle_, module_, "save/directory", sub.c_str()), OX_SUCCESS) << lastError();
    ASSERT_EQ(oxAPIModSetString(handle_, module_, "save/filename", "scope"), OX_SUCCESS);
    ASSERT_EQ(setInt("save/fileformat", f.format), OX_SUCCESS);
    ASSERT_EQ(setInt("save/save", 1), OX_SUCCESS);
    getInt("save/save");
    testing::waitFor([&] { return getInt("save/save") == 0; }, std::chrono::seconds(60),
                     std::chrono::milliseconds(5));
    ASSERT_EQ(getInt("save/save"), 0);
  }
  // HDF5: one chunk group per record, finished, with its header fields and
  // its 16-bit samples as float, channel after channel.
  EXPECT_EQ(
      readSavedWith(
          onlyFile(folder.str() + "/4", ".h5"),
          "import numpy\n"
          "i = numpy.arange(1024)\n"
          "for g in sorted(f):\n"
          "    w = f[g + '/dev8000/scopes/0/wave']\n"
          "    print(g, w['totalsamples'][0], w['enabledchannels'][0], w['samplecount'][0],\n"
          "          w['chunkheader'][0]['flags'] & 1, list(w['channelenable'][:]))\n"
          "    s = w['wave'][:]\n"
          "    print(s.dtype, len(s), all((s[c * 1024:(c + 1) * 1024] == (2 * i + c) % 2000 - 1000).all()\n"
          "                               for c in (0, 1)))\n"),
      "000 1024 2 1024 1 [1, 1, 0, 0]\nfloat32 2048 True\n001 1024 2 1024 1 [1, 1, 0, 0]\nfloat32 2048 "
      "True\n");
  // MAT: the samples of both channels as scipy reads them, one column per
  // channel.
  EXPECT_EQ(
      readSavedWith(
          onlyFile(folder.str() + "/0", ".mat"),
          "i = numpy.arange(1024)\n"
          "for n, a in fields(m['dev8000']):\n"
          "    if a.dtype == numpy.int16:\n"
          "        print(a.shape, all((a[:, c] == (2 * i + c) % 2000 - 1000).all() for c in (0, 1)))\n"),
      "(1024, 2) True\n(1024, 2) True\n");
  // CSV: a header row and one row per record.
  EXPECT_EQ(readSavedWith(onlyFile(folder.str() + "/1", ".csv", "header"),
                          "h = rows[0]\n"
                          "print(len(rows), [[r[h.index(k)] for k in ('chunk', 'totalsamples', "
                          "'channelenable_1')] for r in rows[1:]])\n"),
            "3 [['0', '1024', '1'], ['1', '1024', '1']]\n");
}

// A save shares the histories instead of taking or copying them: after the
// save a read still returns every record, and the file holds exactly those.
// The two paths' histories differ in length: the second path was
// subscribed after the first had records.
TEST_F(ScopeModuleEndToEnd, ASaveKeepsTheHistoriesAndWritesEveryRecordOfThem) {
  constexpr const char* kSecond = "/dev8000/scopes/1/wave";
  testing::TempDir folder{"scopekeep"};
  simserver::SimServerOptions options = serverOptions(false, 2, 256, 1024, 50);
  options.tree.setStream(kSecond, simserver::SimStream::scope);
  start(options, OX_API_LEVEL_6);
  ASSERT_EQ(setInt("historylength", 1000), OX_SUCCESS);
  run();
  waitForRecords(4);
  // Both paths stream alike once the subscription is made, but a module
  // that runs behind the stream, as on a loaded machine, first takes the
  // first path's shots sent before it (a run here saved 21 records of the
  // first path and none of the second), and a read would take the records
  // the save is to keep. So the wait counts shots. The server sends
  // the shots of one turn in path order, each path as many as the other
  // give or take the first's one ahead: of three shots sent after the
  // subscription, one is of the second path. The subscription restarts the
  // record count (that of the first path, the larger), and the shots reach
  // the module in the order they were sent: once it has taken more records
  // than the server had sent shots by then, it has taken that one too.
  ASSERT_NO_FATAL_FAILURE(subscribe(kSecond));
  const uint64_t atSubscription = server_->streamedSamples();
  ASSERT_TRUE(testing::waitFor([&] { return server_->streamedSamples() >= atSubscription + 3; },
                               std::chrono::seconds(120)));
  waitForRecords(static_cast<int64_t>(server_->streamedSamples()) + 1);
  finish();
  ASSERT_EQ(oxAPIModSetString(handle_, module_, "save/directory", folder.str().c_str()), OX_SUCCESS);
  ASSERT_EQ(setInt("save/fileformat", 4), OX_SUCCESS);
  ASSERT_EQ(setInt("save/save", 1), OX_SUCCESS);
  EXPECT_TRUE(testing::waitFor([&] { return getInt("save/save") == 0; }, std::chrono::seconds(60),
                               std::chrono::milliseconds(5)));
  // One read: a finished module hands over everything at once.
  std::map<std::string, std::vector<Record>> histories;
  ModuleClient::read([&](const Node& node) {
    if (node.name != kWave && node.name != kSecond) return;
    for (uint64_t k = 0; k < node.chunks; ++k) histories[node.name].push_back(decode(*chunk(k)));
  });
  std::string expected;
  for (const auto& [path, records] : histories) {
    for (const Record& r : records) {
      expectGenerated(r, 1);
      expected += path + " " + std::to_string(r.timestamp) + "\n";
    }
  }
  EXPECT_GT(histories[kWave].size(), histories[kSecond].size()) << lastError();
  EXPECT_GE(histories[kSecond].size(), 1u);
  EXPECT_EQ(readSavedWith(onlyFile(folder.str(), ".h5"),
                          "for p in ('/dev8000/scopes/0/wave', '/dev8000/scopes/1/wave'):\n"
                          "    for g in sorted(f):\n"
                          "        if p[1:] in f[g]:\n"
                          "            print(p, f[g + p]['timestamp'][0])\n"),
            expected);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

constexpr const char* kTrq = "/dev8000/scopes/0/trq";
constexpr uint32_t kTicks = 16;

simserver::SimServerOptions trqOptions(const simserver::TrqScopeShape& shape, uint32_t words) {
  simserver::SimServerOptions options = serverOptions(false, 2, 256, 1024, 10);
  options.tree.setStream(kTrq, simserver::SimStream::trqScope);
  // The family's clock: 0.25 ns ticks.
  options.tree.setDouble("/dev8000/system/properties/timebase", 0.25e-9);
  options.recordRate = 50;
  options.signalShape.vectorElements = words;
  options.signalShape.blockBytes = 8192;
  options.signalShape.trqScope = shape;
  return options;
}

// Raw tone sample i of `shape` as the scope module's values: scaled by the
// shot's scaling.
float toneValue(const simserver::TrqScopeShape& shape, uint64_t i, bool imaginary) {
  const double phase =
      6.283185307179586 * shape.toneCycles * static_cast<double>(i % shape.tonePeriod) / shape.tonePeriod;
  const double raw = std::lround(shape.toneAmplitude * (imaginary ? std::sin(phase) : std::cos(phase)));
  return static_cast<float>(raw * simserver::kTrqScopeScaling);
}

TEST_F(ScopeModuleEndToEnd, ShotsLongerThanAnEventAreAveragedWhole) {
  // What the library logged explains a wrong record (blocks refused, frames
  // missing, a continuation that timed out); the failure carries it.
  testing::CapturedLog log;
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both);
    // Also when a fatal check ends the iteration early.
    const testing::DigestOnFailure digest(log);
    // 140 frames of 16384 samples, in packets of 10 frames: more than one
    // event holds, so every shot comes in several blocks. The waves carry
    // no segment count. (The first shots, whose trigger would lie before
    // the device's time 0, are refused by the connection.)
    const uint32_t channels = both ? 2 : 1;
    const uint32_t length = 140 * 16384 / channels;
    simserver::SimServerOptions options = serverOptions(both, 140, 8192, length, 5, 10);
    options.scopeShot.triggerDistance = length - 1;
    options.scopeShot.lastTS = 100000000;
    start(options, OX_API_LEVEL_6);
    ASSERT_EQ(setInt("averager/weight", 1), OX_SUCCESS);
    run(kWave, 1);
    waitForRecords(2);
    finish();
    const auto records = read();
    ASSERT_GE(records.size(), 2u);
    for (const Record& r : records) {
      EXPECT_EQ(r.flags & 1, 1u);
      ASSERT_EQ(r.channels, channels);
      ASSERT_EQ(r.totalSamples, length);
      ASSERT_EQ(r.floats.size(), uint64_t{channels} * length);
      std::size_t wrong = 0;
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint64_t i = 0; i < length; ++i) {
          const float expected = static_cast<float>(simserver::scopeSampleValue(channels * i + c)) / 32768.0f;
          if (r.floats[c * length + i] != expected) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
    restart();
  }
}

TEST_F(ScopeModuleEndToEnd, TrqShotsBecomeEntriesInTimeAndFrequencyForm) {
  struct Case {
    const char* name;
    bool complex;
    int64_t mode;
    uint32_t segments;
    uint32_t words;  // per shot
    int32_t amplitude;
    uint32_t cycles, period;
    std::array<uint8_t, 4> enable, math;
    uint64_t perChannel;  // values of the entry per channel
    uint32_t gridCols;
  };
  // clang-format off
  const Case cases[] = {
      {"complex time", true, 1, 4, 8000, 20000, 8, 1000, {1, 1, 0, 0}, {0, 0, 0, 0}, 4000, 1000},
      {"complex spectrum", true, 3, 4, 8192, 20000, 8, 1024, {0, 0, 1, 0}, {0, 0, 6, 0}, 4096, 1024},
      {"real spectrum", false, 3, 3, 1800, 20000, 8, 512, {0, 0, 1, 0}, {0, 0, 2, 0}, 768, 256},
      // 1001 values in 4 segments: 250 each, the last one unused.
      {"real time", false, 1, 4, 1001, 0, 1, 1024, {1, 0, 0, 0}, {0, 0, 0, 0}, 1000, 250},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simserver::TrqScopeShape shape;
    shape.complexSamples = c.complex;
    shape.segments = c.segments;
    shape.centerFrequency = 1.5e9;
    shape.inputSelect = 0x103;  // the low byte is the input
    shape.triggerOffset = 300;
    shape.toneAmplitude = c.amplitude;
    shape.toneCycles = c.cycles;
    shape.tonePeriod = c.period;
    start(trqOptions(shape, c.words), OX_API_LEVEL_6);
    ASSERT_EQ(setInt("historylength", 2), OX_SUCCESS);
    // The formula's values change from shot to shot: unaveraged.
    if (c.amplitude == 0) {
      ASSERT_EQ(setInt("averager/weight", 1), OX_SUCCESS);
    }
    run(kTrq, c.mode);
    waitForRecords(3);
    finish();
    const auto records = read(kTrq);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_LT(records[0].sequence, records[1].sequence);
    for (const Record& r : records) {
      EXPECT_EQ(r.flags & 1, 1u);
      EXPECT_EQ(r.enable, c.enable);
      EXPECT_EQ(r.math, c.math);
      for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(r.input[ch], c.enable[ch] != 0 ? 3 : 0) << ch;
      for (float scaling : r.scaling) EXPECT_EQ(scaling, 1.0f);
      EXPECT_EQ(r.totalSamples, c.perChannel);
      EXPECT_EQ(r.segments, c.segments);
      EXPECT_EQ(r.gridRows, c.segments);
      EXPECT_EQ(r.gridCols, c.gridCols);
      EXPECT_EQ(r.waveFlags, 8);
      EXPECT_EQ(r.sampleFormat, 2);
      EXPECT_EQ(r.sampleCount, 0u);
      EXPECT_EQ(r.dt, kTicks / 4.0e9);
      EXPECT_EQ(r.created % 1000000, 0u);
      EXPECT_EQ(r.timestamp, r.created + kTicks * c.perChannel);
      EXPECT_EQ(r.trigger, r.created + 300);
      ASSERT_EQ(r.floats.size(), r.channels * c.perChannel);
      std::size_t wrong = 0;
      if (c.mode == 1 && c.amplitude == 0) {
        const uint64_t shot = r.created / 1000000 - 1;
        for (uint64_t k = 0; k < c.perChannel; ++k) {
          if (r.floats[k] !=
              static_cast<float>(simserver::trqScopeSample(shot, k) * simserver::kTrqScopeScaling))
            ++wrong;
        }
      } else if (c.mode == 1) {
        for (uint64_t k = 0; k < 2 * c.perChannel; ++k) {
          const float expected = toneValue(shape, k % c.perChannel, k >= c.perChannel);
          if (std::fabs(r.floats[k] - expected) > 1e-3f) ++wrong;
        }
      } else {
        // One peak of the tone's amplitude per segment: bin 8 of the
        // one-sided spectrum, or bin +8 of the bins -N/2 ... N/2 - 1.
        const uint64_t bins = c.perChannel / c.segments;
        const uint64_t peak = c.complex ? bins / 2 + 8 : 8;
        for (uint64_t k = 0; k < c.perChannel; ++k) {
          const bool atPeak = k % bins == peak;
          if (atPeak ? std::fabs(r.floats[k] - 10000.0f) > 1.0f : r.floats[k] > 1.0f) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
    restart();
  }
}

TEST_F(ScopeModuleEndToEnd, ATrqShotOfNoSegmentsIsDroppedLaterShotsArriveAndTheRestartIsDone) {
  testing::CapturedLog log;
  simserver::TrqScopeShape shape;
  shape.segments = 2;
  // The stream's first shots claim no segments. A module that does not
  // measure throws away what it is subscribed to, so it measures before
  // it subscribes: subscribed first, a module whose execute a loaded
  // machine ran half a second late saw none of them.
  constexpr uint64_t kZeroSegmentShots = 25;
  shape.zeroSegmentShots = kZeroSegmentShots;
  start(trqOptions(shape, 1000), OX_API_LEVEL_6);
  ASSERT_EQ(setInt("averager/restart", 1), OX_SUCCESS);
  ASSERT_EQ(setInt("mode", 1), OX_SUCCESS) << lastError();
  ASSERT_NO_FATAL_FAILURE(execute());
  ASSERT_NO_FATAL_FAILURE(subscribe(kTrq));
  waitForRecords(2);
  // A stored shot has restarted the average: the request is done.
  EXPECT_EQ(getInt("averager/restart"), 0);
  finish();
  EXPECT_EQ(log.count("Scope shot without segments dropped: its samples cannot be split."), 1u);
  const auto records = read(kTrq);
  ASSERT_GE(records.size(), 2u);
  // The first shots claimed no segments.
  for (const Record& r : records) {
    EXPECT_GE(r.created, simserver::signalRecordTimestamp(kZeroSegmentShots));
    EXPECT_EQ(r.segments, 2u);
  }
}

}  // namespace
}  // namespace orvex
