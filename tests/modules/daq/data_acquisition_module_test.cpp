// The data acquisition module on its own session to the simulated data
// server, the test in the module thread's place: sets go through the public
// calls and are applied by processCommands, subscriptions run as the module
// thread runs them. Parameters, their change handlers, the device change,
// the demodulator settings followed for subscribed signals and the settings
// written in spectrum mode.

#include "modules/daq/data_acquisition_module.hpp"

#include "api/common/node_path.hpp"
#include "golden_values.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "logging/logging.hpp"
#include "modules/daq/daq_signal_info.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_record_streams.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using logging::Severity;

// Serials are in lower case because the module keys subscriptions_ and demodInfos_ that way: a
// subscription to /DEV8047/DEMODS/3/SAMPLE.R is found again under /dev8047/demods/3/sample.
constexpr const char* kDevice = "dev8047";
constexpr const char* kTrqDevice = "dev9001";
// Seconds per tick of the simulated clock. Expected durations are written as ticks times this
// value, so a grid of 512 columns at one tick each lasts 512 * kTimeBase.
constexpr double kTimeBase = 1.0 / simserver::kSimClockBase;

// The module's state in reach of the tests.
class Probe : public DataAcquisitionModule {
 public:
  using DataAcquisitionModule::DataAcquisitionModule;
  using BasicCoreModule::finished_;
  using BasicCoreModule::params;
  using BasicCoreModule::processCommands;
  using BasicCoreModule::subscribeImpl;
  using BasicCoreModule::subscriptions_;
  using BasicCoreModule::unsubscribeImpl;
  using DataAcquisitionModule::applyAutoBandwidth;
  using DataAcquisitionModule::assembleGrids;
  using DataAcquisitionModule::bufferEndTimestamps_;
  using DataAcquisitionModule::bufferRingIndex_;
  using DataAcquisitionModule::computeProgress;
  using DataAcquisitionModule::demodInfos_;
  using DataAcquisitionModule::deviceFamily_;
  using DataAcquisitionModule::deviceTimeBase_;
  using DataAcquisitionModule::deviceType_;
  using DataAcquisitionModule::fftAbsolute_;
  using DataAcquisitionModule::fftWindow_;
  using DataAcquisitionModule::forcedTriggerPending_;
  using DataAcquisitionModule::forceSpectrumRates;
  using DataAcquisitionModule::metaDataQueues_;
  using DataAcquisitionModule::recordFlags_;
  using DataAcquisitionModule::sampleSpacing_;
  using DataAcquisitionModule::sampleSpacingKnown_;
  using DataAcquisitionModule::triggerSettings_;
};

// The tree is filled before the server is constructed from it, so both devices and their streams
// are there when the session connects.
simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo(kDevice);
  options.tree.addDevice(kTrqDevice);
  // The type string is what tells the two devices apart in the device tests: after this device is
  // selected the module holds TRQLI and familyTrq, while dev8047 gives KT2LI and familyKt2.
  options.tree.setString(std::string("/") + kTrqDevice + "/features/devtype", "TRQLI");
  for (const char* device : {kDevice, kTrqDevice}) {
    options.tree.setString(std::string("/") + device + "/features/options", "");
    simserver::addRecordStreams(options.tree, device);
    simserver::addAcquisitionNodes(options.tree, device, 4);
  }
  // The module never polls here: the streams only need to exist.
  options.streamRate = 10;
  return options;
}

// Member order matters here. The session takes its port from the server, so the server must be
// constructed first. Destruction runs backwards: the module goes before the session and folder it
// was built with, and the server goes last.
struct DaqModule : ::testing::Test {
  simserver::SimServer server{serverOptions()};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  TempDir folder{"daqmodule"};
  // Left empty until SetUp, because the module is built on a session that is already connected.
  std::shared_ptr<Probe> module;

  // Runs before each test, so a test starts with a fresh server, a connected session and a module
  // at its defaults; nothing set in one test carries over to another.
  void SetUp() override {
    session.connect();
    module = makeShared<Probe>(carrier, session, folder.str(), "");
  }

