// Every module that records, run the way a script runs it again and again,
// through the exported module functions on the simulated server of the
// guides: run, finish, sit idle while the subscriptions stream, run again.
// The second run's first result must be what a first run gives: whole, and
// made of data that came after its execute, not of what the module kept
// from the run before or streamed while it sat finished.
//
// The oscillator frequency marks the data in time: every demodulator sample
// carries it, and the test writes one value before the first run, another
// while the module is idle and a third before the second execute. Scope
// shots carry their number in the stream instead. The impedance module
// measures through a sweep of impedance samples, which this server cannot
// give it the loads for (its page says so): the impedance sweep stands in.
// The same runs go on once the server went away and came back.

#include "oxAPI.h"

#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using testing::ModuleClient;
using testing::waitFor;

constexpr const char* kDevice = "dev8047";
constexpr const char* kSample = "/dev8047/demods/0/sample";
constexpr const char* kAuxIn = "/dev8047/auxins/0/sample";
constexpr const char* kImpedance = "/dev8047/imps/0/sample";
constexpr const char* kScope = "/dev8047/scopes/0/wave";
constexpr double kFirstRun = 100100;
constexpr double kIdle = 99800;
constexpr double kSecondRun = 100300;

// What the data of a run must show: the oscillator frequency written before
// its execute, and the count of samples and shots the server had streamed
// before the data that the run may take.
struct RunMarks {
  double frequency = 0;
  uint64_t streamedBefore = 0;
};

template <class T>
T at(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

// The recorder, triggered once a second by the rising auxiliary input
// (cos 2 pi n / 1000 at 1000 samples/s): three frames of 50 ms, each of
// 52 samples as its page says, every sample of the run.
void recorderFrames(ModuleClient& m, const RunMarks& run) {
  ASSERT_TRUE(m.waitFinished());
  std::vector<std::vector<OXDemodSample>> frames;
  m.read([&](const ModuleClient::Node& node) {
    if (node.name != kSample) return;
    for (uint64_t k = 0; k < node.chunks; ++k) {
      const OXModuleEvent* event = m.chunk(k);
      const auto* samples = static_cast<const OXDemodSample*>(event->value);
      frames.emplace_back(samples, samples + event->count);
    }
  });
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(frames[f].size(), 52u) << "frame " << f;
    for (const OXDemodSample& sample : frames[f])
      ASSERT_EQ(sample.frequency, run.frequency) << "frame " << f << " at " << sample.timeStamp;
  }
}

// The data acquisition module, continuous: one grid of 10 columns of the
// samples' frequency, complete and of the run.
void acquisitionGrid(ModuleClient& m, const RunMarks& run) {
  ASSERT_TRUE(m.waitFinished());
  uint64_t grids = 0;
  m.read([&](const ModuleClient::Node& node) {
    if (node.name != std::string(kSample) + ".frequency") return;
    grids = node.chunks;
    if (grids == 0) return;
    const OXModuleEvent* event = m.chunk(0);
    EXPECT_TRUE(event->header->flags & 1) << "complete";
    ASSERT_EQ(event->count, 10u);
    for (uint32_t c = 0; c < event->count; ++c)
      EXPECT_EQ(at<double>(event->value, 16 * c + 8), run.frequency) << "column " << c;
  });
  EXPECT_EQ(grids, 1u);
}

// The zoom FFT of the samples' frequency: a frequency that stays one value
// over the whole transform has no line but at 0 Hz, and the transform's
// centre is that frequency.
void zoomSpectrum(ModuleClient& m, const RunMarks& run) {
  ASSERT_TRUE(m.waitFinished());
  bool found = false;
  m.read([&](const ModuleClient::Node& node) {
    if (node.name != kSample || found) return;
    for (uint64_t k = 0; k < node.chunks && !found; ++k) {
      const OXModuleEvent* event = m.chunk(k);
      const void* record = event->value;
      if ((at<uint8_t>(record, 16) & 0x8) == 0) continue;  // not complete
      found = true;
      EXPECT_EQ(at<double>(record, 48), run.frequency) << "centre";
      const auto points = at<uint64_t>(record, 8);
      ASSERT_EQ(points, 129u);
      for (uint64_t p = 1; p < points; ++p)
        ASSERT_LT(std::abs(at<double>(record, 88 + 40 * p + 32)), 1e-6) << "a line at point " << p;
    }
  });
  EXPECT_TRUE(found) << "a complete spectrum";
}

