// Modules whose server goes away, through the exported module functions:
// the simulated server stopped mid-sweep, mid-acquisition, mid-recording and
// while the scope streams, and the server's program killed under a module
// of every name, the ones with nothing to ask the server included. Each
// module ends and says finished, reports the failure once to its next
// progress call (the connection's own, with where it was thrown), refuses
// execute while its server is away and runs again once it is back.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_record_streams.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/peer_process.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvex {
namespace {

using testing::waitFor;

simserver::SimServerOptions sweepServer() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree();
  options.tree.setInteger("/ox/about/revision", 230241338);
  options.branchListing = true;
  simserver::addSweepInstrument(options.tree, "dev2301", "VRXLI");
  options.tree.setDouble("/dev2301/auxouts/0/offset", 0.0);
  options.streamRate = 2000;
  return options;
}

simserver::SimServerOptions acquisitionServer() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  options.tree.setString("/dev8047/features/options", "");
  simserver::addRecordStreams(options.tree, "dev8047");
  simserver::addAcquisitionNodes(options.tree, "dev8047", 4);
  options.streamRate = 10000;
  return options;
}

simserver::SimServerOptions demoServer() {
  simserver::SimServerOptions options;
  options.tree.setString("/dev8000/features/options", "");
  options.tree.setInteger("/dev8000/status/time", 5000);
  options.tree.setDouble("/dev8000/system/properties/timebase", 1.0 / simserver::kSimClockBase);
  options.scopeShotRate = 50;
  return options;
}

class ModuleConnectionLoss : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void TearDown() override { close(); }

  // Binary-message connections only (ModuleClient::connectBinmsgOnly says
  // why).
  void connect(uint16_t port) { ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(port)); }

  int64_t finishedFlag() {
    int64_t finished = -1;
    EXPECT_EQ(oxAPIModFinished(handle_, module_, &finished), OX_SUCCESS) << lastError();
    return finished;
  }

  std::unique_ptr<simserver::SimServer> server_;
};