  // A client's set, applied as the module thread applies it.
  void set(const std::string& path, int64_t value) {
    // The public call hands the value over and processCommands then runs the parameter's handler
    // in this thread, so clamped or adjusted values can be read as soon as set returns. A plain
    // int literal fits the int64_t and double overloads equally well and does not compile, hence
    // the int64_t{1} in the tests.
    module->setInt(path, value);
    module->processCommands();
  }
  void set(const std::string& path, double value) {
    module->setDouble(path, value);
    module->processCommands();
  }
  void set(const std::string& path, const char* value) {
    module->setString(path, value);
    module->processCommands();
  }
  int64_t getInt(const std::string& path) { return module->getInt(path); }
  double getDouble(const std::string& path) { return module->getDouble(path); }
  // Reads the node through the session instead of the module's parameters, so it shows what really
  // arrived at the device.
  double serverDouble(const std::string& path) { return session.getDouble(NodePath(path)); }
  // Builds the lower-case path, for example demodNode(3, "rate") gives /dev8047/demods/3/rate.
  static std::string demodNode(uint64_t demod, const std::string& leaf, const std::string& device = kDevice) {
    return "/" + device + "/demods/" + std::to_string(demod) + "/" + leaf;
  }
  // The node's value indices, in any order.
  std::set<uint64_t> indices(const std::string& path) const {
    // Throws std::out_of_range when the node has no entry, so a test that asks for an unsubscribed
    // node fails instead of seeing an empty set.
    const std::vector<uint64_t>& operations = module->subscriptions_.at(path).operations;
    // Turning the list into a set would hide a signal that was entered twice, so the sizes are
    // compared first.
    EXPECT_EQ(std::set<uint64_t>(operations.begin(), operations.end()).size(), operations.size()) << path;
    return {operations.begin(), operations.end()};
  }
  // A demodulator counts as followed when its order, time constant and rate nodes are all
  // subscribed by the module itself. One absent node is enough for false, so a false result does
  // not prove that the other two are gone; tests that need this look at subscriptions_ directly.
  bool followed(uint64_t demod) const {
    for (const char* leaf : {"order", "timeconstant", "rate"}) {
      const auto found = module->subscriptions_.find(demodNode(demod, leaf));
      if (found == module->subscriptions_.end()) return false;
      // A settings node that a user subscribed as well does not count, which keeps the module's
      // own subscriptions apart from those of clients.
      if (!found->second.internallySubscribed || found->second.userSubscribed) return false;
    }
    return true;
  }
};

TEST_F(DaqModule, StartsAtItsDefaultsWithExactlyItsParameters) {
  // Integer and floating point parameters share one table because getDouble reads both kinds.
  const std::pair<const char*, double> numbers[] = {
      {"buffersize", 1.0},
      {"buffercount", 2},
      {"refreshrate", 5.0},
      {"flags", 8},
      {"grid/mode", 4},
      {"grid/cols", 512},
      {"grid/rows", 1},
      {"grid/repetitions", 1},
      {"type", 1},
      {"edge", 1},
      {"count", 1},
      {"duration", 0.01},
      {"delay", -0.001},
      {"holdoff/time", 0.2},
      {"pulse/max", 0.001},
      {"bits", 1},
      {"bitmask", 1},
      {"eventcount/mode", 1},
      {"fft/window", 1},
      {"spectrum/frequencyspan", 13000.0},
      {"spectrum/overlapped", 1},
      {"enable", 0},
      {"historylength", 100000},
      {"clearhistory", 0},
      {"triggered", 0},
      {"endless", 0},
  };
  for (const auto& [path, value] : numbers) EXPECT_EQ(getDouble(path), value) << path;
  EXPECT_EQ(module->getString("device"), "");
  EXPECT_EQ(module->getString("triggernode"), "");
  EXPECT_TRUE(module->finished());
  // The parameter and the member that the acquisition works with are separate copies and must
  // start with the same value.
  EXPECT_EQ(module->triggerSettings_.gridMode, 4u);
  EXPECT_FALSE(module->sampleSpacingKnown_);
  // The ring holds one end stamp fewer than there are buffers, so two buffers give one entry. A
  // stamp of 1 marks a buffer without data.
  EXPECT_EQ(module->bufferEndTimestamps_, std::vector<uint64_t>{1});

  // The sets are compared for equality, so a parameter that is added, renamed or dropped fails the
  // test until this list is changed with it. Registered names begin with a slash, though the
  // public calls also take them without one.
  const std::set<std::string> expected{
      "/enable", "/buffersize", "/buffercount", "/refreshrate", "/flags", "/device", "/clearhistory",
      "/historylength", "/endless", "/triggered", "/forcetrigger", "/awgcontrol", "/preview", "/fft/absolute",
      "/fft/window", "/spectrum/enable", "/spectrum/frequencyspan", "/spectrum/autobandwidth",
      "/spectrum/overlapped", "/triggernode", "/type", "/edge", "/count", "/level", "/hysteresis",
      "/findlevel", "/holdoff/count", "/holdoff/time", "/delay", "/duration", "/bandwidth", "/bits",
      "/bitmask", "/pulse/min", "/pulse/max", "/eventcount/mode", "/grid/mode", "/grid/cols", "/grid/rows",
      "/grid/repetitions", "/grid/rowrepetition", "/grid/direction", "/grid/waterfall", "/grid/overwrite",
      // The save interface's.
      "/save/fileformat", "/save/directory", "/save/filename", "/save/csvseparator", "/save/csvlocale",
      "/save/save", "/save/saveonread"};
  std::set<std::string> registered;
  for (const auto& entry : module->params()) registered.insert(entry.first);
  EXPECT_EQ(registered, expected);
  // 44 parameters of the module and 7 of the save interface. A name typed twice above would vanish
  // in the set, and this count would show it.
  EXPECT_EQ(expected.size(), 44u + 7u);
}