// A sweep of the oscillator over 3 points, of demodulator samples (points
// of 232 bytes) or impedance samples (288 bytes), which hold the grid value
// at offset 0, the samples averaged at 16 and their frequency at 160: every
// point averaged samples of its own frequency alone.
std::function<void(ModuleClient&, const RunMarks&)> sweepPoints(const char* path, std::size_t pointSize) {
  return [path, pointSize](ModuleClient& m, const RunMarks&) {
    ASSERT_TRUE(m.waitFinished());
    uint64_t waves = 0;
    m.read([&](const ModuleClient::Node& node) {
      if (node.name != path || node.type != OX_VALUE_TYPE_SWEEPER_WAVE) return;
      waves = node.chunks;
      if (waves == 0) return;
      const OXModuleEvent* event = m.chunk(0);
      EXPECT_TRUE(event->header->flags & 1) << "complete";
      ASSERT_EQ(at<uint64_t>(event->value, 8), 3u);
      for (std::size_t p = 0; p < 3; ++p) {
        const auto* point = static_cast<const uint8_t*>(event->value) + 32 + pointSize * p;
        EXPECT_GE(at<uint64_t>(point, 16), 2u) << "point " << p;
        EXPECT_NEAR(at<double>(point, 160), at<double>(point, 0), 1e-6) << "point " << p;
      }
    });
    EXPECT_EQ(waves, 1u);
  };
}

// The scope module, passing shots through: its first record is a whole
// shot (every frame came, nothing broken) that the server streamed after
// the run's mark.
void scopeRecord(ModuleClient& m, const RunMarks& run) {
  bool found = false;
  ASSERT_TRUE(waitFor(
      [&] {
        m.read([&](const ModuleClient::Node& node) {
          if (node.name != kScope || node.chunks == 0 || found) return;
          const OXModuleEvent* event = m.chunk(0);
          if (!(event->header->flags & 1)) return;
          found = true;
          const void* record = event->value;
          EXPECT_GT(at<uint32_t>(record, 60), run.streamedBefore) << "shot number";
          EXPECT_EQ(at<uint8_t>(record, 82) & 0xd, 0) << "record flags";
          EXPECT_EQ(at<uint32_t>(record, 84), 1024u) << "samples of the shot";
          EXPECT_EQ(at<uint64_t>(record, 72), 1024u) << "samples of the shot";
        });
        return found;
      },
      std::chrono::seconds(60)));
}

struct Case {
  const char* module;
  std::vector<const char*> subscriptions;
  std::function<void(ModuleClient&)> setUp;
  std::function<void(ModuleClient&, const RunMarks&)> firstResult;
  // Samples or shots streamed while the module is idle, and after a mark
  // before the execute: the samples of the mark before have long reached
  // the module then.
  uint64_t idle = 2500;
  uint64_t settle = 200;
};

class ModuleRunAgain : public ::testing::Test, protected ModuleClient {
 protected:
  void TearDown() override {
    close();
    closeMarker();
    server_.reset();
  }

  // `binmsgOnly` for a module that connects again after its server came
  // back (ModuleClient::connectBinmsgOnly says why).
  void start(bool binmsgOnly = false) {
    close();
    closeMarker();
    server_.reset();
    server_ = std::make_unique<simserver::SimServer>(simserver::exampleServerOptions({kDevice}));
    if (binmsgOnly) {
      ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(server_->port()));
    } else {
      ASSERT_NO_FATAL_FAILURE(connect(server_->port(), OX_API_LEVEL_6));
    }
    connectMarker();
  }
  // The server stopped under the module, which notices the loss, and
  // started again on its port; the module is not executed yet.
  void restartServer() {
    const uint16_t port = server_->port();
    closeMarker();
    server_->stop();
    double progress = -1;
    ASSERT_TRUE(waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; },
                        std::chrono::seconds(60)));
    simserver::SimServerOptions options = simserver::exampleServerOptions({kDevice});
    options.port = port;
    server_ = std::make_unique<simserver::SimServer>(options);
    connectMarker();
  }
  // The oscillator frequency that the samples streamed from now on carry,
  // written through a handle of its own: the module's handle lost its
  // connection with the server, and connecting it anew would clear the
  // module.
  void mark(double frequency) {
    char error[512] = {};
    const OXResult_enum result = oxAPISyncSetValueD(marker_, "/dev8047/oscs/0/freq", &frequency);
    if (result != OX_SUCCESS) oxAPIGetLastError(marker_, error, sizeof error);
    ASSERT_EQ(result, OX_SUCCESS) << error;
  }
  void connectMarker() {
    ASSERT_EQ(oxAPIInit(&marker_), OX_SUCCESS);
    ASSERT_EQ(oxAPIConnectEx(marker_, "127.0.0.1", server_->port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS);
  }
  void closeMarker() {
    if (!marker_) return;
    EXPECT_EQ(oxAPIDestroy(marker_), OX_SUCCESS);
    marker_ = nullptr;
  }
  void stream(uint64_t count) {
    const uint64_t from = server_->streamedSamples();
    ASSERT_TRUE(
        waitFor([&] { return server_->streamedSamples() >= from + count; }, std::chrono::seconds(60)));
  }
  // One run of a script: mark, execute, take the first result, end, and
  // read what the run made after that result (a module's results stay
  // until they are read).
  void run(const Case& c, double frequency) {
    mark(frequency);
    const RunMarks marks{frequency, server_->streamedSamples()};
    stream(c.settle);
    execute();
    c.firstResult(*this, marks);
    finish();
    EXPECT_TRUE(finished());
    read([](const Node&) {});
  }

  std::unique_ptr<simserver::SimServer> server_;
  OXConnectionHandle marker_ = nullptr;
};

