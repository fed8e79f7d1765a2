// The lock-in sweep strategy on the simulated server's streaming lock-in:
// every point waits for all subscribed paths, the sweep ends with the grid
// index at the point count, and data of a path the sweep did not subscribe
// fails the step that polled it.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/sweeper/trq/trqli_sweep_strategy.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_trq_sweep.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace detail;

using ::testing::HasSubstr;

class RecordingSink final : public detail::StatisticsSink {
 public:
  void onStatistics(const NodePath& path, const NodeStatistics&) override { points.push_back(path.str()); }
  std::vector<std::string> points;
};

struct StreamingLockIn {
  StreamingLockIn() : server(options()) {
    session = std::make_unique<ClientSession>(
        "127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session->connect();
    c.device = "dev1234";
    c.deviceType = DeviceType("TRQLI", std::vector<std::string>{});
    c.timebase = simserver::kSimTrqTimebase;
    for (const double value : {1e5, 1.01e5, 1.02e5}) {
      c.gridPoints.push_back(value);
      c.gridPointSettings.push_back({NodeSetting{RelativeNodePath("oscs/0/freq"), value}});
    }
  }
  static simserver::SimServerOptions options() {
    simserver::SimServerOptions o;
    o.tree = simserver::SimNodeTree{};
    o.tree.setInteger("/ox/about/revision", 230241338);
    o.recordRate = 50;
    simserver::SimTrqSweepDevice device;
    simserver::addTrqSweepDevice(o.tree, device);
    o.trqSweepDevices.push_back(device);
    return o;
  }
  // Runs the queued polls until the queue is empty; a bounded wait.
  void runUntilDone() {
    EXPECT_TRUE(testing::waitFor(
        [&] {
          if (tasks.empty()) return true;
          tasks.runNextTask();
          return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(0)))
        << "the queued polls did not end";
  }

  simserver::SimServer server;
  MainClientConnectionFactory factory;
  std::unique_ptr<ClientSession> session;
  ConstTrqSweeperParameters c;
  TrqSweeperParameters parameters;
  detail::DeferredTaskQueue tasks;
  RecordingSink sink;
};

TEST(TrqliSweepStrategy, EveryPointWaitsForAllPathsAndTheSweepEndsAtThePointCount) {
  StreamingLockIn lockIn;
  for (const char* path : {"/dev1234/demods/0/sample", "/dev1234/demods/1/sample"}) {
    lockIn.c.subscribedPaths.insert(NodePath(path));
    lockIn.session->subscribe(NodePath(path));
  }
  detail::TrqliSweepStrategy strategy(*lockIn.session, lockIn.tasks, lockIn.sink);
  lockIn.parameters.setSettlingTime(0);
  strategy.start(lockIn.c, lockIn.parameters);
  EXPECT_EQ(lockIn.parameters.gridPointIndex(), 0u);
  EXPECT_EQ(lockIn.tasks.size(), 1u);
  lockIn.runUntilDone();
  EXPECT_EQ(strategy.remainingPoints(), 0u);
  EXPECT_EQ(lockIn.parameters.gridPointIndex(), 3u);
  // Three points, each path once per point, in path order.
  const std::vector<std::string> expected{"/dev1234/demods/0/sample", "/dev1234/demods/1/sample"};
  ASSERT_EQ(lockIn.sink.points.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lockIn.sink.points[i], expected[i % 2]) << i;
  EXPECT_DOUBLE_EQ(lockIn.server.tree().get("/dev1234/oscs/0/freq")->d, 1.02e5);
}

TEST(TrqliSweepStrategy, DataOfAPathTheSweepDidNotSubscribeFailsThePoll) {
  StreamingLockIn lockIn;
  lockIn.c.subscribedPaths.insert(NodePath("/dev1234/demods/0/sample"));
  lockIn.session->subscribe(NodePath("/dev1234/demods/3/sample"));
  detail::TrqliSweepStrategy strategy(*lockIn.session, lockIn.tasks, lockIn.sink);
  strategy.start(lockIn.c, lockIn.parameters);
  testing::Thrown thrown;
  testing::waitFor(
      [&] {
        if (lockIn.tasks.empty()) return true;
        thrown = testing::thrownBy([&] { lockIn.tasks.runNextTask(); });
        return static_cast<bool>(thrown);
      },
      std::chrono::seconds(60), std::chrono::milliseconds(0));
  EXPECT_THAT(thrown.what,
              HasSubstr("Data received for unregistered subscription: /dev1234/demods/3/sample"));
  strategy.stop();
  EXPECT_EQ(strategy.remainingPoints(), 0u);
}

}  // namespace
}  // namespace orvex