TEST_F(DaqModule, OutOfRangeSetsAreClampedWithTheirMessages) {
  // An empty message means that the log is not examined for that case, not that the log has to
  // stay silent.
  struct Case {
    const char* path;
    double value;
    double stored;
    std::string message;
  };
  const Case cases[] = {
      {"refreshrate", 0.05, 0.1,
       "A refresh rate smaller than 0.1 Hz is not beneficial due to long refresh times. Will clamp refresh "
       "rate."},
      {"refreshrate", 500.0, 200.0,
       "A refresh rate larger than 200.0 Hz is not beneficial due to large processing load. Will clamp "
       "refresh "
       "rate."},
      {"grid/rows", 20000, 16381, "Module parameter /grid/rows clamped from 20000 to 16381"},
      {"grid/cols", 1, 2, "Module parameter /grid/cols clamped from 1 to 2"},
      {"type", 9, 8, "Module parameter /type clamped from 9 to 8"},
      {"edge", 0, 1, "Module parameter /edge clamped from 0 to 1"},
      {"spectrum/frequencyspan", 0.0, 0.1, "Module parameter /spectrum/frequencyspan clamped from 0 to 0.1"},
      // Within the limits: no other check refuses a mode of 3.
      {"grid/mode", 3, 3, ""},
      // The members are 32 bits wide: the parameters read what they hold.
      {"bits", 1e10, 4294967295.0, ""},
      {"bitmask", -5, 0, ""},
  };
  // The cases share one module and run in order, so a case starts from the values that the earlier
  // ones left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CapturedLog log;
    // These two paths hold doubles and the rest are set as integers. 1e10 still fits into int64_t
    // here and is cut by the module to 4294967295, which is 2^32 - 1. For -5 the result is 0: the
    // value is limited at the lower end and does not wrap to 4294967291.
    if (std::string(c.path) == "refreshrate" || std::string(c.path) == "spectrum/frequencyspan") {
      set(c.path, c.value);
    } else {
      set(c.path, static_cast<int64_t>(c.value));
    }
    EXPECT_EQ(getDouble(c.path), c.stored);
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message)) << ::testing::PrintToString(log.messages());
    }
  }
}

TEST_F(DaqModule, ClientsCannotWriteTheOutputsOrPutNaNIntoIntegers) {
  // The refusal comes from the setter itself, in the caller's thread, before processCommands is
  // reached.
  EXPECT_THAT(thrownBy<OXAPIException>([&] { module->setDouble("buffersize", 3.0); }),
              Threw<OXAPIException>("Path buffersize is read-only."));
  EXPECT_THAT(thrownBy<OXAPIException>([&] { module->setInt("buffercount", 5); }),
              Threw<OXAPIException>("Path buffercount is read-only."));
  EXPECT_THAT(thrownBy<OXAPIException>([&] { module->setInt("triggered", 1); }),
              Threw<OXAPIException>("Path triggered is read-only."));
  // Applying the commands now shows that the refused sets left nothing behind that would still
  // change the values.
  module->processCommands();
  EXPECT_EQ(getDouble("buffersize"), 1.0);
  EXPECT_EQ(getInt("buffercount"), 2);
  EXPECT_EQ(getInt("triggered"), 0);

  // setDouble is allowed on an integer parameter, but NaN has no integer value, so the call throws
  // and both the parameter and the member keep 512.
  EXPECT_THAT(thrownBy<OXTypeMismatchException>(
                  [&] { module->setDouble("grid/cols", std::numeric_limits<double>::quiet_NaN()); }),
              Threw<OXTypeMismatchException>(
                  "Cannot set a NaN to a Integer (64 bit) module parameter for the node /grid/cols."));
  EXPECT_EQ(getInt("grid/cols"), 512);
  EXPECT_EQ(module->triggerSettings_.gridCols, 512u);
}

TEST_F(DaqModule, BuffersFollowTheRefreshRateDelayAndDuration) {
  // 0.2 s buffers hold (2 - 1) x 0.2 - 0.1 = 0.1 s of history.
  set("refreshrate", 4.0);
  set("refreshrate", 5.0);
  // 1 / 5 Hz gives 0.2 s. The module starts with a size of 1.0 at the same 5 Hz, so the size
  // follows the rate once a rate has been set.
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 0.2);
  EXPECT_EQ(getInt("buffercount"), 2);

  {
    CapturedLog log;
    set("delay", 0.15);
    // The delay of 0.15 s plus the duration of 0.01 s asks for 0.16 s, but the buffers hold 0.1 s.
    // The delay gives way and the duration stays: 0.1 - 0.01 = 0.09.
    EXPECT_TRUE(log.contains("Readjustment of duration 0.1 0.16"));
    EXPECT_DOUBLE_EQ(getDouble("delay"), 0.09);
    EXPECT_DOUBLE_EQ(getDouble("duration"), 0.01);
  }
  set("delay", -1.0);
  // A negative delay is limited by the same history: -1.0 s becomes -0.1 s, in the parameter and
  // in the member alike.
  EXPECT_DOUBLE_EQ(getDouble("delay"), -0.1);
  EXPECT_DOUBLE_EQ(module->triggerSettings_.delay, -0.1);

  {
    CapturedLog log;
    set("refreshrate", 0.5);
    set("duration", 10.0);
    set("delay", 0.0);
    // ceiling((0.1 + 10 + 0.1) / 2) = 6 periods: 7 buffers, 11.9 s of history.
    EXPECT_EQ(getInt("buffercount"), 7);
    // Again one stamp fewer than buffers, 6 for 7, so the ring is resized together with the buffer
    // count.
    EXPECT_EQ(module->bufferEndTimestamps_.size(), 6u);
    EXPECT_DOUBLE_EQ(getDouble("buffersize"), 2.0);
    EXPECT_DOUBLE_EQ(getDouble("duration"), 10.0);
    EXPECT_DOUBLE_EQ(getDouble("delay"), 0.0);
    // 10 s fit into the 11.9 s of history, so neither duration nor delay is touched. The log
    // covers the three sets above, which means that no step on the way may readjust them either.
    EXPECT_FALSE(log.contains("Readjustment"));
    EXPECT_TRUE(log.contains(
        "Updated the Data Acquisition Module buffer size automatically to 2s in order to match the requested "
        "recording time."));
  }

  set("refreshrate", 200.0);
  // 1 / 200 Hz would be 0.005 s, but the buffer does not get shorter than 0.1 s.
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 0.1);

  // A duration whose buffer count has no 32-bit value keeps two buffers.
  set("refreshrate", 5.0);
  set("duration", 1e300);
  // With the count left at two, the history is again (2 - 1) x 0.2 - 0.1 = 0.1 s, and the duration
  // is cut down to it.
  EXPECT_EQ(getInt("buffercount"), 2);
  EXPECT_EQ(module->bufferEndTimestamps_.size(), 1u);
  EXPECT_DOUBLE_EQ(getDouble("duration"), 0.1);
}

