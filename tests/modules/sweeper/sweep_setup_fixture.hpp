/*
 * Builds a sweep engine and a simulated data server in one process and joins them by a real client
 * session. A test describes its instruments, start() turns them into the server's node tree, and
 * connect() then creates server, session and engine in that order. Parameter changes go through
 * the engine's setters and are applied in the test's own thread before set() returns. Results can
 * be read on two sides: in the engine's state, which the derived engine makes public, and on the
 * server, through its record and its node values.
 */
#pragma once
// The general sweep engine with its real set-up on a session to the
// simulated data server; the test takes the module thread's place and calls
// the set-up and the engine's operations itself.
#include "api/common/node_path.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_sweep_instruments.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace orvex::sweep_setup {

// Adds no behaviour: the using-declarations only make inherited members public, and the inherited
// constructors let connect() build this type like the engine itself. A member named here has to be
// accessible to a derived class, so making it private in GeneralSweeper breaks the build.
class SetupSweeper : public detail::GeneralSweeper {
 public:
  using GeneralSweeper::GeneralSweeper;
  using GeneralSweeper::allCurrentInputsBelow8_;
  using GeneralSweeper::allVoltageInputsBelow8_;
  using GeneralSweeper::anyImpMode1_;
  using GeneralSweeper::anyImpOnePeriod_;
  using GeneralSweeper::applyOnePeriodPoints;
  using GeneralSweeper::applyRangeStepping;
  using GeneralSweeper::asyncSetDoubleOnAllDevices;
  using GeneralSweeper::awgControl_;
  using GeneralSweeper::awgTriggerMask_;
  using GeneralSweeper::bandwidth_;
  using GeneralSweeper::bandwidthControl_;
  using GeneralSweeper::bandwidthPerPoint_;
  using GeneralSweeper::buildScanOrder;
  using GeneralSweeper::currentGridValue_;
  using GeneralSweeper::currentPoint_;
  using GeneralSweeper::deviceRecords_;
  using GeneralSweeper::dispatchEvent;
  using GeneralSweeper::effectiveOrder_;
  using GeneralSweeper::fastMode_;
  using GeneralSweeper::finishedPoints_;
  using GeneralSweeper::frequencyLimit;
  using GeneralSweeper::frequencyLimits_;
  using GeneralSweeper::gridIsAwgTrigger_;
  using GeneralSweeper::gridValues_;
  using GeneralSweeper::impAutoRange_;
  using GeneralSweeper::impRangeStepping_;
  using GeneralSweeper::lastSampleTimestamp_;
  using GeneralSweeper::minTimeConstant_;
  using GeneralSweeper::noteNotANumber;
  using GeneralSweeper::notANumberPath_;
  using GeneralSweeper::omegaSuppressionFactor;
  using GeneralSweeper::order_;
  using GeneralSweeper::oscillatorIndex_;
  using GeneralSweeper::pointAveragingTc_;
  using GeneralSweeper::pointBandwidth_;
  using GeneralSweeper::pointDone_;
  using GeneralSweeper::pointOnePeriod_;
  using GeneralSweeper::pointOverhead_;
  using GeneralSweeper::pointSettleEnd_;
  using GeneralSweeper::pointSettleStart_;
  using GeneralSweeper::pointSettlingTime_;
  using GeneralSweeper::pointSinc_;
  using GeneralSweeper::pointTimeConstant_;
  using GeneralSweeper::pointState_;
  using GeneralSweeper::pollEvent;
  using GeneralSweeper::previousTriggerBits_;
  using GeneralSweeper::processCommands;
  using GeneralSweeper::refreshImpedanceSuppression;
  using GeneralSweeper::resetInputRanges;
  using GeneralSweeper::resetState;
  using GeneralSweeper::restartAwgSweep;
  using GeneralSweeper::sampleCount_;
  using GeneralSweeper::scan_;
  using GeneralSweeper::scanOrder_;
  using GeneralSweeper::scheduleAwgTriggeredPoints;
  using GeneralSweeper::scheduledPoints_;
  using GeneralSweeper::setDoubleConfirmedOnAllDevices;
  using GeneralSweeper::settlingTc_;
  using GeneralSweeper::settlingTime_;
  using GeneralSweeper::sincActive_;
  using GeneralSweeper::start_;
  using GeneralSweeper::statistics_;
  using GeneralSweeper::stop_;
  using GeneralSweeper::subscribeImpl;
  using GeneralSweeper::totalTimeEstimate_;
  using GeneralSweeper::updateStatsList;
};

// An aggregate, so a test can write {"dev2301"} or {"dev2301", "KT2LI"} and leave the rest to the
// defaults. The serial goes unchanged into node paths and into the comma-separated device list.
struct Instrument {
  std::string serial;
  std::string type = "VRXLI";
  simserver::SweepDeviceProperties properties = {};
};

