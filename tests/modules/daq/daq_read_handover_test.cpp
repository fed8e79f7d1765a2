// The data acquisition module's read hand-over with its own module thread:
// a read that times out while the module thread is held up loses nothing,
// and the next read gets the grids.

#include "modules/daq/data_acquisition_module.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_record_streams.hpp"
#include "simserver/sim_server.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace orvex::testing {
namespace {

constexpr const char* kDevice = "dev8047";
constexpr const char* kSampleX = "/dev8047/demods/0/sample.x";

// Holds the module thread between two steps, once asked to, until released.
class StallingModule : public DataAcquisitionModule {
 public:
  using DataAcquisitionModule::DataAcquisitionModule;
  using BasicCoreModule::readSlice_;

  // Sets the flag under the mutex that run() holds while it tests it, so the wake-up cannot fall
  // between that test and the sleep. The flag is not reset: a release that comes before the stall
  // lets run() pass without blocking.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    condition_.notify_all();
  }
  std::atomic<bool> stallRequested{false};
  std::atomic<bool> stalled{false};

 protected:
  void run() override {
    // Stalls once at most, as stalled is not cleared again; later steps go straight to the base
    // class. Setting stalled before the wait tells the test thread that this step does no module
    // work until the release.
    if (stallRequested && !stalled) {
      stalled = true;
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [this] { return released_; });
    }
    DataAcquisitionModule::run();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool released_ = false;
};

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo(kDevice);
  options.tree.setString(std::string("/") + kDevice + "/features/options", "");
  simserver::addRecordStreams(options.tree, kDevice);
  simserver::addAcquisitionNodes(options.tree, kDevice, 1);
  options.streamRate = 10000;
  return options;
}

TEST(DaqReadHandOver, AReadThatTimesOutLosesNothingAndTheNextReadGetsTheGrid) {
  simserver::SimServer server(serverOptions());
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6);
  session.connect();
  TempDir folder("daqhandover");
  auto carrier = std::make_shared<threading::ExceptionCarrier>(16);
  auto module = makeShared<StallingModule>(carrier, session, folder.str(), "");
  // Set before start(), while no module thread runs that could be using it.
  module->readSlice_ = std::chrono::milliseconds(300);
  module->start();

  module->setString("device", kDevice);
  module->setInt("type", 0);
  module->setInt("grid/cols", 50);
  module->subscribe(kSampleX);
  module->execute();
  // The run has to end before the stall is requested, so that its grid is already there and only
  // the hand-over is held up.
  ASSERT_TRUE(waitFor([&] { return module->finished(); }));

  module->stallRequested = true;
  // Waits until the module thread is really held. A read made straight after the request could
  // still be served by a step already under way, and would not time out.
  ASSERT_TRUE(waitFor([&] { return module->stalled.load(); }));
  CoreNodeTree tree;
  const Thrown timeout = thrownBy<OXAPIException>([&] { module->readInto(tree); });
  EXPECT_EQ(timeout.what, "Timeout during read.");
  // Has to come before the next read, which would otherwise meet the same held thread.
  module->release();

  CoreNodeTree late;
  module->readInto(late);
  const auto found = late.find(kSampleX);
  ASSERT_NE(found, late.end());
  ASSERT_EQ(found->second->chunkCount(), 1u);
  EXPECT_TRUE(found->second->lastChunkHeader()->isFinished());
  // Handed over once: a finished module keeps nothing.
  CoreNodeTree again;
  // Nothing left may show in two ways: no entry for the path, or an entry with zero chunks.
  module->readInto(again);
  const auto second = again.find(kSampleX);
  EXPECT_TRUE(second == again.end() || second->second->chunkCount() == 0);
  module->stop();
  module->join();
}

}  // namespace
}  // namespace orvex::testing