// More buffers are the oldest ones, of no data: their end stamps (1) are read
// first, and the buffers' newest data keep their place.
TEST_F(DaqModule, AChangedBufferCountKeepsTheEndStampsWrittenLast) {
  // 2 s buffers: a duration of d s asks for ceiling((0.001 + d + 0.1) / 2) + 1.
  set("refreshrate", 0.5);
  set("duration", 6.0);
  // (0.001 + 6 + 0.1) / 2 = 3.05 rounds up to 4 periods, which makes 5 buffers and 4 stamps. The
  // first case below relies on this.
  ASSERT_EQ(getInt("buffercount"), 5);
  struct Case {
    double duration;
    int64_t count;
    std::vector<uint64_t> before;
    // The ring index points at the oldest stamp, the slot that is written next. Read from there
    // and wrapping round, the stamps run from oldest to newest.
    uint64_t index;
    std::vector<uint64_t> after;
    uint64_t indexAfter;
  };
  // First case: index 3 gives the order 13, 10, 11, 12, and the two newest, 11 and 12, survive
  // with the index back at 0. Second case: index 1 gives 21, 20, and growing puts two stamps of 1
  // in front of 21 in ring order, so {20, 1, 1, 21} is read from index 1 as 1, 1, 21, 20.
  const Case cases[] = {
      {2.0, 3, {10, 11, 12, 13}, 3, {11, 12}, 0},     {6.0, 5, {20, 21}, 1, {20, 1, 1, 21}, 1},
      {4.0, 4, {30, 31, 32, 33}, 1, {32, 33, 30}, 0}, {6.0, 5, {40, 41, 42}, 0, {1, 40, 41, 42}, 0},
      {4.0, 4, {50, 51, 52, 53}, 3, {50, 51, 52}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    // The ring is planted by hand, so its length has to match the buffer count left by the
    // previous case: 4, 2, 4, 3 and 4 stamps for 5, 3, 5, 4 and 5 buffers. Reordering the cases
    // breaks this.
    module->bufferEndTimestamps_ = c.before;
    module->bufferRingIndex_ = c.index;
    set("duration", c.duration);
    EXPECT_EQ(getInt("buffercount"), c.count);
    EXPECT_EQ(module->bufferEndTimestamps_, c.after);
    EXPECT_EQ(module->bufferRingIndex_, c.indexAfter);
  }
}

TEST_F(DaqModule, ASpanBelowTheRefreshRateHalvesItWithoutNewBuffers) {
  set("spectrum/frequencyspan", 4.0);
  // The span of 4 Hz is below the current 5 Hz, so the rate becomes half the span.
  EXPECT_EQ(getDouble("refreshrate"), 2.0);
  // Still the start value, not 1 / 2 Hz = 0.5 s: the rate is changed here without the buffer
  // update that a client's set of the rate brings.
  EXPECT_EQ(getDouble("buffersize"), 1.0);
}

TEST_F(DaqModule, FlagsAlwaysKeepSampleLossDetection) {
  set("flags", int64_t{0});
  // Bit 8 is put back into whatever a client sets: 0 becomes 8, and 3 below becomes 3 | 8 = 11.
  EXPECT_EQ(getInt("flags"), 8);
  EXPECT_EQ(module->recordFlags_, 8u);

  CapturedLog log;
  set("flags", int64_t{3});
  EXPECT_EQ(getInt("flags"), 11);
  EXPECT_EQ(module->recordFlags_, 11u);
  // Both messages appear twice for the one set. The bits they speak of stay in the stored value
  // all the same, as the 11 above shows.
  EXPECT_EQ(log.count("Flag 'align' (2) is not supported by dataAcquisitionModule and will be ignored."), 2u);
  EXPECT_EQ(log.count("Flag 'fill' (1) is not supported by dataAcquisitionModule and will be ignored."), 2u);
}

TEST_F(DaqModule, TheDeviceIsCheckedAndReadFromTheServer) {
  set("device", "xyz");
  // The bad serial does not throw while the command is processed. The error is kept and thrown by
  // the next read of the parameter, which is how it reaches the client.
  EXPECT_THAT(thrownBy<OXAPIException>([&] { module->getString("device"); }),
              Threw<OXAPIException>(0x8000, "Device serial 'xyz' is ill formed"));
  // The error is delivered once, so this second read returns the text that was set.
  EXPECT_EQ(module->getString("device"), "xyz") << "the text stays";
  EXPECT_EQ(module->deviceFamily_, familyKt2);
  // A time base of 0 means that no device has been read. The minimum duration depends on it.
  EXPECT_EQ(module->deviceTimeBase_, 0.0);

  // A serial anywhere in the text passes the check; a device the server does
  // not have fails its query instead.
  set("device", "mydev7");
  const Thrown unknown = thrownBy<OXException>([&] { module->getString("device"); });
  ASSERT_TRUE(unknown);
  // The exact text belongs to the failed query and is left open; what matters is that the format
  // check did not refuse the serial.
  EXPECT_EQ(unknown.what.find("ill formed"), std::string::npos) << unknown.what;

  set("device", "DEV9001");
  // The upper-case serial finds the device that the tree holds as dev9001.
  EXPECT_EQ(module->deviceFamily_, familyTrq);
  EXPECT_EQ(module->deviceType_.toString(), "TRQLI");
  EXPECT_DOUBLE_EQ(module->deviceTimeBase_, kTimeBase);

  set("device", kDevice);
  // Going back to the first device shows that family and type are replaced on each change and do
  // not stick to the last device read.
  EXPECT_EQ(module->deviceFamily_, familyKt2);
  EXPECT_EQ(module->deviceType_.toString(), "KT2LI");
}

TEST_F(DaqModule, AbsoluteFrequenciesAreRefusedOnTrqDevices) {
  set("device", kDevice);
  set("fft/absolute", int64_t{1});
  // The same set works on the other family, so the refusal below comes from the device and not
  // from the parameter.
  EXPECT_TRUE(module->fftAbsolute_);
  set("fft/absolute", int64_t{0});

  set("device", kTrqDevice);
  CapturedLog log;
  set("fft/absolute", int64_t{1});
  EXPECT_TRUE(log.contains(
      "Ignored node setting in the dataAcquisitionModule: fft/absolute, the node is not supported for this "
      "device."));
  // After a refusal the parameter and the member differ on purpose: 1 is what the client reads,
  // while fftAbsolute_ stays false.
  EXPECT_EQ(getInt("fft/absolute"), 1) << "the parameter keeps what the client set";
  EXPECT_FALSE(module->fftAbsolute_);
}

TEST_F(DaqModule, TheMinimumDurationHoldsAfterADeviceChange) {
  set("duration", 1e-6);
  // With a time base of 0 the minimum is 512 x 0 = 0, so one microsecond is accepted for now.
  EXPECT_DOUBLE_EQ(getDouble("duration"), 1e-6) << "no device, no time base";
  CapturedLog log;
  set("device", kDevice);
  // One tick for each of the 512 default columns; a shorter duration would put several columns on
  // the same tick.
  const double minimum = 512 * kTimeBase;
  EXPECT_DOUBLE_EQ(getDouble("duration"), minimum);
  EXPECT_DOUBLE_EQ(module->triggerSettings_.duration, minimum);
  // The duration is raised once for the device change. A second message would mean that the raised
  // value was taken for too short again.
  EXPECT_EQ(
      log.count("Duration must not be smaller or equal to zero and must be at least the device time base "
                "times the number of grid columns. Will change it to "),
      1u);

  // Columns in a resampling mode keep the minimum too; exact mode with a
  // known spacing derives the duration from it.
  set("grid/mode", int64_t{1});
  set("grid/cols", int64_t{1024});
  EXPECT_DOUBLE_EQ(getDouble("duration"), 1024 * kTimeBase);
  set("grid/mode", int64_t{4});
  EXPECT_FALSE(module->sampleSpacingKnown_);
  // No data arrive in this test, so the spacing that exact mode needs is planted: one sample every
  // 100 ticks.
  module->sampleSpacingKnown_ = true;
  module->sampleSpacing_ = 100;
  CapturedLog columns;
  set("grid/cols", int64_t{512});
  // 512 columns x 100 ticks = 51200 ticks. The duration follows from the columns here, so the 1024
  // ticks from before do not survive.
  EXPECT_DOUBLE_EQ(getDouble("duration"), 512 * 100 * kTimeBase);
  EXPECT_TRUE(columns.contains("due to a column size change."));
}

TEST_F(DaqModule, HandlersKeepTheirSettingsConsistent) {
  set("grid/waterfall", int64_t{1});
  // Setting the waterfall mode switches row repetition on as well, and gridFlag follows.
  EXPECT_EQ(getInt("grid/rowrepetition"), 1);
  EXPECT_TRUE(module->triggerSettings_.gridFlag);

  // One-shot requests read 0 again once taken.
  set("forcetrigger", int64_t{1});
  EXPECT_EQ(getInt("forcetrigger"), 0);
  // The parameter is back at 0, but the request itself stays pending in the member until it is
  // used.
  EXPECT_TRUE(module->forcedTriggerPending_);
  set("spectrum/autobandwidth", int64_t{1});
  EXPECT_EQ(getInt("spectrum/autobandwidth"), 0);

  set("hysteresis", 0.5);
  EXPECT_EQ(module->triggerSettings_.hysteresis, 0.5);
  // The offset is the negated hysteresis, so 0.5 gives -0.5; the two must change together.
  EXPECT_EQ(module->triggerSettings_.risingOffset, -0.5);
  set("grid/direction", int64_t{2});
  EXPECT_EQ(module->triggerSettings_.gridDirection, 2u);
  set("endless", int64_t{1});
  EXPECT_TRUE(module->triggerSettings_.auxFlag);

  set("enable", int64_t{1});
  // Enabling clears finished and disabling sets it again. A module that was never enabled counts
  // as finished.
  EXPECT_FALSE(module->finished());
  set("enable", int64_t{0});
  EXPECT_TRUE(module->finished());
}

TEST_F(DaqModule, AnUnknownWindowIsPutBack) {
  set("fft/window", int64_t{16});
  EXPECT_EQ(module->fftWindow_, 16u);
  CapturedLog log;
  // The counter is compared as a difference, so warnings from before this point do not matter.
  const uint64_t warnings = logging::logRecordCount(Severity::warning);
  // The third value, 2^32 + 1, would turn into the known window 1 if it were cut to 32 bits first.
  // The check has to look at the full 64-bit value.
  for (const int64_t window : {int64_t{7}, int64_t{19}, (int64_t{1} << 32) + 1}) {
    set("fft/window", window);
    EXPECT_EQ(getInt("fft/window"), 16) << window;
    EXPECT_EQ(module->fftWindow_, 16u) << window;
  }
  EXPECT_EQ(logging::logRecordCount(Severity::warning), warnings + 3);
  EXPECT_TRUE(
      log.contains("Unknown FFT window 7 for fft/window; keeping window 16. The known windows are 0 "
                   "rectangular, 1 hann, 2 hamming, 3 blackman_harris, 4 flat top, 16 exponential, 17 cos "
                   "and 18 cos_squared."));
}

TEST_F(DaqModule, SubscribedDemodulatorsAreFollowedOncePerDemodulator) {
  module->subscribeImpl("/dev8047/demods/3/sample.x", false);
  ASSERT_EQ(module->demodInfos_.count(kDevice), 1u);
  const std::vector<daq::DemodInfo>& infos = module->demodInfos_.at(kDevice);
  // The list has an entry for each of the device's four demodulators and is indexed by demodulator
  // number. Entries that have not been read keep a NaN time constant.
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_TRUE(std::isnan(infos[0].timeConstant)) << "only demodulator 3 is read";
  EXPECT_EQ(infos[3].order, 3u);
  EXPECT_EQ(infos[3].timeConstant, 1e-3);
  EXPECT_TRUE(infos[3].subscribed);
  EXPECT_TRUE(followed(3));
  EXPECT_FALSE(followed(0));

  // A second signal of the demodulator reads and subscribes nothing more.
  session.setDouble(NodePath(demodNode(3, "timeconstant")), 5e-3);
  module->subscribeImpl("/DEV8047/DEMODS/3/SAMPLE.R", false);
  // The device holds 5e-3 by now; the old 1e-3 shows that the second signal did not read the
  // settings again.
  EXPECT_EQ(module->demodInfos_.at(kDevice)[3].timeConstant, 1e-3);
  // x is index 0 and r is index 2. Both hang on one node, although the second path was written in
  // upper case.
  EXPECT_EQ(indices(demodNode(3, "sample")), (std::set<uint64_t>{0, 2}));

  module->unsubscribeImpl("/dev8047/demods/3/sample.x", false);
  EXPECT_TRUE(followed(3)) << "r is still subscribed";
  // The node's last signal takes the node, and with it the settings nodes.
  module->unsubscribeImpl("/dev8047/demods/3/sample.r", false);
  // The entry stays in the list with its flag cleared, so references into the list by demodulator
  // number remain meaningful.
  EXPECT_FALSE(module->demodInfos_.at(kDevice)[3].subscribed);
  EXPECT_EQ(module->subscriptions_.count(demodNode(3, "order")), 0u);
  EXPECT_EQ(module->subscriptions_.count(demodNode(3, "rate")), 0u);
  EXPECT_TRUE(module->subscriptions_.empty());

  module->subscribeImpl("/dev8047/demods/1/sample.xiy", false);
  module->subscribeImpl("/dev8047/demods/1/sample.x", false);
  module->subscribeImpl("/dev8047/demods/0/sample.r", false);
  // xiy stands for x and y, indices 0 and 1. The extra x adds no second entry, which indices
  // checks.
  EXPECT_EQ(indices(demodNode(1, "sample")), (std::set<uint64_t>{0, 1}));
  EXPECT_TRUE(followed(0));
  EXPECT_TRUE(followed(1));
  // The wildcard takes the settings nodes along with the signals, although no client subscribed
  // them.
  module->unsubscribeImpl("*", false);
  EXPECT_TRUE(module->subscriptions_.empty());
  for (const daq::DemodInfo& info : module->demodInfos_.at(kDevice)) EXPECT_FALSE(info.subscribed);
}

TEST_F(DaqModule, RefusedSignalsSubscribeNoSettingsNodes) {
  CapturedLog log;
  module->subscribeImpl("/dev8047/demods/2/sample.bogus", false);
  module->subscribeImpl("/dev8047/imps/0/sample", false);
  EXPECT_TRUE(log.contains("Unknown or not supported demod signal 'bogus'. Ignored."));
  EXPECT_TRUE(log.contains("Node level subscription is not supported for impedance. Ignored."));
  EXPECT_TRUE(module->demodInfos_.empty());
  EXPECT_FALSE(followed(2));
  // A refused signal may leave a node entry behind, so the entries are checked for having no
  // signal; the map need not be empty.
  for (const auto& [path, node] : module->subscriptions_) EXPECT_FALSE(node.anySignalSubscribed()) << path;

  // Other nodes are taken whole, without settings nodes.
  module->subscribeImpl("/dev8047/pids/1/stream/shift", false);
  module->subscribeImpl("/dev8047/triggers/streams/0/sample.trigin2", false);
  // A node taken whole is stored as the single index 0.
  EXPECT_EQ(indices("/dev8047/pids/1/stream/shift"), std::set<uint64_t>{0});
  EXPECT_EQ(indices("/dev8047/triggers/streams/0/sample"), std::set<uint64_t>{101});
  EXPECT_TRUE(module->demodInfos_.empty());
}

TEST_F(DaqModule, SpectrumModeForcesTheRatesOfFollowedDemodulators) {
  module->subscribeImpl("/dev8047/demods/0/sample.r", false);
  module->subscribeImpl("/dev8047/demods/2/sample.x", false);
  module->forceSpectrumRates();
  // 1674 is the rate the simulated device starts with, so finding it means that nothing was
  // written.
  EXPECT_EQ(serverDouble(demodNode(0, "rate")), 1674.0) << "spectrum mode is off";

  set("spectrum/enable", int64_t{1});
  // Order 0 is planted because it is the value that the time constant pass skips. The rate does
  // not depend on the order and has to be written anyway.
  module->demodInfos_.at(kDevice)[2].order = 0;
  module->forceSpectrumRates();
  // The rate written is the frequency span, 13000 by default.
  EXPECT_EQ(serverDouble(demodNode(0, "rate")), 13000.0);
  EXPECT_EQ(serverDouble(demodNode(1, "rate")), 1674.0) << "not followed";
  EXPECT_EQ(serverDouble(demodNode(2, "rate")), 13000.0) << "order 0 still gets its rate";
}

TEST_F(DaqModule, AutoBandwidthWritesTimeConstantsForTheSpan) {
  const std::vector<double>& golden = daq::golden::values("autobandwidth_tc");  // orders 1 to 8
  ASSERT_EQ(golden.size(), 8u);
  for (const uint64_t demod : {0, 1, 2, 3}) {
    module->subscribeImpl("/dev8047/demods/" + std::to_string(demod) + "/sample.r", false);
  }
  // This reference reaches into the module's own state, so the orders set below are what the pass
  // works with. The simulated device keeps its own orders.
  std::vector<daq::DemodInfo>& infos = module->demodInfos_.at(kDevice);
  const uint64_t orders[] = {1, 4, 8, 0};
  for (std::size_t n = 0; n < 4; ++n) infos[n].order = orders[n];

  set("spectrum/autobandwidth", int64_t{1});
  // The request is taken but nothing is written, and 1e-3 is the device's start value.
  EXPECT_EQ(serverDouble(demodNode(0, "timeconstant")), 1e-3) << "spectrum mode is off";

  set("spectrum/enable", int64_t{1});
  CapturedLog log;
  set("spectrum/autobandwidth", int64_t{1});
  EXPECT_EQ(getInt("spectrum/autobandwidth"), 0);
  for (std::size_t n = 0; n < 3; ++n) {
    // The table begins with order 1, so order 4 is found at golden[3], about 6.763e-5 s. The loop
    // ends before demodulator 3, whose order 0 has no entry.
    const double expected = golden[orders[n] - 1];
    // The tolerance is relative because the time constants differ by a factor of more than 100
    // between orders 1 and 8.
    EXPECT_NEAR(serverDouble(demodNode(n, "timeconstant")), expected, expected * 1e-12)
        << "order " << orders[n];
  }
  // These rounded numbers check the golden table itself, so an altered table cannot pass merely
  // because module and table agree.
  EXPECT_NEAR(golden[0], 4.975e-3, 1e-6);
  EXPECT_NEAR(golden[3], 6.763e-5, 1e-8);
  EXPECT_NEAR(golden[7], 2.625e-5, 1e-8);
  EXPECT_EQ(serverDouble(demodNode(3, "timeconstant")), 1e-3) << "order 0 is skipped";
  EXPECT_TRUE(log.contains("Forcing tc 0.00497512s, order 1, rate 13000Hz."));
  // The pass writes to the device and leaves the cached entry alone. The cache changes when the
  // device reports the new value, and nothing is polled in this test.
  EXPECT_EQ(module->demodInfos_.at(kDevice)[0].timeConstant, 1e-3) << "read back only through the device";
}

TEST_F(DaqModule, AnOrderAboveEightStopsTheAutoBandwidthWithAWarning) {
  for (const uint64_t demod : {0, 1, 2}) {
    module->subscribeImpl("/dev8047/demods/" + std::to_string(demod) + "/sample.r", false);
  }
  std::vector<daq::DemodInfo>& infos = module->demodInfos_.at(kDevice);
  infos[0].order = 1;
  // Time constants exist for orders 1 to 8, so 9 makes the pass fail at the second of three
  // demodulators.
  infos[1].order = 9;
  infos[2].order = 4;
  set("spectrum/enable", int64_t{1});
  CapturedLog log;
  const uint64_t warnings = logging::logRecordCount(Severity::warning);
  set("spectrum/autobandwidth", int64_t{1});
  EXPECT_EQ(log.count("Failed to force device nodes for spectrum operation."), 1u);
  EXPECT_EQ(logging::logRecordCount(Severity::warning), warnings + 1);
  // The pass goes in demodulator order and does not roll back: what was written before the failure
  // stays on the device.
  EXPECT_NEAR(serverDouble(demodNode(0, "timeconstant")), daq::golden::values("autobandwidth_tc")[0], 1e-15);
  EXPECT_EQ(serverDouble(demodNode(1, "timeconstant")), 1e-3);
  EXPECT_EQ(serverDouble(demodNode(2, "timeconstant")), 1e-3) << "nothing after the failing demodulator";
  // The request is cleared after a failed pass too, so it is not tried again on its own.
  EXPECT_EQ(getInt("spectrum/autobandwidth"), 0);
}

// A pass that the device refuses is the warning alone, whatever the device
// said; a span that is no number is refused by the module itself, before any
// write, and only then does the record after the warning say why.
TEST_F(DaqModule, AFailedPassIsOneWarningAndOnlyANaNSpanSaysWhy) {
  const std::string failed = "Failed to force device nodes for spectrum operation.";
  const std::string why =
      "The module parameter /spectrum/frequencyspan is nan, which is not a finite number; it is not written "
      "to the device.";
  module->subscribeImpl("/dev8047/demods/0/sample.r", false);
  module->demodInfos_.at(kDevice)[0].order = 1;
  // The server now refuses writes to both nodes, which makes the rate pass and the bandwidth pass
  // fail at the device.
  server.tree().markReadOnly(demodNode(0, "rate"));
  server.tree().markReadOnly(demodNode(0, "timeconstant"));
  set("spectrum/enable", int64_t{1});
  struct Case {
    const char* name;
    double span;
    std::vector<std::string> records;
  };
  const Case cases[] = {{"refused by the device", 13000.0, {failed}},
                        {"no number", std::nan(""), {failed, why}}};
  CapturedLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("spectrum/frequencyspan", c.span);
    // Cleared after the span has been set, so that the comparison below sees the records of the
    // pass alone.
    log.clear();
    module->forceSpectrumRates();
    // The whole list is compared, so an additional record, such as the device's own error text,
    // fails the test.
    EXPECT_EQ(log.messages(), c.records);
    log.clear();
    set("spectrum/autobandwidth", int64_t{1});
    EXPECT_EQ(log.messages(), c.records);
    EXPECT_EQ(serverDouble(demodNode(0, "rate")), 1674.0);
    EXPECT_EQ(serverDouble(demodNode(0, "timeconstant")), 1e-3);
  }
}