// A sweep engine of type Sweeper on a session to a simulated data server.
template <class Sweeper>
class SweeperOnServer : public ::testing::Test {
 protected:
  void connect(simserver::SimServerOptions options) {
    server_ = std::make_unique<simserver::SimServer>(std::move(options));
    // The port is asked of the server, so server_ has to exist before this line.
    session_ = std::make_unique<ClientSession>(
        "127.0.0.1", server_->port(), factory_.makeClientConnection(ServerKind::automatic), OX_API_LEVEL_6);
    session_->connect();
    // A type used as Sweeper needs a constructor that takes these five arguments.
    sweeper_ = makeShared<Sweeper>("sweep", carrier_, *session_, dir_.str(), "");
  }
  void TearDown() override {
    // The pointer is still null when a test never connected or when connect() threw before its
    // last line.
    if (!sweeper_) return;
    sweeper_->stop();
    sweeper_->join();
  }
  // A client's set, then the module thread's pass that applies it.
  template <class V>
  void set(const std::string& path, V value) {
    // The branch is chosen at compile time, since a string would not compile in the integer cast
    // below. The type of the literal decides: 10.0 goes to setDouble, 10 and true go to setInt.
    if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, std::string>) {
      sweeper_->setString(path, value);
    } else if constexpr (std::is_floating_point_v<V>) {
      sweeper_->setDouble(path, value);
    } else {
      sweeper_->setInt(path, static_cast<int64_t>(value));
    }
    sweeper_->processCommands();
  }

  // Members are destroyed in reverse order of declaration, so sweeper_ lets go of the engine
  // first, while its directory, carrier, session and server still exist, and the session goes
  // before the server. Keep this order when adding members.
  std::unique_ptr<simserver::SimServer> server_;
  MainClientConnectionFactory factory_;
  std::unique_ptr<ClientSession> session_;
  std::shared_ptr<threading::ExceptionCarrier> carrier_ = std::make_shared<threading::ExceptionCarrier>(16);
  testing::TempDir dir_{"sweeper"};
  std::shared_ptr<Sweeper> sweeper_;
};

// start() has to run before the other helpers, because they dereference pointers that connect()
// fills.
class SweepSetupTest : public SweeperOnServer<SetupSweeper> {
 protected:
  // `adjust` changes the instruments' nodes before the server starts.
  void start(const std::vector<Instrument>& instruments,
             const std::function<void(simserver::SimNodeTree&)>& adjust = {}) {
    simserver::SimServerOptions options;
    options.tree = simserver::SimNodeTree();
    options.tree.setInteger("/ox/about/revision", 230241338);
    options.branchListing = true;
    // Reads then stand in the server's record as "get" entries between the writes, so a test can
    // check their order too.
    options.recordReads = true;
    std::string devices;
    for (const Instrument& instrument : instruments) {
      simserver::addSweepInstrument(options.tree, instrument.serial, instrument.type, instrument.properties);
      // The node of the synchronous sweeps, which a set-up reads.
      options.tree.setDouble("/" + instrument.serial + "/auxouts/0/offset", 0.0);
      // The parentheses matter: without them the serial would belong to the "," branch alone, and
      // the list would stay empty. Two instruments give "dev2301,dev2302".
      devices += (devices.empty() ? "" : ",") + instrument.serial;
    }
    // Runs after the instruments' nodes are added, so it can override them, and before the tree is
    // moved into the server. An empty function is skipped, as calling it would throw.
    if (adjust) adjust(options.tree);
    connect(std::move(options));
    if (!devices.empty()) set("device", devices);
  }
  // A subscription as the module thread makes it.
  void subscribe(const std::string& path) { sweeper_->subscribeImpl(path, false); }
  // The entries of the server's record that contain `fragment`, once the
  // server has taken every write sent before (asynchronous ones included).
  std::vector<std::string> record(const std::string& fragment) const {
    // front() needs at least one device in the tree, so a test without instruments cannot use this
    // helper.
    session_->echoDevice(server_->tree().devices().front());
    std::vector<std::string> found;
    for (const std::string& entry : server_->writeRecord()) {
      // Only the exact entry "sync" is dropped; with the fragment "sync", an entry such as
      // "syncset /dev2301/oscs/0/freq" is still returned.
      if (entry.find(fragment) != std::string::npos && entry != "sync") found.push_back(entry);
    }
    return found;
  }
  // Asks the server through the session, so it gives the node's value there and not what the
  // engine has stored.
  double node(const std::string& path) { return session_->getDouble(NodePath(path)); }
};

}  // namespace orvex::sweep_setup
