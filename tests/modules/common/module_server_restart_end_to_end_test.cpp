// A module whose server went away and came back on the same port, through
// the exported module functions: the module of every name runs on the
// simulated server, the server stops (every connection closed, as a killed
// server's are) and starts again on its port, and the old module is
// executed again. While the server is away the execute fails with
// OX_ERROR_CONNECTION; once it is back the module runs as a new one would:
// it reaches its end, or shows what only a running module shows. The
// server that comes back is a new one: its device clocks start again from
// their beginning, it knows none of the module's subscriptions, and
// whatever the module shows of it comes from it.
//
// The program's server killed outright (SIGKILL) and started again with
// --port stands for the data acquisition module as a user met it, and the
// run that the guides teach (execute, poll finished until it says 1) runs
// twice, with an idle pause between, on the restarted server.

#include "oxAPI.h"

#include "saving_module_setups.hpp"

#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/peer_process.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using testing::ModuleClient;
using testing::waitFor;
using namespace saving;

constexpr const char* kGroupStatus = "/ox/mds/groups/0/status";
// The time-out of a client's wait for the module thread (a set applied, a
// command taken): a wait that ends only then waited for a thread that had
// ended.
constexpr std::chrono::seconds kModuleWait{5};

// While it lives, every thread of the process runs on one processor (the
// caller's at the start), as they did before after it.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&before_);
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    holdEveryThread(one);
  }
  ~OneProcessor() { holdEveryThread(before_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  // A thread that ends meanwhile refuses, and needs nothing.
  static void holdEveryThread(const cpu_set_t& set) {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
      sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
  }
  cpu_set_t before_;
};

// The server of the oxsimserver program with two instruments (for the
// synchronisation of two devices), its reads in the write record, and a
// quantum analyser's result wave, whose vectors count their time stamps
// from the start of each stream. The first server streams them fast, the
// one started again slowly: the new stream stays below the time stamps the
// first one reached for longer than any wait here. Made anew for every
// server: the synchronisation groups' state is the server's own.
constexpr double kFirstVectorRate = 500;
constexpr double kRestartedVectorRate = 1;
constexpr uint64_t kFirstVectors = 300;

simserver::SimServerOptions recordingServerOptions(uint16_t port, double vectorRate) {
  simserver::SimServerOptions options = saving::serverOptions(vectorRate, port, {kDevice, "dev8048"});
  options.recordReads = true;
  return options;
}

class ModuleServerRestart : public ::testing::Test, protected ModuleClient {
 protected:
  void TearDown() override {
    close();
    server_.reset();
  }

  // Binary-message connections only (ModuleClient::connectBinmsgOnly says
  // why).
  void start() {
    close();
    server_.reset();
    server_ = std::make_unique<simserver::SimServer>(recordingServerOptions(0, kFirstVectorRate));
    ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(server_->port()));
  }

  // The read tree keeps the nodes of earlier reads; a read of a path that
  // names no parameter empties it, so that what the next read holds is
  // what the module handed over then.
  void forgetEarlierReads() { ASSERT_EQ(oxAPIModRead(handle_, module_, "/none"), OX_SUCCESS) << lastError(); }
  // The chunks of node `path` that one read of the results holds.
  uint64_t chunksRead(const std::string& path) {
    uint64_t chunks = 0;
    read([&](const Node& node) {
      if (node.name == path) chunks += node.chunks;
    });
    return chunks;
  }
  bool resultComes(const std::string& path) {
    forgetEarlierReads();
    return waitFor([&] { return chunksRead(path) > 0; }, kLimit);
  }
  bool requestEnds(const char* path) {
    return waitFor([&] { return getInt(path) == 0; }, kLimit, std::chrono::milliseconds(20));
  }
  int64_t serverInt(const std::string& path) {
    const auto value = server_->tree().get(path);
    return value ? value->i : -999;
  }
  bool serverHasBytes(const std::string& path) {
    const auto value = server_->tree().get(path);
    return value && !value->bytes.empty();
  }
  // The module's next progress call reports the loss.
  void awaitLossReport() {
    double progress = -1;
    ASSERT_TRUE(waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; }, kLimit));
    EXPECT_EQ(lastError().rfind("Connection lost.", 0), 0u) << lastError();
  }
  // Until the module's connection can be made: 0x800C with the page's text
  // before that, 0 after.
  OXResult_enum executeUntilConnected() {
    OXResult_enum code = OX_ERROR_CONNECTION;
    EXPECT_TRUE(waitFor(
        [&] {
          code = oxAPIModExecute(handle_, module_);
          if (code == OX_ERROR_CONNECTION) {
            EXPECT_NE(lastError().find("module lost its connection to the data server"), std::string::npos)
                << lastError();
          }
          return code != OX_ERROR_CONNECTION;
        },
        kLimit));
    return code;
  }

  // How a case shows, after an execute, that its module runs: its end with
  // a result of this server, or what only a running module makes. `run`
  // counts the runs, 0 on the first server, so that a result may differ
  // from the one before.
  using RunsCheck = std::function<void(ModuleServerRestart&, int run)>;

  // A measurement that ends: finished, and its result in the read.
  static RunsCheck endsWith(const std::string& path) {
    return [path](ModuleServerRestart& c, int) {
      c.forgetEarlierReads();
      ASSERT_TRUE(c.waitFinished(kLimit));
      EXPECT_GT(c.chunksRead(path), 0u) << "a result of the run";
    };
  }
  // The recorder's frame of 50 ms: 52 samples of this server's stream, one
  // after the other (a frame cut from buffers that still held the lost
  // stream would mix in its samples, of the same times or later).
  static void recorderFrame(ModuleServerRestart& c, int) {
    c.forgetEarlierReads();
    ASSERT_TRUE(c.waitFinished(kLimit));
    const uint64_t now = c.server_->deviceNow();
    uint64_t frames = 0;
    c.read([&](const Node& node) {
      if (node.name != kSample) return;
      for (uint64_t k = 0; k < node.chunks; ++k) {
        const OXModuleEvent* event = c.chunk(k);
        const auto* samples = static_cast<const OXDemodSample*>(event->value);
        ++frames;
        EXPECT_EQ(event->count, 52u) << "frame " << k;
        for (uint32_t i = 0; i < event->count; ++i) {
          EXPECT_LE(samples[i].timeStamp, now) << "sample " << i << " of frame " << k;
          if (i == 0) continue;
          EXPECT_GT(samples[i].timeStamp, samples[i - 1].timeStamp) << "sample " << i;
        }
      }
    });
    EXPECT_EQ(frames, 1u);
  }
  // A measurement that goes on: a result in a read.
  static RunsCheck streams(const std::string& path) {
    return [path](ModuleServerRestart& c, int) { EXPECT_TRUE(c.resultComes(path)) << "a result of the run"; };
  }
  // The first grid of 100 columns is whole: every cell holds a sample of
  // this server's stream.
  static void acquisitionGrid(ModuleServerRestart& c, int) {
    const std::string path = std::string(kSample) + ".x";
    ASSERT_TRUE(c.resultComes(path));
    c.forgetEarlierReads();
    c.read([&](const Node& node) {
      if (node.name != path || node.chunks == 0) return;
      const OXModuleEvent* event = c.chunk(0);
      ASSERT_EQ(event->count, 100u);
      for (uint32_t column = 0; column < event->count; ++column) {
        double value = 0;
        std::memcpy(&value, static_cast<const uint8_t*>(event->value) + 16 * column + 8, sizeof value);
        ASSERT_TRUE(std::isfinite(value)) << "column " << column;
      }
    });
  }
  // New vectors of the stream: every read of a running module holds the
  // vectors that came since the read before, each a finished chunk, and a
  // copy of the current one. On the first server, a long stream first,
  // whose time stamps the one started again stays below.
  static void qaVectors(ModuleServerRestart& c, int run) {
    c.forgetEarlierReads();
    c.chunksRead(kQaWave);
    uint64_t finished = 0;
    const uint64_t wanted = run == 0 ? kFirstVectors : 1;
    EXPECT_TRUE(waitFor(
        [&] {
          const uint64_t chunks = c.chunksRead(kQaWave);
          if (chunks > 1) finished += chunks - 1;
          return finished >= wanted;
        },
        kLimit))
        << finished << " new vectors";
  }
  static void pllDesign(ModuleServerRestart& c, int run) {
    const double before = c.getDouble("pllbw");
    c.setDouble("targetbw", run == 0 ? 10000.0 : 5000.0);
    c.setInt("calculate", 1);
    ASSERT_TRUE(c.requestEnds("calculate"));
    const double after = c.getDouble("pllbw");
    EXPECT_GT(after, 0.0);
    EXPECT_NE(after, before) << "the design of the new target";
  }
  static void pidResponse(ModuleServerRestart& c, int run) {
    const double before = c.getDouble("bw");
    // With "auto" 1 every change of the model publishes its response.
    c.setDouble("pid/p", run == 0 ? 1.5 : 3.0);
    EXPECT_TRUE(waitFor(
        [&] {
          const double bw = c.getDouble("bw");
          return bw != 0.0 && bw != before;
        },
        kLimit, std::chrono::milliseconds(20)))
        << "the response of the new gain; bw " << c.getDouble("bw");
  }
  static void settingsSaved(ModuleServerRestart& c, int) {
    const fs::path file = c.folder_.path() / "restart.xml";
    ASSERT_TRUE(c.waitFinished(kLimit));
    EXPECT_TRUE(fs::exists(file)) << file;
    fs::remove(file);
  }
  // Each run turns one more filter stage on; the latency its thread
  // publishes counts them (72 samples for any, 88 per exponential, 96 for
  // the high-pass).
  static void precompLatency(ModuleServerRestart& c, int run) {
    c.setInt(run == 0 ? "exponentials/0/enable" : "highpass/0/enable", 1);
    const double samples = run == 0 ? 72 + 88 : 72 + 88 + 96;
    EXPECT_TRUE(waitFor(
        [&] {
          const double expected = samples / c.getDouble("samplingfreq");
          return std::abs(c.getDouble("latency/value") - expected) <= 1e-9 * expected;
        },
        kLimit, std::chrono::milliseconds(20)))
        << "latency " << c.getDouble("latency/value");
  }
  // Nothing fills its queue, and its parameters are read-only: its idle
  // state is all it has. A thread that took the execute reads finished 0.
  static void saveEngineTookTheExecute(ModuleServerRestart& c, int) {
    EXPECT_FALSE(c.finished()) << "the execute taken by its thread";
  }
  // The image compiled and uploaded to this server's core.
  static void awgUpload(ModuleServerRestart& c, int) {
    c.setString("compiler/sourcestring", "wave w = gauss(256, 128, 32);\nplayWave(w);\n");
    EXPECT_TRUE(waitFor(
        [&] {
          const int64_t elf = c.getInt("elf/status");
          return c.getString("compiler/sourcestring").empty() && c.getInt("compiler/status") != -1 &&
                 elf != -1 && elf != 2;
        },
        kLimit, std::chrono::milliseconds(20)))
        << c.getString("compiler/statusstring");
    EXPECT_EQ(c.getInt("compiler/status"), 0) << c.getString("compiler/statusstring");
    EXPECT_EQ(c.getInt("elf/status"), 0);
    EXPECT_TRUE(c.serverHasBytes("/dev8047/awgs/0/elf/data")) << "the image on this server";
  }
  // These instruments lack the compensation nodes: the request asks this
  // server for one, is refused and ends with the refusal as its message.
  static void impedanceRequest(ModuleServerRestart& c, int) {
    c.server_->clearWriteRecord();
    c.setInt("calibrate", 1);
    ASSERT_TRUE(c.requestEnds("calibrate"));
    EXPECT_NE(c.getString("message").find("/dev8047/imps/0/output/demod"), std::string::npos)
        << c.getString("message");
    bool asked = false;
    for (const std::string& entry : c.server_->writeRecord())
      asked = asked || entry.find("/dev8047/imps/0/") != std::string::npos;
    EXPECT_TRUE(asked) << "the request reached this server";
  }
  // The group claimed and synchronised on this server, then released.
  static void groupSynchronised(ModuleServerRestart& c, int) {
    c.setInt("start", 1);
    EXPECT_TRUE(waitFor([&] { return c.getInt("status") == 2 && c.serverInt(kGroupStatus) == 2; }, kLimit,
                        std::chrono::milliseconds(20)))
        << c.getString("message");
    c.setInt("start", 0);
    EXPECT_TRUE(waitFor([&] { return c.getInt("status") == 0; }, kLimit, std::chrono::milliseconds(20)))
        << c.getString("message");
  }

  // A module of every name, set up to run on the first server, and how its
  // run shows on each server.
  struct Case {
    const char* module;
    std::function<void(ModuleClient&)> setUp;
    RunsCheck runs;
  };
  std::vector<Case> everyName() {
    const std::string folder = folder_.str();
    const auto zoomSetUp = [](ModuleClient& m) {
      onDevice(m);
      m.setString("mode", "frequency");
      m.setInt("bit", 8);
      m.subscribe(kSample);
    };
    return {
        {"sweep",
         [](ModuleClient& m) {
           onDevice(m);
           m.setString("gridnode", "oscs/0/freq");
           m.setDouble("start", 99e3);
           m.setDouble("stop", 101e3);
           m.setInt("samplecount", 3);
           m.setDouble("settling/time", 0.0);
           m.setDouble("averaging/tc", 0.0);
           m.setDouble("averaging/time", 0.0);
           m.setInt("averaging/sample", 2);
           m.subscribe(kSample);
         },
         endsWith(kSample)},
        {"zoomFFT", zoomSetUp, endsWith(kSample)},
        {"trigger", oneFrameOnTheAuxInput, recorderFrame},
        {"record", oneFrameOnTheAuxInput, recorderFrame},
        {"pllAdvisor", nullptr, pllDesign},
        {"pidAdvisor", onDevice, pidResponse},
        {"deviceSettings",
         [folder](ModuleClient& m) {
           onDevice(m);
           m.setString("path", folder);
           m.setString("filename", "restart");
           m.setString("command", "save");
         },
         settingsSaved},
        {"precompensationAdvisor", onDevice, precompLatency},
        {"saveEngine", nullptr, saveEngineTookTheExecute},
        {"awgModule",
         [folder](ModuleClient& m) {
           m.setString("directory", folder);
           onDevice(m);
           m.setInt("index", 0);
         },
         awgUpload},
        {"impedanceModule",
         [folder](ModuleClient& m) {
           m.setString("path", folder);
           onDevice(m);
           m.setInt("mode", 1);
         },
         impedanceRequest},
        {"multiDeviceSyncModule",
         [](ModuleClient& m) {
           m.setString("devices", "dev8047,dev8048");
           m.setInt("group", 0);
         },
         groupSynchronised},
        {"scopeModule",
         [](ModuleClient& m) {
           m.setInt("mode", 0);
           m.subscribe(kScope);
         },
         streams(kScope)},
        {"dataAcquisitionModule",
         [](ModuleClient& m) {
           onDevice(m);
           m.setInt("type", 0);
           m.setInt("endless", 1);
           m.setInt("grid/cols", 100);
           m.subscribe(std::string(kSample) + ".x");
         },
         acquisitionGrid},
        {"quantumAnalyzerModule",
         [](ModuleClient& m) {
           m.setInt("historylength", 100000);
           m.subscribe(kQaWave);
         },
         qaVectors},
    };
  }

  std::unique_ptr<simserver::SimServer> server_;
  testing::TempDir folder_;
};