// A row that no sample reached leaves its cells empty, and the grid takes
// its rows again until every one is complete: the rows taken meanwhile must
// not bring progress to 1 while the acquisition goes on.
TEST_F(DaqModule, AGridWaitingForAnEmptyRowIsNotReportedDone) {
  set("grid/rows", int64_t{2});
  set("grid/cols", int64_t{4});
  module->subscribeImpl("/dev8047/demods/0/sample.x", false);
  const std::string path = demodNode(0, "sample");
  const std::size_t selectors = module->subscriptions_.at(path).operations.size();
  // Cleared by hand because the module is not enabled here. Otherwise the last check would be true
  // from the start.
  module->finished_ = false;
  uint64_t trigger = 1000;
  // One trigger's row through the assembly; `filled`: every column has a sample.
  const auto assemble = [&](bool filled) {
    auto record = std::make_shared<daq::TriggerMetaData>(TriggerEvent{trigger, 0}, 10, 0.0);
    // The row is created with its four cells empty; the loop below fills them or leaves them so.
    daq::NodeTrigMetaData& row = record->node(path, selectors, 4);
    for (uint64_t c = 0; filled && c < 4; ++c) {
      row.timestamps()[c] = trigger + 10 * c;
      for (auto& values : row.signals()) values[c] = 1.0;
    }
    // Each record gets its own later trigger stamp: 1000, 2000, 3000, 4000.
    trigger += 1000;
    module->metaDataQueues_.ready()->push(record);
    // Assembly takes the record from the ready queue in this thread, so the progress read next
    // already includes it.
    module->assembleGrids();
    return module->computeProgress();
  };
  // Trace for two rows: row 0 complete gives 1 / 2, and the empty row 1 adds nothing. The third
  // record goes to row 0 again and still leaves one complete row of two. The fourth fills row 1,
  // which brings progress to 1 and ends the acquisition.
  EXPECT_DOUBLE_EQ(assemble(true), 0.5);
  EXPECT_DOUBLE_EQ(assemble(false), 0.5) << "the last row is still empty";
  EXPECT_DOUBLE_EQ(assemble(true), 0.5) << "row 0 taken again";
  EXPECT_FALSE(module->finished_);
  EXPECT_DOUBLE_EQ(assemble(true), 1.0);
  EXPECT_TRUE(module->finished_);
}

}  // namespace
}  // namespace orvex::testing