TEST_F(ModuleConnectionLoss, AModuleWhoseServerGoesAwayEndsReportsOnceAndRunsAgainWhenItIsBack) {
  const struct {
    const char* module;
    std::function<simserver::SimServerOptions()> server;
    std::function<void(ModuleClient&)> setUp;
    // Once the measurement runs, a sweep past its first point.
    std::function<bool(ModuleClient&)> running;
  } cases[] = {
      {"sweep", sweepServer,
       [](ModuleClient& m) {
         m.setString("device", "dev2301");
         m.setString("gridnode", "auxouts/0/offset");
         m.setDouble("start", 0.1);
         m.setDouble("stop", 1.0);
         m.setInt("samplecount", 1000);
         m.setDouble("settling/time", 0.0);
         m.setDouble("averaging/tc", 0.0);
         m.setDouble("averaging/time", 0.0);
         m.setInt("averaging/sample", 100);
         m.subscribe("/dev2301/demods/0/sample");
       },
       [](ModuleClient& m) { return m.progress() > 0.0; }},
      {"dataAcquisitionModule", acquisitionServer,
       [](ModuleClient& m) {
         m.setString("device", "dev8047");
         m.setInt("type", 0);
         m.setInt("endless", 1);
         m.subscribe("/dev8047/demods/0/sample.x");
       },
       nullptr},
      {"record", demoServer,
       [](ModuleClient& m) {
         m.setString("device", "dev8000");
         m.setInt("0/type", 0);
         m.setInt("endless", 1);
         m.subscribe("/dev8000/demods/0/sample");
       },
       nullptr},
      {"scopeModule", demoServer, [](ModuleClient& m) { m.subscribe("/dev8000/scopes/0/wave"); },
       [](ModuleClient& m) { return m.getInt("records") > 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    close();
    simserver::SimServerOptions options = c.server();
    server_ = std::make_unique<simserver::SimServer>(options);
    connect(server_->port());
    create(c.module);
    c.setUp(*this);
    execute();
    if (c.running) {
      ASSERT_TRUE(waitFor([&] { return c.running(*this); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(finishedFlag(), 0);
    options.port = server_->port();
    server_->stop();

    // It ends, rather than claim to run for ever.
    ASSERT_TRUE(waitFor([&] { return finishedFlag() == 1; }));
    // The failure goes to its own next progress call, once.
    double progress = -1;
    EXPECT_NE(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
    EXPECT_FALSE(lastError().empty());
    EXPECT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS) << lastError();
    // No execute while the server is away, each time with the reason.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_ERROR_CONNECTION);
      EXPECT_NE(lastError().find("module lost its connection to the data server"), std::string::npos)
          << lastError();
      EXPECT_EQ(finishedFlag(), 1);
    }

    // The server back on its port: the next execute connects the module
    // again, and it measures anew.
    server_ = std::make_unique<simserver::SimServer>(options);
    const std::size_t before = server_->streamedSamples();
    execute();
    EXPECT_EQ(finishedFlag(), 0);
    EXPECT_TRUE(waitFor([&] { return server_->streamedSamples() > before; })) << "streams again";
  }
}

// A caller that sees the finished flag of a module that lost its server may
// execute it at once, while the module's thread is still on its way out: on
// a busy machine that thread can lose the processor right after it set the
// flag. Here it is held where it logs the loss, just after the flag. The
// execute waits for the thread to let go of the session and connects the
// module again, instead of refusing it as still lost.
TEST_F(ModuleConnectionLoss, AnExecuteAsSoonAsTheModuleSaysFinishedWaitsForItsEndingThread) {
  testing::CapturedLog log;
  log.onRecord([](const std::string& text) {
    if (text.find("module lost its connection to the data server and ends") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  simserver::SimServerOptions options = demoServer();
  server_ = std::make_unique<simserver::SimServer>(options);
  connect(server_->port());
  create("scopeModule");
  subscribe("/dev8000/scopes/0/wave");
  execute();
  ASSERT_TRUE(waitFor([&] { return getInt("records") > 0; }));
  options.port = server_->port();
  server_->stop();
  ASSERT_TRUE(waitFor([&] { return finishedFlag() == 1; }));

  server_ = std::make_unique<simserver::SimServer>(options);
  const std::size_t before = server_->streamedSamples();
  EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
  EXPECT_EQ(finishedFlag(), 0);
  EXPECT_TRUE(waitFor([&] { return server_->streamedSamples() > before; })) << "streams again";
}

TEST_F(ModuleConnectionLoss, AModuleOfEveryNameEndsWhenItsServerIsKilled) {
  const auto device = [](ModuleClient& m) { m.setString("device", "dev8000"); };
  const auto demod = [](ModuleClient& m) {
    m.setString("device", "dev8000");
    m.subscribe("/dev8000/demods/0/sample");
  };
  const struct {
    const char* module;
    std::function<void(ModuleClient&)> setUp;
  } cases[] = {
      {"sweep", demod},
      {"zoomFFT",
       [&](ModuleClient& m) {
         demod(m);
         m.setInt("endless", 1);
       }},
      {"trigger",
       [&](ModuleClient& m) {
         demod(m);
         m.setInt("endless", 1);
       }},
      {"record",
       [&](ModuleClient& m) {
         demod(m);
         m.setInt("endless", 1);
       }},
      {"pllAdvisor", [](ModuleClient&) {}},
      {"pidAdvisor", device},
      {"deviceSettings", device},
      {"precompensationAdvisor", device},
      {"saveEngine", [](ModuleClient&) {}},
      {"awgModule", device},
      {"impedanceModule", device},
      {"multiDeviceSyncModule", [](ModuleClient&) {}},
      {"scopeModule", [](ModuleClient& m) { m.subscribe("/dev8000/scopes/0/wave"); }},
      {"dataAcquisitionModule",
       [](ModuleClient& m) {
         m.setString("device", "dev8000");
         m.setInt("endless", 1);
         m.subscribe("/dev8000/demods/0/sample.x");
       }},
      {"quantumAnalyzerModule", [](ModuleClient&) {}},
  };
  const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
  testing::CapturedLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    close();
    log.clear();
    testing::PeerProcess server({program});
    const uint16_t port = server.readPort();
    ASSERT_NE(port, 0);
    connect(port);
    create(c.module);
    c.setUp(*this);
    execute();
    // Its first steps, then a sound module: no failure kept or carried.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double progress = -1;
    ASSERT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS) << lastError();
    ASSERT_GT(server.stop(SIGKILL), -1);

    // The loss is reported: a module that looks at its link every 100 ms
    // does so well within the bound, however loaded the machine; one that
    // does not look never does (how soon is the benchmarks' business).
    OXResult_enum reported = OX_SUCCESS;
    EXPECT_TRUE(waitFor(
        [&] {
          reported = oxAPIModProgress(handle_, module_, &progress);
          return reported != OX_SUCCESS;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(reported, OX_ERROR_GENERAL);
    EXPECT_EQ(lastError().rfind("Connection lost.", 0), 0u) << lastError();
    oxAPIModRead(handle_, module_, "");
    EXPECT_EQ(finishedFlag(), 1);
    EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_ERROR_CONNECTION);
    EXPECT_NE(lastError().find("module lost its connection to the data server"), std::string::npos)
        << lastError();
    // What the calls after the loss logged (the report, a read, finished,
    // execute) is the exception the connection threw, with where it was
    // thrown, not a copy that lost it.
    EXPECT_GE(log.count("Caught OXException:\n"), 1u) << log.digest();
    EXPECT_EQ(log.count("Throw location unknown"), 0u) << log.digest();
  }
}

}  // namespace
}  // namespace orvex