TEST_F(ModuleServerRestart, AModuleOfEveryNameRunsAgainOnItsServerStartedAgainOnItsPort) {
  const std::vector<Case> cases = everyName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    start();
    create(c.module);
    if (c.setUp) c.setUp(*this);
    execute();
    {
      SCOPED_TRACE("on the first server");
      c.runs(*this, 0);
    }
    const uint16_t port = server_->port();
    server_->stop();

    // The loss seen (the next progress call reports it), then no execute
    // while the server is away.
    double progress = -1;
    ASSERT_TRUE(waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; }, kLimit));
    EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_ERROR_CONNECTION) << lastError();
    EXPECT_TRUE(finished());

    server_ = std::make_unique<simserver::SimServer>(recordingServerOptions(port, kRestartedVectorRate));
    ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
    {
      SCOPED_TRACE("on the server started again");
      c.runs(*this, 1);
    }
  }
}

// The server killed and started again before the module may have seen the
// loss, under every name: an execute at once (every thread held to one
// processor, so that the module's thread sees the loss only once the
// execute waits for it), or once the loss was seen. An execute that returns
// 0 starts the run: it shows on the new server.
TEST_F(ModuleServerRestart, AfterARestartAnExecuteThatReturnsZeroRuns) {
  const auto oneCase = [&](const Case& c, bool atOnce) {
    start();
    create(c.module);
    if (c.setUp) c.setUp(*this);
    execute();
    c.runs(*this, 0);
    const uint16_t port = server_->port();
    OXResult_enum code = OX_SUCCESS;
    {
      std::optional<OneProcessor> one;
      if (atOnce) one.emplace();
      server_->stop();
      server_ = std::make_unique<simserver::SimServer>(recordingServerOptions(port, kRestartedVectorRate));
      if (atOnce) code = oxAPIModExecute(handle_, module_);
    }
    if (atOnce && code != OX_SUCCESS) {
      ASSERT_EQ(code, OX_ERROR_CONNECTION) << lastError();
      code = executeUntilConnected();
    }
    if (!atOnce) {
      ASSERT_NO_FATAL_FAILURE(awaitLossReport());
      code = executeUntilConnected();
    }
    ASSERT_EQ(code, OX_SUCCESS) << lastError();
    SCOPED_TRACE("on the server started again");
    c.runs(*this, 1);
  };
  for (const Case& c : everyName()) {
    for (const bool atOnce : {true, false}) {
      SCOPED_TRACE(std::string(c.module) +
                   (atOnce ? ", an execute at once" : ", an execute once the loss was seen"));
      oneCase(c, atOnce);
    }
  }
}

