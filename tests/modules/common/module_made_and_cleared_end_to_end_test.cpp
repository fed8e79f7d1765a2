// Modules cleared at the moment their thread adopts its helpers (the data
// acquisition's FFT worker, every saving module's save thread), through the
// exported module functions against the simulated server: a module of
// every name made and cleared at once by two threads that loop, and one
// executed twice with an idle pause between and cleared as its second run
// starts. Every clear must succeed: a helper adopted while the clear's stop
// walked the module's threads was left running, and the clear failed once
// the join had waited out its time-out.

#include "oxAPI.h"

#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace orvex {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "dev8047";

class ModuleMadeAndCleared : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<simserver::SimServer>(simserver::exampleServerOptions({kDevice}));
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<simserver::SimServer> server_;
};

std::unique_ptr<simserver::SimServer> ModuleMadeAndCleared::server_;

// A client whose handle makes and clears modules of its own.
class Client : public testing::ModuleClient {
 public:
  OXConnectionHandle handle() const { return handle_; }
};

const char* const kNames[] = {"sweep",
                              "zoomFFT",
                              "trigger",
                              "record",
                              "pllAdvisor",
                              "pidAdvisor",
                              "deviceSettings",
                              "precompensationAdvisor",
                              "saveEngine",
                              "awgModule",
                              "impedanceModule",
                              "multiDeviceSyncModule",
                              "scopeModule",
                              "dataAcquisitionModule",
                              "quantumAnalyzerModule"};

TEST_F(ModuleMadeAndCleared, EveryNameMadeAndClearedAtOnceByTwoThreadsThatLoop) {
  constexpr int kRounds = 10;
  const auto loop = [](int offset) {
    Client client;
    client.connect(server_->port(), OX_API_LEVEL_6);
    for (int round = 0; round < kRounds; ++round) {
      for (const char* name : kNames) {
        uint64_t module = 0;
        ASSERT_EQ(oxAPIModCreate(client.handle(), &module, name), OX_SUCCESS) << name;
        // Now and then a moment later, so that the clear meets the thread
        // at different points of its start.
        if ((round + offset) % 4 == 1) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(oxAPIModClear(client.handle(), module), OX_SUCCESS)
            << name << " in round " << round << ": " << client.lastError();
      }
    }
  };
  std::thread second(loop, 1);
  loop(0);
  second.join();
}

TEST_F(ModuleMadeAndCleared, AnAcquisitionRunTwiceIsClearedAsItsSecondRunStarts) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    testing::ModuleClient client;
    client.connect(server_->port(), OX_API_LEVEL_6);
    client.create("dataAcquisitionModule");
    client.setString("device", kDevice);
    client.setInt("endless", 0);
    client.setInt("type", 0);
    client.setInt("count", 1);
    client.setInt("grid/rows", 1);
    client.setInt("grid/cols", 10);
    client.subscribe(std::string("/") + kDevice + "/demods/0/sample.x");
    client.execute();
    ASSERT_TRUE(client.waitFinished());
    // Idle beside the stream, then a second run, cleared at once.
    std::this_thread::sleep_for(50ms);
    client.execute();
    // The clear is checked.
    client.close();
  }
}

}  // namespace
}  // namespace orvex