void onDevice(ModuleClient& m) { m.setString("device", kDevice); }

void sweepOfThreePoints(ModuleClient& m) {
  onDevice(m);
  m.setString("gridnode", "oscs/0/freq");
  m.setDouble("start", 99e3);
  m.setDouble("stop", 101e3);
  m.setInt("samplecount", 3);
  m.setInt("bandwidthcontrol", 0);
  m.setDouble("settling/time", 0.0);
  m.setDouble("averaging/tc", 0.0);
  m.setDouble("averaging/time", 0.0);
  m.setInt("averaging/sample", 2);
}

std::vector<Case> recordingCases() {
  return {
      {"record",
       {kSample, kAuxIn},
       [](ModuleClient& m) {
         onDevice(m);
         m.setString("0/triggernode", std::string(kAuxIn) + ".auxin0");
         m.setInt("0/type", 1);
         m.setInt("0/edge", 1);
         m.setDouble("0/level", 0.0);
         m.setDouble("0/hysteresis", 0.01);
         m.setDouble("0/holdoff/time", 0.0);
         m.setDouble("0/duration", 0.05);
         m.setInt("0/count", 3);
       },
       recorderFrames,
       // Two streams.
       5000,
       400},
      {"dataAcquisitionModule",
       {"/dev8047/demods/0/sample.frequency"},
       [](ModuleClient& m) {
         onDevice(m);
         m.setInt("type", 0);
         m.setInt("grid/cols", 10);
       },
       acquisitionGrid},
      {"zoomFFT",
       {kSample},
       [](ModuleClient& m) {
         onDevice(m);
         m.setString("mode", "frequency");
         m.setString("window", "rectangular");
         m.setInt("bit", 8);
       },
       zoomSpectrum},
      {"sweep", {kSample}, sweepOfThreePoints, sweepPoints(kSample, 232)},
      {"sweep", {kImpedance}, sweepOfThreePoints, sweepPoints(kImpedance, 288)},
      // Ten shots a second.
      {"scopeModule", {kScope}, [](ModuleClient& m) { m.setInt("mode", 0); }, scopeRecord, 25, 3},
  };
}

TEST_F(ModuleRunAgain, TheSecondRunsFirstResultIsWholeAndMadeOfDataAfterItsExecute) {
  for (const Case& c : recordingCases()) {
    SCOPED_TRACE(std::string(c.module) + " of " + c.subscriptions.front());
    start();
    create(c.module);
    if (c.setUp) c.setUp(*this);
    for (const char* path : c.subscriptions) subscribe(path);
    {
      SCOPED_TRACE("first run");
      run(c, kFirstRun);
    }
    mark(kIdle);
    stream(c.idle);
    {
      SCOPED_TRACE("second run");
      run(c, kSecondRun);
    }
  }
}

// The same runs, twice with an idle time between, once the module's server
// went away and came back on its port and an execute connected the module
// again: each a new run whose result is made of the new server's data after
// its execute, the module's end awaited as the guides' loop awaits it
// (finished polled until it reads 1).
TEST_F(ModuleRunAgain, AfterItsServerCameBackEachRunIsWholeAndMadeOfDataAfterItsExecute) {
  for (const Case& c : recordingCases()) {
    SCOPED_TRACE(std::string(c.module) + " of " + c.subscriptions.front());
    start(true);
    create(c.module);
    if (c.setUp) c.setUp(*this);
    for (const char* path : c.subscriptions) subscribe(path);
    {
      SCOPED_TRACE("first run");
      run(c, kFirstRun);
    }
    restartServer();
    // The execute that connects the module subscribes its nodes on the new
    // server, which streams nothing to it before; ended at once, the
    // module sits idle while they stream, as before its first run.
    execute();
    finish();
    read([](const Node&) {});
    stream(c.idle);
    {
      SCOPED_TRACE("first run on the server started again");
      run(c, kSecondRun);
    }
    mark(kIdle);
    stream(c.idle);
    {
      SCOPED_TRACE("second run on the server started again");
      run(c, kFirstRun);
    }
  }
}

}  // namespace
}  // namespace orvex