// Sets made while the connection is lost (the server killed and started
// again, the loss seen, no execute yet) are taken and wait for the thread
// of the execute that connects again, which applies them in their order:
// until then gets read the values they replace. Of those that ask for work
// (a compile, an advisor's design) the statuses read as asked meanwhile,
// never an earlier request's outcome as this one's, and the work is done
// once the module runs again.
TEST_F(ModuleServerRestart, SetsMadeWhileTheConnectionIsLostWaitForTheExecuteThatConnectsAgain) {
  const char* const kSecondProgram = "wave w = gauss(512, 256, 64);\nplayWave(w);\nplayWave(w);\n";
  // The sets, and what gets read while they wait and once the execute has
  // run them. `before` is a value read before the loss: it differs once the
  // work is done, or is the one the sets replace.
  struct Sets {
    std::function<void()> make;
    std::function<void(double before)> waiting;
    std::function<void(double before)> done;
    std::function<double()> before;
  };
  const auto awgPollEnds = [this] {
    const int64_t elf = getInt("elf/status");
    return getString("compiler/sourcestring").empty() && getInt("compiler/status") != -1 && elf != -1 &&
           elf != 2;
  };
  const std::map<std::string, Sets> sets = {
      // A program for another instrument: compiled for its cores, which the
      // module finds on the server once it runs again, and uploaded there
      // (another checksum).
      {"awgModule",
       {[&] {
          setString("device", "dev8048");
          setString("compiler/sourcestring", kSecondProgram);
        },
        [&](double) {
          EXPECT_EQ(getString("device"), kDevice);
          EXPECT_EQ(getString("compiler/sourcestring"), "");
          // The guide's poll does not end: no outcome of the program before
          // reads as this one's.
          EXPECT_EQ(getInt("compiler/status"), -1);
          EXPECT_EQ(getString("compiler/statusstring"), "Compilation started");
          EXPECT_FALSE(awgPollEnds());
        },
        [&](double before) {
          EXPECT_TRUE(waitFor([&] { return awgPollEnds(); }, kLimit, std::chrono::milliseconds(20)))
              << getString("compiler/statusstring");
          EXPECT_EQ(getInt("compiler/status"), 0) << getString("compiler/statusstring");
          EXPECT_EQ(getInt("elf/status"), 0) << getString("compiler/statusstring");
          EXPECT_NE(static_cast<double>(getInt("elf/checksum")), before)
              << "the checksum of the program before";
          EXPECT_TRUE(serverHasBytes("/dev8048/awgs/0/elf/data")) << "the image on this server's dev8048";
        },
        [this] { return static_cast<double>(getInt("elf/checksum")); }}},
      // The PLL's design for another target.
      {"pllAdvisor",
       {[this] {
          setDouble("targetbw", 2500.0);
          setInt("calculate", 1);
        },
        [this](double) {
          EXPECT_EQ(getInt("calculate"), 1) << "the design waits";
          EXPECT_EQ(getDouble("targetbw"), 10000.0);
        },
        [&](double before) {
          ASSERT_TRUE(requestEnds("calculate"));
          EXPECT_EQ(getDouble("targetbw"), 2500.0);
          EXPECT_NE(getDouble("pllbw"), before) << "the design of the new target";
        },
        [this] { return getDouble("pllbw"); }}},
      {"pidAdvisor",
       {[this] { setInt("calculate", 1); },
        [this](double) { EXPECT_EQ(getInt("calculate"), 1) << "the advice waits"; },
        [&](double) { EXPECT_TRUE(requestEnds("calculate")); }, [] { return 0.0; }}},
      // Grids of another size: the later set of the columns wins, and the
      // first grid of the run has its columns.
      {"dataAcquisitionModule",
       {[this] {
          setInt("grid/cols", 50);
          setDouble("duration", 0.2);
          setInt("grid/cols", 40);
        },
        [this](double before) {
          EXPECT_EQ(getInt("grid/cols"), 100);
          EXPECT_EQ(getDouble("duration"), before);
        },
        [this](double) {
          // The duration not: the exact grid's run makes it anew from the
          // columns and the samples' spacing.
          EXPECT_EQ(getInt("grid/cols"), 40);
          const std::string path = std::string(kSample) + ".x";
          uint32_t columns = 0;
          forgetEarlierReads();
          EXPECT_TRUE(waitFor(
              [&] {
                read([&](const Node& node) {
                  if (node.name == path && node.chunks > 0 && columns == 0) columns = chunk(0)->count;
                });
                return columns != 0;
              },
              kLimit));
          EXPECT_EQ(columns, 40u) << "the first grid of the run";
        },
        [this] { return getDouble("duration"); }}},
  };
  for (const Case& c : everyName()) {
    const auto found = sets.find(c.module);
    if (found == sets.end()) continue;
    SCOPED_TRACE(c.module);
    start();
    create(c.module);
    if (c.setUp) c.setUp(*this);
    execute();
    c.runs(*this, 0);
    const double before = found->second.before();
    const uint16_t port = server_->port();
    server_->stop();
    server_ = std::make_unique<simserver::SimServer>(recordingServerOptions(port, kRestartedVectorRate));
    ASSERT_NO_FATAL_FAILURE(awaitLossReport());
    found->second.make();
    found->second.waiting(before);
    ASSERT_EQ(executeUntilConnected(), OX_SUCCESS) << lastError();
    found->second.done(before);
  }
}

// The run that the loss cuts, under every name. Each module runs on the
// first server (endlessly, where it can), a read takes what it has so far,
// the run goes on for a while and the server stops under it. Then, as a
// lab script does: a save in each format, two reads, the server started
// again, an execute, a read and a save. The cut run's reads and files hold
// that run's own data, or its saves fail with a text; never a chunk that an
// earlier read handed out, and what one read handed out no later read hands
// out again. The run after the restart holds nothing of the lost
// connection: no chunk read before, no time stamp of the first server's
// clock (which ran longer than the new one has when its run is read).
class ModuleCutRun : public ModuleServerRestart {
 protected:
  // A chunk as it was handed out: its node, its creation on the wall clock
  // and on the device clock, and its last change.
  using Chunk = std::tuple<std::string, uint64_t, uint64_t, uint64_t>;
  struct Taken {
    std::set<Chunk> chunks;
    // Those marked finished: a chunk still being filled goes out again, as
    // a copy, with every read of a running module.
    std::set<Chunk> finished;
    uint64_t latestTimestamp = 0;
    // Chunks per node, also those the interface cannot copy out.
    std::map<std::string, uint64_t> nodeChunks;
    // The creation time stamps of the chunks copied out, per node, in the
    // read's order.
    std::map<std::string, std::vector<uint64_t>> created;
    uint64_t count(const std::string& path) const {
      const auto found = nodeChunks.find(path);
      return found == nodeChunks.end() ? 0 : found->second;
    }
  };
  // One read of the results, into the read tree as the reads before left
  // it, as a script reads; every chunk it holds that an earlier read
  // (`before`) handed out fails the test.
  Taken readOnce(const std::set<Chunk>& before, const char* what) {
    EXPECT_EQ(oxAPIModRead(handle_, module_, ""), OX_SUCCESS) << what << ": " << lastError();
    return walkRead(before, what);
  }
  // The walk of the read tree that the last read left.
  Taken walkRead(const std::set<Chunk>& before, const char* what) {
    Taken taken;
    char name[256];
    Node node;
    while (oxAPIModNextNode(handle_, module_, name, sizeof name, &node.type, &node.chunks) == OX_SUCCESS) {
      node.name = name;
      // Device paths only: the module's parameters are no results.
      if (node.name.rfind("/dev", 0) != 0 || node.name.size() < 5 || !std::isdigit(node.name[4])) continue;
      taken.nodeChunks[node.name] += node.chunks;
      for (uint64_t k = 0; k < node.chunks; ++k) {
        // A chunk the interface cannot copy out is no chunk handed out.
        if (tryChunk(k) != OX_SUCCESS || !event_->header) continue;
        const OXModuleEvent* event = event_;
        const Chunk c{node.name, event->header->systemTime, event->header->createdTimestamp,
                      event->header->changedTimestamp};
        EXPECT_EQ(before.count(c), 0u) << what << ": chunk " << k << " of " << node.name
                                       << " was handed out before (created " << std::get<2>(c) << ")";
        taken.chunks.insert(c);
        taken.created[node.name].push_back(event->header->createdTimestamp);
        if (event->header->flags & 1) taken.finished.insert(c);
        taken.latestTimestamp = std::max(taken.latestTimestamp, event->header->changedTimestamp);
      }
    }
    return taken;
  }
  // A read of the results on a thread of the batch class (SCHED_BATCH),
  // which a wake-up never lets take the processor from the thread that
  // woke it: beside a thread of the library on its processor, it runs
  // once that one waits (or its time slice ends).
  OXResult_enum readAtLowPriority() {
    OXResult_enum code = OX_SUCCESS;
    std::thread reader([&] {
      const sched_param none{};
      EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &none), 0);
      code = oxAPIModRead(handle_, module_, "");
    });
    reader.join();
    return code;
  }
  bool hasSave() {
    int64_t value = 0;
    return oxAPIModGetInteger(handle_, module_, "save/save", &value) == OX_SUCCESS;
  }
  // A save in `format` named `name`: written (save/save back at 0 and its
  // folder there) or refused with a text; never nothing without a word.
  // Whether it was written.
  bool save(int format, const std::string& name) {
    setInt("save/fileformat", format);
    setString("save/filename", name);
    const OXResult_enum code = oxAPIModSetIntegerData(handle_, module_, "save/save", 1);
    if (code != OX_SUCCESS) {
      EXPECT_FALSE(lastError().empty()) << "a save refused with a text";
      EXPECT_EQ(getInt("save/save"), 0);
      return false;
    }
    EXPECT_TRUE(requestEnds("save/save"));
    const bool written = !newestSave(name).empty();
    EXPECT_TRUE(written) << name << ": save/save went back to 0 with nothing written and nothing said";
    return written;
  }
  // The creation time stamps of node `path`'s chunks in the file of the
  // save folder `saved`, in the file's order, as an outside reader reads
  // them: HDF5's groups of chunks, MAT's cell of a node's chunks, the rows
  // of the node's CSV header file. -1 for a chunk that MAT stores without
  // its header (a zoom FFT's spectrum, an empty element).
  static std::vector<int64_t> createdInFile(const fs::path& saved, const std::string& path) {
    std::string csvName = path.substr(1);
    std::replace_if(
        csvName.begin(), csvName.end(), [](char ch) { return ch == '/' || ch == '.'; }, '_');
    std::string file;
    for (const auto& entry : fs::directory_iterator(saved)) {
      const std::string name = entry.path().filename().string();
      const std::string extension = entry.path().extension().string();
      if (extension == ".h5" || extension == ".mat" || name == csvName + "_header_00000.csv") {
        file = entry.path().string();
      }
    }
    if (file.empty()) {
      ADD_FAILURE() << "no file of " << path << " in " << saved;
      return {};
    }
    const std::string script =
        "node = sys.argv[2].lstrip('/')\n"
        "if 'f' in globals():\n"
        "    for g in sorted(f):\n"
        "        if node + '/chunkheader' in f[g]:\n"
        "            for h in f[g][node + '/chunkheader'][()]: print(int(h['createdtimestamp']))\n"
        "elif 'm' in globals():\n"
        "    def headers(o):\n"
        "        for r in o.flat:\n"
        "            if r.dtype == object: yield from headers(r)\n"
        "            else: yield r['header'] if r.dtype.names and 'header' in r.dtype.names else None\n"
        "    parts = [p for p in node.replace('.', '_').split('/') if not p.isdigit()]\n"
        "    o = m[parts[0]]\n"
        "    for p in parts[1:]: o = o[0, 0][p]\n"
        "    for h in headers(o):\n"
        "        c = None if h is None else next(v for n, v in fields(h) if n == 'createdtimestamp')\n"
        "        print(-1 if c is None else int(numpy.ravel(c)[0]))\n"
        "else:\n"
        "    k = rows[0].index('created_timestamp')\n"
        "    for r in rows[1:]: print(int(r[k]))\n";
    std::istringstream out(testing::readSavedWith(file, script, {path}));
    std::vector<int64_t> created;
    for (int64_t stamp = 0; out >> stamp;) created.push_back(stamp);
    return created;
  }
  // Whether a file holds the chunks a read handed out, in the read's order:
  // those the interface copied out with their creation time stamps. A -1 is
  // a chunk the file holds without its header: a zoom FFT's spectrum in
  // MAT, or a chunk without data (a sweep the module began just before the
  // loss), which the interface cannot copy out and which MAT's cell holds
  // as an empty element and HDF5 and CSV not at all. No file holds more
  // chunks than the node had in the read.
  static bool sameChunks(const std::vector<int64_t>& file, const std::vector<uint64_t>& read,
                         uint64_t chunks) {
    if (file.size() > chunks) return false;
    std::vector<uint64_t> stamped;
    for (const int64_t stamp : file) {
      if (stamp != -1) stamped.push_back(static_cast<uint64_t>(stamp));
    }
    if (stamped.empty()) return file.size() >= read.size();
    return stamped == read;
  }
  // The folder of the newest save named `name`, below the module's save
  // folder (some modules save into a folder of their own there), or empty.
  fs::path newestSave(const std::string& name) const {
    fs::path newest;
    if (!fs::exists(saveFolder_)) return newest;
    for (const auto& entry : fs::recursive_directory_iterator(saveFolder_)) {
      const std::string folder = entry.path().filename().string();
      if (fs::is_directory(entry.status()) && folder.rfind(name + "_", 0) == 0 &&
          (newest.empty() || folder > newest.filename().string())) {
        newest = entry.path();
      }
    }
    return newest;
  }
  // Where a module records: the node whose chunks it hands out, how its
  // run is made long enough to be cut, and whether its chunks carry the
  // device clock's time stamps. A finished zoom FFT gives its spectra to
  // every read, as its history.
  struct Recording {
    std::string path;
    std::function<void(ModuleClient&)> endless;
    bool deviceClock;
    bool readsFinishedAgain = false;
  };
  static std::map<std::string, Recording> recordings() {
    return {
        {"sweep", {kSample, [](ModuleClient& m) { m.setInt("endless", 1); }, false}},
        {"zoomFFT", {kSample, [](ModuleClient& m) { m.setInt("endless", 1); }, false, true}},
        {"trigger", {kSample, [](ModuleClient& m) { m.setInt("endless", 1); }, true}},
        {"record", {kSample, [](ModuleClient& m) { m.setInt("endless", 1); }, true}},
        {"scopeModule", {kScope, nullptr, true}},
        {"dataAcquisitionModule", {std::string(kSample) + ".x", nullptr, true}},
        {"quantumAnalyzerModule", {kQaWave, nullptr, false}},
    };
  }

  // Reads of a running module until one hands out a chunk of `path`, that
  // read; the finished chunks that they handed out go to `handedOut`.
  Taken readsUntilAResult(std::set<Chunk>& handedOut, const std::string& path) {
    Taken taken;
    EXPECT_TRUE(waitFor(
        [&] {
          taken = readOnce(handedOut, "a read before");
          handedOut.insert(taken.finished.begin(), taken.finished.end());
          return taken.count(path) > 0;
        },
        kLimit));
    return taken;
  }
  // The server stopped under a read that meets the loss (see
  // readAtLowPriority), and the read after it: one of the two says
  // "Connection lost.". What each handed out, the finished chunks of both
  // going to `handedOut`. With `saveSaid`, the read after may say instead
  // why a save asked for before the loss wrote nothing (the read that met
  // the loss took what it was to write): that text goes there.
  std::pair<Taken, Taken> loseTheServerAndRead(std::set<Chunk>& handedOut, std::string* saveSaid = nullptr) {
    OXResult_enum code = OX_SUCCESS;
    {
      OneProcessor one;
      server_->stop();
      code = readAtLowPriority();
    }
    if (code != OX_SUCCESS) {
      EXPECT_EQ(lastError().rfind("Connection lost.", 0), 0u) << lastError();
    }
    const Taken cut = walkRead(handedOut, "the read that met the loss");
    handedOut.insert(cut.finished.begin(), cut.finished.end());
    const OXResult_enum again = oxAPIModRead(handle_, module_, "");
    const std::string why = again == OX_SUCCESS ? "" : lastError();
    if (saveSaid && !why.empty() && why.rfind("Connection lost.", 0) != 0) {
      *saveSaid += why;
    } else if (code == OX_SUCCESS) {
      // The loss is the next read's to say, and the cut run with it.
      EXPECT_NE(again, OX_SUCCESS);
      EXPECT_EQ(why.rfind("Connection lost.", 0), 0u) << why;
    } else {
      EXPECT_EQ(again, OX_SUCCESS) << why;
    }
    const Taken next = walkRead(handedOut, "the read after it");
    handedOut.insert(next.finished.begin(), next.finished.end());
    return {cut, next};
  }

  // The fewest chunks that a module of each name that saves makes in 1.5 s:
  // the recorder makes a frame at each rise of the auxiliary input's wave
  // (one a second), the others several a second.
  static std::map<std::string, uint64_t> fewestMadeIn1500Ms() {
    return {
        {"sweep", 3},
        {"zoomFFT", 3},
        {"trigger", 1},
        {"record", 1},
        {"scopeModule", 3},
        {"dataAcquisitionModule", 3},
        {"quantumAnalyzerModule", 3},
    };
  }

  // A save under a new name: how it is asked for, and what follows it.
  enum class Road { modSave, nameThenSave, folderThenSave };
  enum class Then { nothing, anotherSave, loss };
  // Asks for a save in `format` under the new name `tag` by `road` (the
  // folder road: a new folder `tag`, the name left as it is), each set a
  // call of its own; the text of a call that refused it, or empty.
  std::string askSave(Road road, const std::string& tag, int64_t format) {
    setInt("save/fileformat", format);
    OXResult_enum code = OX_SUCCESS;
    if (road == Road::modSave) {
      code = oxAPIModSave(handle_, module_, tag.c_str());
    } else {
      code = road == Road::nameThenSave ? oxAPIModSetString(handle_, module_, "save/filename", tag.c_str())
                                        : oxAPIModSetString(handle_, module_, "save/directory",
                                                            (saveFolder_ / tag).string().c_str());
      if (code == OX_SUCCESS) code = oxAPIModSetIntegerData(handle_, module_, "save/save", 1);
    }
    if (code == OX_SUCCESS) return "";
    const std::string why = lastError();
    EXPECT_FALSE(why.empty()) << "a refused save says why";
    return why.empty() ? "refused" : why;
  }
  // The folder that the save asked for under `tag` wrote (`tag`_NNN, or a
  // folder below the folder `tag`), or empty.
  fs::path savedUnder(const std::string& tag) const {
    if (!fs::exists(saveFolder_)) return {};
    for (const auto& entry : fs::recursive_directory_iterator(saveFolder_)) {
      if (!fs::is_directory(entry.status())) continue;
      if (entry.path().filename().string().rfind(tag + "_", 0) == 0 ||
          entry.path().parent_path().filename() == tag)
        return entry.path();
    }
    return {};
  }
  // save/save back at 0; the texts of the gets that said why a save ended
  // unwritten go to `said`.
  bool saveEnds(std::string& said) {
    return waitFor(
        [&] {
          int64_t value = -1;
          if (oxAPIModGetInteger(handle_, module_, "save/save", &value) == OX_SUCCESS) return value == 0;
          const std::string why = lastError();
          EXPECT_FALSE(why.empty()) << "a save that ended unwritten says why";
          said += why.empty() ? "failed" : why;
          return false;
        },
        kLimit, std::chrono::milliseconds(20));
  }
  // A running module of every name that saves, 1.5 s of results that no
  // read took, then a save under a new name by `road`, and `then`: every
  // result made before the new name is in the save's file or handed out
  // by the reads after it; a save that writes nothing says why.
  void savesUnderANewName(Road road, Then then, std::mt19937& random) {
    const std::map<std::string, Recording> recording = recordings();
    const std::map<std::string, uint64_t> fewest = fewestMadeIn1500Ms();
    for (const Case& c : everyName()) {
      const auto found = recording.find(c.module);
      if (found == recording.end()) continue;
      const Recording& rec = found->second;
      const auto lossAfter = std::chrono::milliseconds(random() % 31);
      SCOPED_TRACE(::testing::Message()
                   << c.module << (then == Then::loss ? ", loss after " : "")
                   << (then == Then::loss ? std::to_string(lossAfter.count()) + " ms" : ""));
      start();
      create(c.module);
      c.setUp(*this);
      if (rec.endless) rec.endless(*this);
      saveFolder_ = folder_.path() / c.module /
                    (std::to_string(static_cast<int>(road)) + std::to_string(static_cast<int>(then)));
      setString("save/directory", saveFolder_.string());
      setString("save/filename", "run");
      execute();
      std::set<Chunk> handedOut;
      ASSERT_GT(readsUntilAResult(handedOut, rec.path).count(rec.path), 0u) << "a result before the new name";
      const uint64_t from = server_->deviceNow();
      ASSERT_TRUE(
          waitFor([&] { return server_->deviceNow() >= from + 3 * simserver::kSimClockBase / 2; }, kLimit));

      const std::vector<std::pair<std::string, int64_t>> saves =
          then == Then::anotherSave ? std::vector<std::pair<std::string, int64_t>>{{"a", 4}, {"b", 1}}
                                    : std::vector<std::pair<std::string, int64_t>>{{"a", 4}};
      std::vector<std::string> said;
      uint64_t handedAfter = 0;
      for (const auto& [tag, format] : saves) {
        said.push_back(askSave(road, tag, format));
        if (then == Then::loss) break;
        EXPECT_TRUE(saveEnds(said.back()));
      }
      if (then == Then::loss) {
        std::this_thread::sleep_for(lossAfter);
        const auto [cut, next] = loseTheServerAndRead(handedOut, &said.back());
        handedAfter = rec.readsFinishedAgain ? std::max(cut.count(rec.path), next.count(rec.path))
                                             : cut.count(rec.path) + next.count(rec.path);
        EXPECT_TRUE(saveEnds(said.back()));
      } else {
        // At once: the run after the new name has made next to nothing.
        handedAfter = readOnce(handedOut, "the read after the saves").count(rec.path);
        EXPECT_GE(handedAfter, fewest.at(c.module)) << "a read after the saves holds the results made before";
      }

      std::vector<std::set<int64_t>> files;
      uint64_t largestFile = 0;
      for (std::size_t k = 0; k < saves.size(); ++k) {
        const fs::path saved = savedUnder(saves[k].first);
        if (saved.empty()) {
          EXPECT_FALSE(said[k].empty()) << saves[k].first << ": nothing written and nothing said";
          EXPECT_TRUE(then == Then::loss) << saves[k].first << " not written: " << said[k];
          continue;
        }
        const std::vector<int64_t> file = createdInFile(saved, rec.path);
        largestFile = std::max<uint64_t>(largestFile, file.size());
        if (then != Then::loss) {
          EXPECT_GE(file.size(), fewest.at(c.module)) << saves[k].first << " holds the results made before";
        }
        files.emplace_back(file.begin(), file.end());
      }
      // The second save holds the first one's results, less the one still
      // being made at the first.
      if (files.size() == 2 && files[0].size() > 1) {
        std::set<int64_t> first(files[0].begin(), std::prev(files[0].end()));
        std::vector<int64_t> missing;
        std::set_difference(first.begin(), first.end(), files[1].begin(), files[1].end(),
                            std::back_inserter(missing));
        EXPECT_TRUE(missing.empty()) << "results of the first save gone at the second: "
                                     << ::testing::PrintToString(missing);
      }
      if (then == Then::loss) {
        EXPECT_GE(std::max(largestFile, handedAfter), fewest.at(c.module))
            << "the results made before the new name, in the file or handed out by the reads";
      }
    }
  }

  // A folder of the module's own below the test's, so that a name's saves
  // count from 000 in each case.
  fs::path saveFolder_;
};

TEST_F(ModuleCutRun, TheRunALostConnectionCutsHandsOutItsOwnDataOnceAndTheNextRunNothingOfIt) {
  const std::map<std::string, Recording> recording = recordings();
  // The first server's clock runs this long before the loss: longer than
  // the new one's has when its run is read.
  const uint64_t firstClock = simserver::kSimClockStart + static_cast<uint64_t>(6 * simserver::kSimClockBase);
  // One case in a function of its own, so that a fatal failure ends that
  // case alone and the table goes on with the next name.
  const auto cutOneRun = [&](const Case& c) {
    start();
    create(c.module);
    if (c.setUp) c.setUp(*this);
    const auto found = recording.find(c.module);
    const Recording* rec = found == recording.end() ? nullptr : &found->second;
    if (rec && rec->endless) rec->endless(*this);
    const bool saves = hasSave();
    saveFolder_ = folder_.path() / c.module;
    if (saves) setString("save/directory", saveFolder_.string());
    execute();

    std::set<Chunk> handedOut;
    // A module that records nothing runs as on the first server of the
    // test above; the loss comes after its run has shown.
    if (!rec) c.runs(*this, 0);
    if (rec) {
      ASSERT_TRUE(waitFor(
          [&] {
            const Taken t = readOnce(handedOut, "a read of the first run");
            handedOut.insert(t.finished.begin(), t.finished.end());
            return t.count(rec->path) > 0;
          },
          kLimit))
          << "a result of the run on the first server";
    }
    const uint64_t cutAt = rec && rec->deviceClock ? firstClock : simserver::kSimClockStart + 1;
    ASSERT_TRUE(waitFor([&] { return server_->deviceNow() >= cutAt; }, kLimit));
    const uint16_t port = server_->port();
    server_->stop();
    double progress = -1;
    ASSERT_TRUE(waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; }, kLimit));
    EXPECT_TRUE(finished());

    // The cut run, saved in each format and then read: what the saves wrote,
    // the first read holds, and the second nothing of it.
    int written = 0;
    if (saves) {
      written += save(4, "cut_hdf5");
      written += save(0, "cut_mat");
      written += save(1, "cut_csv");
    }
    const Taken cut = readOnce(handedOut, "the cut run's first read");
    handedOut.insert(cut.chunks.begin(), cut.chunks.end());
    if (!rec || !rec->readsFinishedAgain) {
      const Taken again = readOnce(handedOut, "the cut run's second read");
      EXPECT_TRUE(again.chunks.empty()) << again.chunks.size() << " chunks handed out twice";
    }
    if (rec && saves && cut.count(rec->path) > 0) {
      // Once read, the results are gone, but for the zoom FFT's spectra.
      EXPECT_EQ(save(4, "after_read"), rec->readsFinishedAgain);
    }
    if (rec && saves) {
      EXPECT_EQ(written == 3, cut.count(rec->path) > 0)
          << written << " saves written of a cut run whose read held " << cut.count(rec->path) << " chunks";
      // Each file holds the chunks the read handed out, in its order.
      const auto read = cut.created.find(rec->path);
      if (written == 3 && read != cut.created.end()) {
        for (const char* name : {"cut_hdf5", "cut_mat", "cut_csv"}) {
          const std::vector<int64_t> file = createdInFile(newestSave(name), rec->path);
          EXPECT_TRUE(sameChunks(file, read->second, cut.count(rec->path)))
              << name << " holds " << ::testing::PrintToString(file) << ", the read "
              << ::testing::PrintToString(read->second);
        }
      }
    }

    server_ = std::make_unique<simserver::SimServer>(recordingServerOptions(port, kRestartedVectorRate));
    ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
    if (!rec) return;
    // Each read of the new run saves what it takes.
    if (saves) {
      setInt("save/fileformat", 4);
      setString("save/filename", "next");
      setInt("save/saveonread", 1);
    }
    Taken next;
    ASSERT_TRUE(waitFor(
        [&] {
          next = readOnce(handedOut, "the run after the restart");
          return next.count(rec->path) > 0;
        },
        kLimit))
        << "a result of the run on the server started again";
    if (rec->deviceClock) {
      EXPECT_LE(next.latestTimestamp, server_->deviceNow()) << "a time stamp of the lost server's clock";
    }
    if (saves) {
      EXPECT_TRUE(requestEnds("save/save"));
      const fs::path saved = newestSave("next");
      ASSERT_FALSE(saved.empty()) << "the new run saved by its read";
      const auto read = next.created.find(rec->path);
      if (read != next.created.end()) {
        const std::vector<int64_t> file = createdInFile(saved, rec->path);
        EXPECT_TRUE(sameChunks(file, read->second, next.count(rec->path)))
            << saved << " holds " << ::testing::PrintToString(file) << ", the read "
            << ::testing::PrintToString(read->second);
      }
    }
  };
  for (const Case& c : everyName()) {
    SCOPED_TRACE(c.module);
    cutOneRun(c);
  }
}

// Every save road of every module that saves, in each format: the files
// hold what the module held when the save was asked for, and save/save
// comes back to 0 (or the save is refused with a text). While a module
// runs, oxAPIModSave and a save/filename set followed by save/save write
// what the module held before the name restarts the run; a zoom FFT run to
// its end saves each spectrum, which a read after takes, and saves on read;
// a save asked just before the server goes ends all the same, and a save
// after the loss writes.
TEST_F(ModuleCutRun, EverySaveRoadWritesWhatTheModuleHeldAndEnds) {
  enum class Road { whileRunning, finished, onRead, beforeTheLoss };
  struct Row {
    const char* module;
    Road road;
    const char* what;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"sweep", Road::whileRunning, "while running"},
      {"zoomFFT", Road::whileRunning, "while running"},
      {"trigger", Road::whileRunning, "while running"},
      {"scopeModule", Road::whileRunning, "while running"},
      {"dataAcquisitionModule", Road::whileRunning, "while running"},
      {"quantumAnalyzerModule", Road::whileRunning, "while running"},
      {"zoomFFT", Road::finished, "finished"},
      {"zoomFFT", Road::onRead, "finished, saved on read"},
      {"sweep", Road::beforeTheLoss, "just before the loss"},
      {"zoomFFT", Road::beforeTheLoss, "just before the loss"},
      {"trigger", Road::beforeTheLoss, "just before the loss"},
      {"scopeModule", Road::beforeTheLoss, "just before the loss"},
      {"dataAcquisitionModule", Road::beforeTheLoss, "just before the loss"},
      {"quantumAnalyzerModule", Road::beforeTheLoss, "just before the loss"},
  };
  // clang-format on
  std::map<std::string, Case> cases;
  for (const Case& c : everyName()) cases.emplace(c.module, c);
  const std::map<std::string, std::string> recorded = {
      {"sweep", kSample},
      {"zoomFFT", kSample},
      {"trigger", kSample},
      {"scopeModule", kScope},
      {"dataAcquisitionModule", std::string(kSample) + ".x"},
      {"quantumAnalyzerModule", kQaWave},
  };
  const std::vector<std::pair<int, const char*>> formats = {{4, "hdf5"}, {0, "mat"}, {1, "csv"}};

  // save/save back at 0, or a get that says why the save ended unwritten
  // (then 0 after it); whether it was written is the folder's to say.
  // `nothingHeld` tells whether the save said the module held no results.
  bool nothingHeld = false;
  const auto saveEnds = [&] {
    std::string said;
    const bool ended = this->saveEnds(said);
    nothingHeld = said.find("the module holds no results") != std::string::npos;
    return ended;
  };
  // The file of save `name` holds the chunks of `path` that `taken`
  // handed out: all of them, or, saved while the module ran on, the first
  // of them; those the interface copied out with the same creation time
  // stamps in the same order (a chunk that a file stores without its
  // header, or that the interface cannot copy out, counts without one).
  const auto holds = [&](const std::string& name, const std::string& path, const Taken& taken, bool whole) {
    const fs::path saved = newestSave(name);
    ASSERT_FALSE(saved.empty()) << name << " was not written";
    const std::vector<int64_t> file = createdInFile(saved, path);
    const auto found = taken.created.find(path);
    const std::vector<uint64_t> read = found == taken.created.end() ? std::vector<uint64_t>{} : found->second;
    const auto said = [&] {
      return name + " holds " + ::testing::PrintToString(file) + ", the read " +
             ::testing::PrintToString(read) + " of " + std::to_string(taken.count(path)) + " chunks";
    };
    EXPECT_FALSE(file.empty()) << said();
    if (whole) {
      EXPECT_EQ(file.size(), taken.count(path)) << said();
    } else {
      EXPECT_LE(file.size(), taken.count(path)) << said();
    }
    std::vector<uint64_t> stamped;
    for (const int64_t stamp : file) {
      if (stamp != -1) stamped.push_back(static_cast<uint64_t>(stamp));
    }
    if (read.empty()) return;
    EXPECT_TRUE(stamped.size() <= read.size() && std::equal(stamped.begin(), stamped.end(), read.begin()))
        << said();
  };

  // A save in `format` under `name` (save/filename and save/save for MAT,
  // oxAPIModSave for the others), until it ends or `deadline`: a module that
  // has made no result yet (a recorder whose first frame still waits for
  // its streams on a busy machine) says so, and is asked again a moment
  // later. `nothingHeld` tells how the last one ended.
  const auto saveOnceHeld = [&](int format, const std::string& name,
                                std::chrono::steady_clock::time_point deadline) {
    setInt("save/fileformat", format);
    nothingHeld = false;
    do {
      if (nothingHeld) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (format == 0) {
        setString("save/filename", name);
        setInt("save/save", 1);
      } else {
        ASSERT_EQ(oxAPIModSave(handle_, module_, name.c_str()), OX_SUCCESS) << lastError();
      }
      ASSERT_TRUE(saveEnds()) << name;
    } while (nothingHeld && std::chrono::steady_clock::now() < deadline);
  };

  const auto oneRow = [&](const Row& row) {
    const Case& c = cases.at(row.module);
    const std::string& path = recorded.at(row.module);
    start();
    create(c.module);
    c.setUp(*this);
    if (row.road == Road::finished || row.road == Road::onRead) {
      setInt("loopcount", 3);
    } else if (std::string(row.module) != "scopeModule" &&
               std::string(row.module) != "dataAcquisitionModule" &&
               std::string(row.module) != "quantumAnalyzerModule") {
      setInt("endless", 1);
    }
    saveFolder_ =
        folder_.path() / (std::string(row.module) + "_" + std::to_string(static_cast<int>(row.road)));
    setString("save/directory", saveFolder_.string());
    execute();
    // Several results before any save: two seconds of the device clock.
    const uint64_t from = server_->deviceNow();
    if (row.road == Road::finished || row.road == Road::onRead) {
      ASSERT_TRUE(waitFinished(kLimit));
    } else {
      ASSERT_TRUE(
          waitFor([&] { return server_->deviceNow() >= from + 2 * simserver::kSimClockBase; }, kLimit));
    }

    if (row.road == Road::onRead) {
      setInt("save/fileformat", 4);
      setString("save/filename", "onread");
      setInt("save/saveonread", 1);
      const Taken taken = readOnce({}, "the read that saves");
      ASSERT_TRUE(saveEnds());
      ASSERT_GT(taken.count(path), 0u) << "a result in the read";
      holds("onread", path, taken, true);
      return;
    }
    if (row.road == Road::beforeTheLoss) {
      // The module holds a result when the loss comes.
      saveOnceHeld(4, "held", std::chrono::steady_clock::now() + kLimit);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_FALSE(nothingHeld) << "no result before the loss";
      ASSERT_EQ(oxAPIModSave(handle_, module_, "lost"), OX_SUCCESS) << lastError();
      server_->stop();
      EXPECT_TRUE(saveEnds()) << "save/save back at 0 after the loss";
      double progress = -1;
      ASSERT_TRUE(
          waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; }, kLimit));
      const bool written = !newestSave("lost").empty();
      // The cut run, once more, in another format: written, and 0 again.
      setInt("save/fileformat", 0);
      ASSERT_EQ(oxAPIModSave(handle_, module_, "afterloss"), OX_SUCCESS) << lastError();
      EXPECT_TRUE(saveEnds()) << "the save after the loss";
      const Taken cut = readOnce({}, "the cut run");
      ASSERT_GT(cut.count(path), 0u) << "the cut run in the read";
      holds("afterloss", path, cut, true);
      if (written) holds("lost", path, cut, false);
      return;
    }
    // Saved in each format, by name through oxAPIModSave and through a
    // save/filename set, before the read.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (const auto& [format, name] : formats) {
      saveOnceHeld(format, name, deadline);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (row.road == Road::whileRunning) {
      // Each name restarted the run, after its save took what the module
      // held: the files hold chunks.
      for (const auto& [format, name] : formats) {
        const fs::path saved = newestSave(name);
        ASSERT_FALSE(saved.empty()) << name << " was not written";
        EXPECT_FALSE(createdInFile(saved, path).empty()) << name;
      }
      return;
    }
    const Taken taken = readOnce({}, "the read after the saves");
    ASSERT_GT(taken.count(path), 0u) << "a result in the read";
    EXPECT_EQ(taken.count(path), 3u) << "three spectra";
    for (const auto& [format, name] : formats) holds(name, path, taken, true);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.module) + ", " + row.what);
    oneRow(row);
  }
}

// A script that does not ask for the progress meets the loss at its read:
// that read returns the loss, once, and has taken the cut sweep's points
// all the same; the walk of its tree hands them out, and the next read
// returns 0 with nothing of them.
TEST_F(ModuleCutRun, AReadThatReportsTheLossHasTakenTheCutRunsResults) {
  start();
  create("sweep");
  everyName().front().setUp(*this);
  setInt("samplecount", 1000);
  execute();
  double progress = 0;
  ASSERT_TRUE(waitFor(
      [&] { return oxAPIModProgress(handle_, module_, &progress) == OX_SUCCESS && progress > 0; }, kLimit));
  server_->stop();
  ASSERT_TRUE(waitFinished(kLimit));

  const auto walk = [&] {
    uint64_t entries = 0;
    char name[256];
    uint32_t type = 0;
    uint64_t chunks = 0;
    while (oxAPIModNextNode(handle_, module_, name, sizeof name, &type, &chunks) == OX_SUCCESS) {
      if (std::string(name) != kSample) continue;
      for (uint64_t k = 0; k < chunks; ++k) {
        if (tryChunk(k) != OX_SUCCESS) continue;
        EXPECT_EQ(event_->header->flags & 1, 0u) << "the cut sweep is not marked finished";
        entries += event_->count;
      }
    }
    return entries;
  };
  ASSERT_NE(oxAPIModRead(handle_, module_, ""), OX_SUCCESS);
  EXPECT_EQ(lastError().rfind("Connection lost.", 0), 0u) << lastError();
  EXPECT_GT(walk(), 0u) << "the cut sweep's points, in the read that reported the loss";
  ASSERT_EQ(oxAPIModRead(handle_, module_, ""), OX_SUCCESS) << lastError();
  EXPECT_EQ(walk(), 0u) << "points handed out twice";
}

// The loss at a moment drawn from a seeded generator, after the module has
// made results that no read took, under every recording name, with and
// without a save asked for just before the loss: every result made before
// the loss is handed out once, by the read that meets the loss or the one
// after it, and is in the file of a save asked for before it, and save/save
// reads 0 again at once. A save asked for by save/save alone leaves the
// run as it was: its file holds nothing that no read hands out. One asked
// for by oxAPIModSave sets save/filename too, which restarts a running
// module once the save has taken its results, keeping the finished ones:
// only the chunk being made then is in the file and in no read. The read that meets the loss runs
// in the batch class on the one processor that every thread of the process
// is held to, so that a module thread that serves that read and then finds
// the loss runs on until it has ended before the reader looks at what it
// was given: on a busy machine a reader meets that order now and then,
// here nearly every time the module thread serves first.
TEST_F(ModuleCutRun, EveryResultMadeBeforeTheLossIsHandedOutOnceOrSaved) {
  const std::map<std::string, Recording> recording = recordings();
  // The fewest chunks that the reads after the loss hand out of what the
  // module made in the second and a half before it, the one being made
  // among them.
  const std::map<std::string, uint64_t> fewestAfter = fewestMadeIn1500Ms();
  std::mt19937 random(153);
  const auto oneCase = [&](const Case& c, const Recording& rec, bool withSave, bool byModSave) {
    const auto untilLoss = std::chrono::milliseconds(1500 + random() % 300);
    const auto saveLead = std::chrono::milliseconds(random() % 100);
    SCOPED_TRACE(::testing::Message()
                 << (withSave ? (byModSave ? "with oxAPIModSave's" : "with save/save's") : "without")
                 << " save; loss after " << untilLoss.count() << " ms, save " << saveLead.count()
                 << " ms before it");
    start();
    create(c.module);
    c.setUp(*this);
    if (rec.endless) rec.endless(*this);
    saveFolder_ = folder_.path() / c.module;
    if (withSave) {
      setString("save/directory", saveFolder_.string());
      setString("save/filename", "lost");
    }
    execute();
    // Finished chunks go out once; the one being filled goes out again, as
    // a copy, with every read.
    std::set<Chunk> handedOut;
    const Taken before = readsUntilAResult(handedOut, rec.path);
    ASSERT_GT(before.count(rec.path), 0u) << "a result before the loss";
    // Results that no read takes: the module makes several in this time.
    const auto lossAt = std::chrono::steady_clock::now() + untilLoss;
    if (withSave) {
      std::this_thread::sleep_until(lossAt - saveLead);
      setInt("save/fileformat", 4);
      if (byModSave) {
        ASSERT_EQ(oxAPIModSave(handle_, module_, "lost"), OX_SUCCESS) << lastError();
      } else {
        setInt("save/save", 1);
      }
    }
    std::this_thread::sleep_until(lossAt);
    const auto [cut, next] = loseTheServerAndRead(handedOut);
    const auto read = std::chrono::steady_clock::now();
    // What the module made since the last read before the loss, as the two
    // reads after it hand it out (a finished zoom FFT gives its spectra to
    // both).
    const uint64_t handedAfter = rec.readsFinishedAgain ? std::max(cut.count(rec.path), next.count(rec.path))
                                                        : cut.count(rec.path) + next.count(rec.path);
    if (!rec.readsFinishedAgain) {
      const Taken again = readOnce(handedOut, "a third read");
      EXPECT_EQ(again.count(rec.path), 0u) << "results handed out again";
    }
    if (!withSave) {
      EXPECT_GE(handedAfter, fewestAfter.at(c.module))
          << "results made since the last read before the loss, handed out after it";
      return;
    }
    // After the reads save/save is 0 again at once, not after a wait for a
    // thread that has ended, which the sets' time-out would end 5 s after
    // the save was asked for. The reads take their own time: held to one
    // processor at low priority, those of a quantum analyzer's cut run took
    // 2.7 to 5.5 s under ThreadSanitizer beside other tests, and save/save
    // was 0 a millisecond after them.
    EXPECT_TRUE(requestEnds("save/save"));
    EXPECT_LT(std::chrono::steady_clock::now() - read, kModuleWait / 5)
        << "save/save went back to 0 only after the time-out";
    const fs::path saved = newestSave("lost");
    ASSERT_FALSE(saved.empty()) << "the save asked for before the loss";
    const std::vector<int64_t> file = createdInFile(saved, rec.path);
    // The restart that oxAPIModSave's name asks for keeps the finished
    // results: the reads hand them out all the same.
    EXPECT_GE(handedAfter, fewestAfter.at(c.module))
        << "results made since the last read before the loss, handed out after it";
    EXPECT_GT(file.size(), 0u) << "the save asked for before the loss holds the results";
    // The chunk being made at that restart is in the file, not in the reads.
    if (byModSave) return;
    // The file holds what the module held at the save, which the reads after
    // the loss hand out (the chunk being filled went out before as well).
    EXPECT_LE(file.size(), handedAfter) << "results in the file that no read handed out";
    std::set<int64_t> created;
    for (const Taken* t : {static_cast<const Taken*>(&before), &cut, &next}) {
      const auto stamps = t->created.find(rec.path);
      if (stamps != t->created.end()) created.insert(stamps->second.begin(), stamps->second.end());
    }
    // Chunks that the interface cannot copy out have no stamps to compare.
    if (created.size() <= 1) return;
    for (const int64_t stamp : file) {
      EXPECT_EQ(created.count(stamp), 1u)
          << "a result in the file (created " << stamp << ") that no read handed out";
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : everyName()) {
      const auto rec = recording.find(c.module);
      if (rec == recording.end()) continue;
      for (const bool withSave : {false, true}) {
        SCOPED_TRACE(c.module);
        oneCase(c, rec->second, withSave, round == 0);
      }
    }
  }
}

// A save asked for under a new name (oxAPIModSave; save/filename, then
// save/save 1; save/directory, then save/save 1, each set a call of its
// own) on a running module of every name that saves: the restart that the
// new name asks for leaves the finished results, so the save writes what
// the module made before, and so does a second save at once in another
// format and under another name, and a read after them hands those
// results out.
TEST_F(ModuleCutRun, ASaveUnderANewNameWritesTheResultsMadeBeforeAndAReadAfterHandsThemOut) {
  std::mt19937 random(161);
  for (const Road road : {Road::modSave, Road::nameThenSave, Road::folderThenSave}) {
    for (const Then then : {Then::nothing, Then::anotherSave}) {
      SCOPED_TRACE(::testing::Message() << "road " << static_cast<int>(road)
                                        << (then == Then::anotherSave ? ", and another save" : ""));
      savesUnderANewName(road, then, random);
    }
  }
}

// The same, the server killed 0 to 30 ms after the request: every result
// made before the new name is in the save's file or handed out by the
// reads after the loss, and a save that writes nothing says why.
TEST_F(ModuleCutRun, ASaveUnderANewNameJustBeforeALossLosesNoResult) {
  std::mt19937 random(std::random_device{}());
  for (const Road road : {Road::modSave, Road::nameThenSave, Road::folderThenSave}) {
    SCOPED_TRACE(::testing::Message() << "road " << static_cast<int>(road));
    savesUnderANewName(road, Then::loss, random);
  }
}

// The case as a user met it: the program's server killed under a data
// acquisition module of 100 columns that runs endlessly, and started again
// on its port. The module runs again, and its save thread with it.
TEST_F(ModuleServerRestart, AnAcquisitionRunsAgainOnTheProgramsServerKilledAndStartedAgain) {
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  auto server = std::make_unique<testing::PeerProcess>(std::vector<std::string>{program});
  const uint16_t port = server->readPort();
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(port));
  create("dataAcquisitionModule");
  setString("device", "dev8000");
  setInt("type", 0);
  setInt("endless", 1);
  setInt("grid/cols", 100);
  setString("save/directory", folder_.str());
  const std::string path = "/dev8000/demods/0/sample.x";
  subscribe(path);
  execute();
  ASSERT_TRUE(resultComes(path));

  ASSERT_GT(server->stop(SIGKILL), -1);
  double progress = -1;
  ASSERT_TRUE(waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; }, kLimit));
  EXPECT_EQ(lastError().rfind("Connection lost.", 0), 0u) << lastError();
  EXPECT_TRUE(finished());
  server = std::make_unique<testing::PeerProcess>(
      std::vector<std::string>{program, "--port", std::to_string(port)});
  ASSERT_EQ(server->readPort(), port);

  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
  EXPECT_FALSE(finished());
  // The read that takes the first grid saves it.
  setString("save/filename", "restarted");
  setInt("save/saveonread", 1);
  EXPECT_TRUE(resultComes(path)) << "a grid of the server started again";
  EXPECT_TRUE(requestEnds("save/save"));
  EXPECT_TRUE(fs::exists(folder_.path() / "restarted_000")) << "saved by the module's save thread";
}

}  // namespace
}  // namespace orvex
