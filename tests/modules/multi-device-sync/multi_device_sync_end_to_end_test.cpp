// The multi-device synchronisation module through the exported module
// functions, on connections to the simulated data server, whose group lock
// and instruments answer the procedures: the group control, the four family
// procedures with their node writes in order, monitoring and its losses,
// recover and phase sync, refused configurations, and two sessions that
// contend for one group.
//
// The module's waits run on a clock twenty times faster (its time limits are
// counted in steps), except in the one test that keeps real time.

#include "oxAPI.h"

#include "modules/multi-device-sync/mds_strategies.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_mds.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::mds {
namespace {

using simserver::SimMds;
using simserver::SimMdsReady;
using Strings = std::vector<std::string>;

// Lead in ticks that the expected VRX and PXAWG timestamps add to the largest device time. With
// device times 300, 100 and 200 the base is 300 + 137438953472 = 137438953772.
constexpr int64_t kLead = 137438953472LL;

// Sleeps 50 microseconds for each millisecond asked for, a twentieth of the time: a module step of
// 100 ms takes 5 ms. Zero and negative requests return at once. Tests that need a state to last on
// real time put the default back with setSleepFunction({}).
void fastSleep(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(ms * 50));
}

// A bounded wait, not a measure of speed.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return testing::waitFor(done, limit, std::chrono::milliseconds(5));
}

// One client connection with one module.
class Client : public testing::ModuleClient {
 public:
  // Connects before creating, as the module lives on this connection. One Client therefore stands
  // for one session, and a test that needs two contending sessions makes two of them.
  explicit Client(uint16_t port) {
    connect(port);
    create("multiDeviceSyncModule");
  }

  // A plain literal such as set("/group", 0) picks this overload: converting int to int64_t ranks
  // above building a std::string from a null pointer constant. Text arguments go to the overload
  // below.
  void set(const char* path, int64_t value) { setInt(path, value); }
  void set(const char* path, const std::string& text) { setString(path, text); }
  int64_t integer(const char* path) { return getInt(path); }
  std::string text(const char* path) { return getString(path); }
  std::string message() { return text("/message"); }
  int64_t status() { return integer("/status"); }
  // Compares the whole text, so a message with a warning appended does not match its shorter form.
  // The message is sampled by polling; a text that stands only briefly can be missed, so wait for
  // texts that last.
  bool messageBecomes(const std::string& expected, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return waitFor([&] { return message() == expected; }, limit);
  }
  // Group 0, the devices, execute.
  void configure(const std::string& devices, int64_t group = 0) {
    set("/group", group);
    set("/devices", devices);
    // Leaves "/start" alone. The tests set it themselves, which lets them look at the module while
    // it runs but has not been asked to synchronise.
    execute();
  }
  OXConnectionHandle handle() const { return handle_; }
  uint64_t module() const { return module_; }
  // How the module ends: cleared, or with its handle destroyed.
  OXResult_enum clear() {
    // The module handle is zeroed whatever the result, so nothing of the module can be read
    // through this client afterwards. Tests that call clear() go on to check the server's nodes
    // instead.
    const OXResult_enum result = oxAPIModClear(handle_, module_);
    module_ = 0;
    return result;
  }
  OXResult_enum destroy() {
    // Only the connection handle is passed: the module ends along with its connection. Both
    // members are reset so that neither stale handle is used again.
    const OXResult_enum result = oxAPIDestroy(handle_);
    handle_ = nullptr;
    module_ = 0;
    return result;
  }
};

// One simulated instrument. `time` counts ticks and `timebase` is the length of a tick in seconds,
// so the defaults give a millisecond clock at zero; a time of 12500 then means 12.5 s.
struct Device {
  std::string name;
  std::string type;
  double timebase = 1e-3;
  int64_t time = 0;
};

// Runs a simulated server and the clients that talk to it. A test calls serve() first, then
// client(), and steers the instruments through mds_ or setNode(). Subclasses that already serve in
// SetUp() leave their tests to start with client().
class MultiDeviceSyncEndToEnd : public ::testing::Test {
 protected:
  // The sleep function is replaced before a client exists, so a module never starts on real time
  // and then changes over, unless the test itself asks for it.
  void SetUp() override { setSleepFunction(fastSleep); }
  // Clients go first, so that their modules can still reach the server while they end and release
  // a held group. The default sleep function comes back last, when no module of this test is left
  // to use it.
  void TearDown() override {
    clients_.clear();
    server_.reset();
    setSleepFunction({});
  }

  // `groupStatus` and `groupDevices` stage what an earlier session left in group 0: status 1 is a
  // synchronisation that was under way, 2 a finished one. The group is still free; a test that
  // wants it held sets its "locked" node afterwards.
  void serve(const std::vector<Device>& devices, int64_t groupStatus = 0,
             const std::string& groupDevices = "") {
    simserver::SimServerOptions options;
    options.tree = simserver::SimNodeTree();
    options.tree.setInteger("/ox/about/revision", 230241338);
    for (const Device& d : devices) simserver::addMdsDevice(options.tree, d.name, d.type, d.timebase, d.time);
    simserver::addMdsGroup(options.tree, 0, groupDevices, groupStatus);
    // The pointer is shared, so a test can still change the behaviour of the instruments while the
    // server runs. A different SimMds has to be put into mds_ before this call, since a server
    // that is already running keeps the one it was given.
    options.mds = mds_;
    server_ = std::make_unique<simserver::SimServer>(std::move(options));
  }
  // The vector holds pointers, so a returned reference stays good when a further client is added.
  // It ends with clients_.clear() or TearDown().
  Client& client() {
    clients_.push_back(std::make_unique<Client>(server_->port()));
    return *clients_.back();
  }
  // Reads the server's tree directly, past the module, and so shows what another session would
  // see. The path must name an existing integer node, because the result is dereferenced
  // unchecked.
  int64_t node(const std::string& path) { return server_->tree().get(path)->i; }
  void setNode(const std::string& path, int64_t value) { server_->tree().setInteger(path, value); }
  // The writes of the record that contain `part`, in order.
  Strings writes(const std::string& part) {
    // Matching is by substring: "setint /dev1" also finds "syncsetint /dev1", and "oscreset" finds
    // both "oscresetmask" and "oscreset" writes, while "/raw/mds/oscreset 1" leaves the mask out.
    // Choose `part` long enough to tell them apart.
    Strings found;
    for (const std::string& entry : server_->writeRecord()) {
      if (entry.find(part) != std::string::npos) found.push_back(entry);
    }
    return found;
  }
  Strings groupWrites() { return writes("/ox/mds/groups/0/"); }
  // The writes into device nodes, in order.
  Strings deviceWrites() {
    Strings found;
    for (const std::string& entry : server_->writeRecord()) {
      // An entry reads as a verb, a blank and a path, so the path starts after the first blank.
      // The bare entry "sync" has no blank and is dropped here; a test that cares about its
      // position has to take the full writeRecord().
      const std::size_t path = entry.find(' ');
      if (path != std::string::npos && entry.compare(path + 1, 4, "/dev") == 0) found.push_back(entry);
    }
    return found;
  }
  // Started, and synchronised once "message" reads `done`.
  void startAndExpect(Client& c, const std::string& done) {
    // The ASSERTs leave only this helper, not the test that called it, so a test goes on after a
    // failed start and may report further failures that follow from the first.
    c.set("/start", 1);
    ASSERT_TRUE(c.messageBecomes(done)) << c.message();
    // The module's status and the group's are separate nodes and can trail the message, so both
    // are awaited. The values seen in these tests are 0 for idle, 1 for a running procedure, 2 for
    // synchronised and -1 for an error.
    ASSERT_TRUE(waitFor([&] { return c.status() == 2 && node("/ox/mds/groups/0/status") == 2; }))
        << c.status() << " " << c.message();
    EXPECT_EQ(node("/ox/mds/groups/0/status"), 2);
    EXPECT_NE(node("/ox/mds/groups/0/locked"), 0);
  }
  // Fails: "status" and STATUS -1, "start" 0, the group released.
  void expectFailure(Client& c, const std::string& text) {
    // The result of the wait is dropped on purpose: the checks below repeat the five conditions
    // one by one, so a failure names the one that did not hold. Waiting for them together matters
    // because the module and the server change them one after the other.
    waitFor([&] {
      return c.integer("/start") == 0 && c.message() == text && c.status() == -1 &&
             node("/ox/mds/groups/0/status") == -1 && node("/ox/mds/groups/0/locked") == 0;
    });
    EXPECT_EQ(c.integer("/start"), 0);
    EXPECT_EQ(c.message(), text);
    EXPECT_EQ(c.status(), -1);
    EXPECT_EQ(node("/ox/mds/groups/0/status"), -1);
    EXPECT_EQ(node("/ox/mds/groups/0/locked"), 0);
  }
  // The index of the first entry equal to `entry` at or after `from`.
  static std::size_t indexOf(const Strings& entries, const std::string& entry, std::size_t from = 0) {
    // A missing entry gives entries.size(), not a special value. Callers therefore check the bound
    // before they slice: with 40 entries and none equal, first + 13 is 53 and fails the comparison
    // with 40.
    for (std::size_t i = from; i < entries.size(); ++i) {
      if (entries[i] == entry) return i;
    }
    return entries.size();
  }

  std::shared_ptr<SimMds> mds_ = std::make_shared<SimMds>();
  std::unique_ptr<simserver::SimServer> server_;
  // Declared after server_, hence destroyed before it, the same order that TearDown() keeps.
  std::vector<std::unique_ptr<Client>> clients_;
};

// --- Group control ---

TEST_F(MultiDeviceSyncEndToEnd, WithoutAGroupTheModuleShowsWhyAndStaysIdle) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}});
  Client& c = client();
  c.set("/devices", "dev1,dev2");
  c.execute();
  c.set("/start", 1);
  ASSERT_TRUE(c.messageBecomes("Select a synchronization group (0 or more) to start."));
  // A missing group counts as something still to be chosen, not as an error: the status is 0
  // rather than -1 and "/start" is not cleared. That is why naming the group further down is
  // enough, without a second start.
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(c.progress(), 0.0);
  EXPECT_TRUE(groupWrites().empty());
  // The module thread goes on: naming a group starts the synchronisation.
  c.set("/group", 0);
  ASSERT_TRUE(c.messageBecomes("Sync Done. Monitoring..."));
  EXPECT_EQ(c.progress(), 0.0);
}

TEST_F(MultiDeviceSyncEndToEnd, ClearingStartReleasesTheGroupAndTheKeepAlivesStop) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}});
  Client& c = client();
  c.configure("dev1,dev2");
  startAndExpect(c, "Sync Done. Monitoring...");
  // Keep-alives while the group is held.
  ASSERT_TRUE(waitFor([&] { return mds_->keepAlives(0).size() >= 3; }));
  c.set("/start", 0);
  ASSERT_TRUE(waitFor([&] { return node("/ox/mds/groups/0/locked") == 0; }));
  EXPECT_TRUE(waitFor([&] { return c.message().empty() && c.status() == 0; }));
  EXPECT_EQ(node("/ox/mds/groups/0/status"), 0);
  const Strings group = groupWrites();
  ASSERT_GE(group.size(), 3u);
  // The status is reset while the group is still held, and giving up the lock is the last write.
  // In the other order the next session could claim the group and then have its status overwritten
  // by this one.
  EXPECT_EQ(group[group.size() - 2], "setint /ox/mds/groups/0/status 0");
  EXPECT_EQ(group.back(), "setint /ox/mds/groups/0/locked 0");
  // Counted only after the lock was seen to be gone. The 200 ms that follow stand for about 4 s of
  // module waiting on the fast clock, long enough for a further keep-alive to show.
  const std::size_t keepAlives = mds_->keepAlives(0).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(mds_->keepAlives(0).size(), keepAlives);
}

// A module that ends while it holds its group lets it go: left locked, the
// group would keep every other client out until its keep-alives lapse.
TEST_F(MultiDeviceSyncEndToEnd, ClearingOrDestroyingTheModuleReleasesItsGroup) {
  const std::pair<const char*, std::function<OXResult_enum(Client&)>> ends[] = {
      {"clear", [](Client& c) { return c.clear(); }},
      {"destroy", [](Client& c) { return c.destroy(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    // The fixture's own set-up runs once per test, so it is repeated by hand for each way of
    // ending. The new server also starts with an empty write record, which keeps the first round's
    // release out of the second round's check.
    TearDown();
    SetUp();
    serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}});
    Client& c = client();
    c.configure("dev1,dev2");
    startAndExpect(c, "Sync Done. Monitoring...");
    EXPECT_EQ(end(c), OX_SUCCESS) << c.lastError();
    // Read without waiting: the release has to be complete when the clear or destroy call returns,
    // since afterwards no module is left that could do it.
    EXPECT_EQ(node("/ox/mds/groups/0/locked"), 0);
    EXPECT_EQ(groupWrites().back(), "setint /ox/mds/groups/0/locked 0");
  }
}

TEST_F(MultiDeviceSyncEndToEnd, AGroupWhoseKeepAlivesStopIsReleasedByTheServer) {
  mds_ = std::make_shared<SimMds>(std::chrono::milliseconds(500));
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}});
  Client& c = client();
  c.configure("dev1,dev2");
  startAndExpect(c, "Sync Done. Monitoring...");
  c.finish();  // pauses the steps: no more keep-alives
  EXPECT_TRUE(waitFor([&] { return node("/ox/mds/groups/0/locked") == 0; }));
}

TEST_F(MultiDeviceSyncEndToEnd, ASecondSessionMirrorsAHeldGroupAndTakesItOverWhenReleased) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}, {"dev3", "KT2LI"}});
  Client& a = client();
  Client& b = client();
  a.configure("dev1,dev2");
  startAndExpect(a, "Sync Done. Monitoring...");

  // B asks for a list of its own, and once it finds the group held, its "/devices" is replaced by
  // the holder's list. Its "/start" stays 1 throughout, which is what makes it claim the group
  // later.
  b.configure("dev3,dev1");
  b.set("/start", 1);
  ASSERT_TRUE(b.messageBecomes("Devices are synchronized by another session."));
  EXPECT_TRUE(waitFor([&] { return b.text("/devices") == "dev1,dev2"; })) << b.text("/devices");
  EXPECT_EQ(b.status(), 2);
  // While the group is held, "start" changes nothing: B claims nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(b.message(), "Devices are synchronized by another session.");
  EXPECT_EQ(a.message(), "Sync Done. Monitoring...");
  EXPECT_EQ(a.status(), 2);

  // A lets go; B, still started, claims the group with the mirrored devices.
  const std::size_t before = groupWrites().size();
  a.set("/start", 0);
  ASSERT_TRUE(b.messageBecomes("Sync Done. Monitoring...", std::chrono::seconds(60))) << b.message();
  EXPECT_TRUE(waitFor([&] { return b.status() == 2; }));
  EXPECT_TRUE(a.messageBecomes("Devices are synchronized by another session."));
  const Strings group = groupWrites();
  // Keeps only the group writes made after A was told to stop, so that A's own claim at the
  // beginning is not mistaken for B's.
  const Strings after(group.begin() + static_cast<std::ptrdiff_t>(before), group.end());
  const std::size_t release = indexOf(after, "setint /ox/mds/groups/0/locked 0");
  // The search begins at the release, which skips keep-alives A wrote before it. If either entry
  // is missing, `claim` ends up as after.size() and the next check stops the test before anything
  // is indexed.
  const std::size_t claim = indexOf(after, "setint /ox/mds/groups/0/keepalive 1", release);
  ASSERT_LT(claim + 2, after.size());
  EXPECT_EQ(after[release - 1], "setint /ox/mds/groups/0/status 0");
  EXPECT_EQ(after[claim + 1], "setint /ox/mds/groups/0/status 1");
  // The record gives the length of a byte value, not its content: "dev1,dev2" has 9 characters.
  EXPECT_EQ(after[claim + 2], "setbytes /ox/mds/groups/0/devices 9");
  EXPECT_EQ(server_->tree().get("/ox/mds/groups/0/devices")->bytes.size(), 9u);
}

TEST_F(MultiDeviceSyncEndToEnd, AServerThatDoesNotGrantTheGroupIsReportedAndTheModuleGoesOn) {
  mds_->setGrants(false);
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}});
  Client& c = client();
  c.configure("dev1,dev2");
  c.set("/start", 1);
  ASSERT_TRUE(c.messageBecomes("Error: The data server did not grant control of group 0."));
  EXPECT_EQ(c.status(), -1);
  EXPECT_EQ(c.integer("/start"), 0);
  // Only the claim was written: no status, devices or release.
  EXPECT_EQ(groupWrites(), Strings{"setint /ox/mds/groups/0/keepalive 1"});
  EXPECT_TRUE(deviceWrites().empty());
  // Still running: the next start tries again.
  mds_->setGrants(true);
  // The refusal put "/start" back to 0, so it has to be set again; the module thread itself never
  // ended and needs no new execute.
  c.set("/start", 1);
  EXPECT_TRUE(c.messageBecomes("Sync Done. Monitoring..."));
}

// The server of the oxsimserver program, with two of its instruments, as a
// user runs it: of the current generation (VRX lock-ins) and with --kt2.
class ProgramServerSync : public MultiDeviceSyncEndToEnd, protected testing::ModuleClient {
 protected:
  // Serves through the program's own options instead of serve(), so mds_ has no part in it. The
  // server still goes into server_, which keeps node() and writes() usable. The fixture is itself
  // the client here, and the API level it connects with depends on the generation served.
  void serveProgram(bool kt2) {
    simserver::SimExampleInstrument instrument;
    if (kt2) instrument.type = "KT2LI";
    simserver::SimServerOptions options = simserver::exampleServerOptions({"dev8047", "dev8048"}, instrument);
    if (kt2) options.banner = simserver::kt2Banner();
    server_ = std::make_unique<simserver::SimServer>(std::move(options));
    connect(server_->port(), kt2 ? OX_API_LEVEL_1 : OX_API_LEVEL_6);
    create("multiDeviceSyncModule");
    setString("/devices", "dev8047,dev8048");
    execute();
  }
  void TearDown() override {
    // The fixture's own connection is not among clients_, so it must be closed here before the
    // base class takes the server away.
    close();
    MultiDeviceSyncEndToEnd::TearDown();
  }
  bool messageBecomes(const std::string& text) {
    return waitFor([&] { return getString("/message") == text; });
  }
};

TEST_F(ProgramServerSync, TwoInstrumentsOfTheProgramsServerSynchronize) {
  for (const bool kt2 : {false, true}) {
    SCOPED_TRACE(kt2 ? "--kt2" : "current generation");
    serveProgram(kt2);
    setInt("/group", 0);
    setInt("/start", 1);
    // The final text depends on the device family: KT2 reports "Sync Done.", the VRX lock-ins
    // "Synchronization done.".
    EXPECT_TRUE(messageBecomes(kt2 ? "Sync Done. Monitoring..." : "Synchronization done. Monitoring..."))
        << getString("/message");
    EXPECT_TRUE(waitFor([&] { return getInt("/status") == 2; }));
    setInt("/start", 0);
    EXPECT_TRUE(waitFor([&] { return node("/ox/mds/groups/0/locked") == 0; })) << "released";
    // Both rounds use the one client of the fixture, so the connection is closed and the server
    // dropped before serveProgram() sets up the other generation.
    close();
    server_.reset();
  }
}

// A group the server does not have fails the module's own status and
// message; the module thread goes on and takes a group that exists.
TEST_F(ProgramServerSync, AGroupTheServerDoesNotHaveIsReportedInStatusAndMessage) {
  serveProgram(false);
  const std::string absent =
      "Error: The data server has no synchronization group 9 (no node /ox/mds/groups/9/locked).";
  // The module is already executing, so naming the absent group is enough to raise the error; no
  // start is needed. The start that follows is turned back to 0 and leaves message and status as
  // they were.
  setInt("/group", 9);
  ASSERT_TRUE(messageBecomes(absent));
  EXPECT_EQ(getInt("/status"), -1);
  setInt("/start", 1);
  EXPECT_TRUE(waitFor([&] { return getInt("/start") == 0; })) << "the start is refused";
  EXPECT_EQ(getString("/message"), absent);
  EXPECT_EQ(getInt("/status"), -1);
  setInt("/group", 1);
  setInt("/start", 1);
  EXPECT_TRUE(messageBecomes("Synchronization done. Monitoring...")) << getString("/message");
}

TEST_F(MultiDeviceSyncEndToEnd, RecoverRegainsAnAliveGroupWithoutRunningAProcedure) {
  // The group is free but still says 2 with its devices listed, as a session leaves it that went
  // away without a release. The client names no devices: the list it shows later comes from the
  // group.
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}}, 2, "dev1,dev2");
  Client& c = client();
  c.set("/group", 0);
  c.set("/recover", 1);
  c.execute();
  ASSERT_TRUE(c.messageBecomes("Multi-Device Sync done. Monitoring..."));
  // The module sets "/start" itself when it regains a group, so that clearing it later releases
  // the group in the same way as after a normal start.
  EXPECT_EQ(c.integer("/start"), 1);
  EXPECT_EQ(c.status(), 2);
  EXPECT_EQ(c.text("/devices"), "dev1,dev2");
  EXPECT_NE(node("/ox/mds/groups/0/locked"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(deviceWrites().empty());
  EXPECT_EQ(c.message(), "Multi-Device Sync done. Monitoring...");
}

TEST_F(MultiDeviceSyncEndToEnd, RecoverOfAGroupLeftSynchronizingReportsTheErrorAndReleasesIt) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}}, 1, "dev1,dev2");
  Client& c = client();
  c.set("/group", 0);
  c.set("/recover", 1);
  c.execute();
  expectFailure(c, "Error during synchronization.");
  // Compares the complete group record: the group is claimed, marked as failed and let go, with no
  // device list written. A status of 1 cannot be resumed, as nobody knows how far the procedure
  // got.
  EXPECT_EQ(groupWrites(),
            (Strings{"setint /ox/mds/groups/0/keepalive 1", "setint /ox/mds/groups/0/status -1",
                     "setint /ox/mds/groups/0/locked 0"}));
}

TEST_F(MultiDeviceSyncEndToEnd, AFreeGroupLeftSynchronizingIsResetBeforeItIsClaimed) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}}, 1, "dev7,dev8");
  Client& c = client();
  c.configure("dev1,dev2");
  c.set("/start", 1);
  ASSERT_TRUE(c.messageBecomes("Sync Done. Monitoring..."));
  const Strings group = groupWrites();
  ASSERT_GE(group.size(), 4u);
  // The stale status is cleared before the claim, and the left-over "dev7,dev8" is then replaced
  // by this session's list.
  EXPECT_EQ(Strings(group.begin(), group.begin() + 4),
            (Strings{"setint /ox/mds/groups/0/status 0", "setint /ox/mds/groups/0/keepalive 1",
                     "setint /ox/mds/groups/0/status 1", "setbytes /ox/mds/groups/0/devices 9"}));
}

TEST_F(MultiDeviceSyncEndToEnd, ConfigurationFaultsAreReportedWithoutTouchingTheGroupOrTheDevices) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}, {"dev3", "VRXLI"}, {"dev4", "TRQLI"}, {"dev5", "TRQLI"}});
  struct Case {
    std::string devices;
    std::string message;
  };
  // Empty entries are dropped before counting, so ",dev1,," is a single device and too few. The
  // TRQ pair passes the check for equal types and fails only because its family has no procedure.
  const Case cases[] = {
      {"dev1", "Error: Too few devices detected!"},
      {"dev1,dev3", "Error: Devices are of incompatible types!"},
      {",dev1,,", "Error: Too few devices detected!"},
      {"dev1,dev99", "Error: Could not connect all devices."},
      {"dev4,dev5", "Error: Unkown device family TRQ"},
      // Names as written: a blank, a wildcard, a path.
      {"dev1, dev2", "Error: ' dev2' is not a device name."},
      {"dev*,dev1", "Error: 'dev*' is not a device name."},
      {"dev1,dev2/raw", "Error: 'dev2/raw' is not a device name."},
  };
  Client& c = client();
  c.set("/group", 0);
  c.execute();
  for (const Case& k : cases) {
    c.set("/devices", k.devices);
    c.set("/start", 1);
    // Both conditions are needed: "/start" reads 0 after each refusal, and the message may still
    // be that of the case before. Neighbouring cases must therefore expect different texts; keep
    // that when adding or moving one.
    EXPECT_TRUE(waitFor([&] { return c.integer("/start") == 0 && c.message() == k.message; }))
        << k.devices << ": " << c.message();
    EXPECT_EQ(c.status(), -1) << k.devices;
    // The group may be another session's by now: none of its nodes is
    // written, and no device node either.
    EXPECT_TRUE(groupWrites().empty()) << k.devices << ": " << groupWrites().front();
    EXPECT_TRUE(deviceWrites().empty()) << k.devices;
  }
}

TEST_F(MultiDeviceSyncEndToEnd, AMirroredDeviceListWithARefusedNameIsReported) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}}, 2, "dev1,dev 2");
  // Set after serve() so that the group looks held by another session. The module then mirrors the
  // group's list and finds the refused name there, although its own list is valid and "/start" was
  // never set.
  setNode("/ox/mds/groups/0/locked", 1);
  Client& c = client();
  c.configure("dev1,dev2");
  ASSERT_TRUE(c.messageBecomes("Error: 'dev 2' is not a device name."));
  EXPECT_EQ(c.status(), -1);
  EXPECT_TRUE(groupWrites().empty());
}

TEST_F(MultiDeviceSyncEndToEnd, PhaseSyncWithoutAProcedureOnlyReturnsToZero) {
  serve({{"dev1", "KT2LI"}, {"dev2", "KT2LI"}});
  Client& c = client();
  c.configure("dev1,dev2");
  c.set("/phasesync", 1);
  ASSERT_TRUE(waitFor([&] { return c.integer("/phasesync") == 0; }));
  EXPECT_EQ(c.message(), "");
  // The whole record is empty: without a procedure the request does not even claim the group.
  EXPECT_TRUE(server_->writeRecord().empty());
}

// --- KT2 ---

TEST_F(MultiDeviceSyncEndToEnd, Kt2LoadsOneStartTimeAndPulsesTheReset) {
  // The clocks stand at 10 s and 12.5 s. The common start time lies 1 s past the later one, which
  // gives the 13.5 written to both devices below.
  serve({{"dev1", "KT2LI", 1e-3, 10000}, {"dev2", "KT2LI", 1e-3, 12500}});
  Client& c = client();
  // The doubled and the trailing comma are meant: empty entries are skipped, and the two devices
  // that remain synchronise as usual.
  c.configure("dev1,,dev2,");
  startAndExpect(c, "Sync Done. Monitoring...");
  const Strings all = server_->writeRecord();
  const std::size_t first = indexOf(all, "setint /dev1/system/extclk 0");
  ASSERT_LE(first + 13, all.size());
  // Only the first device keeps extclk and syncenable at 0 and pulses syncreset; the second
  // follows it. Start times are loaded before the pulse, and the "sync" entries between the groups
  // of writes are part of the order that is checked.
  EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(first),
                    all.begin() + static_cast<std::ptrdiff_t>(first + 13)),
            (Strings{"setint /dev1/system/extclk 0", "setint /dev1/system/syncenable 0", "sync",
                     "setint /dev2/system/extclk 1", "setint /dev2/system/syncenable 1",
                     "set /dev2/system/synctime 13.5", "sync", "set /dev1/system/synctime 13.5",
                     "setint /dev1/system/syncreset 1", "sync", "setint /dev1/system/syncreset 0", "sync",
                     // The first monitor step follows at once.
                     "setint /ox/mds/groups/0/status 2"}));

  c.set("/phasesync", 1);
  ASSERT_TRUE(c.messageBecomes("Osc sync not supported on KT2."));
  // The module writes the message first, then the flag back.
  EXPECT_TRUE(waitFor([&] { return c.integer("/phasesync") == 0; }));

  // The clocks part by more than 0.1 s.
  setNode("/dev2/status/time", 13601);
  expectFailure(c, "Timestamp mismatch detected (0.101000). ");
}

TEST_F(MultiDeviceSyncEndToEnd, ClocksThatDifferByExactlyTheToleranceStillAgree) {
  // KT2 tolerates 0.1 s: one tick of 0.1 s is exactly that.
  serve({{"dev1", "KT2LI", 0.1, 0}, {"dev2", "KT2LI", 0.1, 0}});
  Client& c = client();
  c.configure("dev1,dev2");
  startAndExpect(c, "Sync Done. Monitoring...");
  setNode("/dev1/status/time", 0);
  setNode("/dev2/status/time", 1);
  // Gives the monitoring about 8 s of its own time on the fast clock to object to a difference of
  // exactly 0.1 s. One tick more makes 0.2 s and ends the synchronisation.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(c.status(), 2) << c.message();
  setNode("/dev2/status/time", 2);
  expectFailure(c, "Timestamp mismatch detected (0.200000). ");
}

// The one run on real time: a step of about 100 ms.
TEST_F(MultiDeviceSyncEndToEnd, Kt2SynchronizesOnRealTime) {
  setSleepFunction({});
  serve({{"dev1", "KT2LI", 1e-3, 500}, {"dev2", "KT2LI", 1e-3, 700}});
  Client& c = client();
  c.configure("dev1,dev2");
  startAndExpect(c, "Sync Done. Monitoring...");
  // The later clock was at 700 ticks; adding 1 s of 1 ms ticks gives 1700 for both devices.
  EXPECT_EQ(node("/dev1/status/time"), 1700);
  EXPECT_EQ(node("/dev2/status/time"), 1700);
  // Keep-alives go on while the group is held (their period is measured by
  // bench/modules/multi-device-sync).
  EXPECT_TRUE(waitFor([&] { return mds_->keepAlives(0).size() >= 3; }));
}

// --- NP ---

class NpSync : public MultiDeviceSyncEndToEnd {
 protected:
  void SetUp() override {
    MultiDeviceSyncEndToEnd::SetUp();
    serve({{"dev1", "NPLI", 1e-3, 100}, {"dev2", "NPLI", 1e-3, 200}});
    // Revision 1.3 on one device only is what brings the warning into the first test's message. A
    // test that needs other revisions overwrites the nodes, as the server is already running when
    // it begins.
    server_->tree().setString("/dev1/system/boardrevisions/0", "1.3");
  }
};

TEST_F(NpSync, TheFirstDeviceDrivesAPulseAndEveryDeviceLoadsTwoSecondsLater) {
  setNode("/dev2/raw/mds/timestamp", 500000);
  Client& c = client();
  c.configure("dev1,dev2");
  startAndExpect(c,
                 "Sync Done. Monitoring...\nWarning: found 1 out of 2 devices with hardware revision < 1.4. "
                 "Degraded precision is expected.");
  const Strings device = deviceWrites();
  // The first device alone drives the pulse, and the other one alone is switched to the external
  // clock. Both are disabled and given their source before either is enabled.
  const Strings arm{"setint /dev1/raw/mds/enable 0",       "setint /dev1/raw/mds/source 1",
                    "setint /dev2/raw/mds/enable 0",       "setint /dev2/raw/mds/source 1",
                    "setint /dev2/system/extclk 1",        "setint /dev1/raw/mds/drive 1",
                    "setint /dev1/raw/mds/enable 1",       "setint /dev1/raw/mds/epsilonlow 15",
                    "setint /dev1/raw/mds/epsilonhigh 15", "setint /dev2/raw/mds/enable 1",
                    "setint /dev2/raw/mds/epsilonlow 15",  "setint /dev2/raw/mds/epsilonhigh 15"};
  ASSERT_GE(device.size(), arm.size() + 4);
  EXPECT_EQ(Strings(device.begin(), device.begin() + 12), arm);
  // The largest timestamp of both devices when all were valid, plus 2 s of
  // ticks; the streamed pulse only starts the load.
  const std::string target = std::to_string(500000 + 2000);
  EXPECT_EQ(Strings(device.begin() + 12, device.begin() + 16),
            (Strings{"setint /dev1/raw/mds/timestamp " + target, "setint /dev2/raw/mds/timestamp " + target,
                     "setint /dev1/raw/mds/dspreset 1", "setint /dev2/raw/mds/dspreset 1"}));

  c.set("/phasesync", 1);
  // Two writes per device: the mask 4294967295, which has all 32 bits set, and then the reset
  // itself.
  ASSERT_TRUE(waitFor([&] { return writes("oscreset").size() == 4; }));
  EXPECT_EQ(writes("oscreset"),
            (Strings{"setint /dev1/raw/mds/oscresetmask 4294967295", "setint /dev1/raw/mds/oscreset 1",
                     "setint /dev2/raw/mds/oscresetmask 4294967295", "setint /dev2/raw/mds/oscreset 1"}));

  setNode("/dev2/raw/mds/armed", 0);
  expectFailure(c, "Device dev2 not able to synchronize.");
  const Strings stop = deviceWrites();
  // The stop undoes enable, source and drive on both devices, also on dev2, which never drove the
  // pulse.
  EXPECT_EQ(Strings(stop.end() - 6, stop.end()),
            (Strings{"setint /dev1/raw/mds/enable 0", "setint /dev1/raw/mds/source 0",
                     "setint /dev1/raw/mds/drive 0", "setint /dev2/raw/mds/enable 0",
                     "setint /dev2/raw/mds/source 0", "setint /dev2/raw/mds/drive 0"}));
}

TEST_F(NpSync, ADeviceWithoutAValidSyncKeepsTheProcedureWaitingUntilStartIsCleared) {
  mds_->setSyncValid("dev2", false);
  Client& c = client();
  c.configure("dev1,dev2");
  c.set("/start", 1);
  ASSERT_TRUE(c.messageBecomes("Waiting for sync pulse on all devices."));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past any wait limit of the fast clock
  EXPECT_EQ(c.message(), "Waiting for sync pulse on all devices.");
  EXPECT_EQ(c.status(), 1);
  // No reset was written, so no device loaded a timestamp: one device without a valid sync holds
  // back the whole group.
  EXPECT_TRUE(writes("dspreset").empty());
  // The oscillator reset does not wait for the synchronisation.
  c.set("/phasesync", 1);
  ASSERT_TRUE(waitFor([&] { return writes("/raw/mds/oscreset 1").size() == 2; }));
  EXPECT_EQ(c.message(), "Waiting for sync pulse on all devices.");
  c.set("/start", 0);
  ASSERT_TRUE(waitFor([&] { return node("/ox/mds/groups/0/locked") == 0; }));
  EXPECT_EQ(c.message(), "");
  EXPECT_EQ(node("/ox/mds/groups/0/status"), 0);
  EXPECT_EQ(writes("/dev2/raw/mds/drive").back(), "setint /dev2/raw/mds/drive 0");
}

TEST_F(NpSync, BoardRevisionsWarnOnlyWhenTheyDifferAndOneIsOld) {
  struct Case {
    std::string first, second;
    bool warns;
  };
  // The warning needs two different revisions with at least one below 1.4. Equal old ones (1.3 and
  // 1.3) do not warn, nor do different newer ones (2.0 and 1.4). The unreadable "x" counts as old.
  const Case cases[] = {
      {"1.3", "1.3", false}, {"1.3", "1.4", true}, {"x", "2.0", true}, {"2.0", "1.4", false}};
  for (const Case& k : cases) {
    server_->tree().setString("/dev1/system/boardrevisions/0", k.first);
    server_->tree().setString("/dev2/system/boardrevisions/0", k.second);
    // The four rounds share one server, so the armed flags that the round before left set are
    // cleared first.
    for (const char* d : {"/dev1", "/dev2"}) setNode(std::string(d) + "/raw/mds/armed", 0);
    Client& c = client();
    c.configure("dev1,dev2");
    c.set("/start", 1);
    // Monitoring begins after the check.
    ASSERT_TRUE(waitFor([&] { return c.status() == 2; })) << c.message();
    const std::string warning =
        "\nWarning: found 1 out of 2 devices with hardware revision < 1.4. "
        "Degraded precision is expected.";
    EXPECT_EQ(c.message(), "Sync Done. Monitoring..." + (k.warns ? warning : std::string()))
        << k.first << " " << k.second;
    c.set("/start", 0);
    ASSERT_TRUE(waitFor([&] { return node("/ox/mds/groups/0/locked") == 0; }));
    clients_.clear();
  }
}

// --- VRX ---

class VrxSync : public MultiDeviceSyncEndToEnd {
 protected:
  void SetUp() override {
    MultiDeviceSyncEndToEnd::SetUp();
    serve({{"dev1", "VRXLI", 1e-3, 300}, {"dev2", "VRXLI", 1e-3, 100}, {"dev3", "VRXLI", 1e-3, 200}});
    // Expected delays follow from these measures. Summed from the second device on they give 20
    // for dev2 and 20 + 30 = 50 for dev3. The ring delays are what is left of the total of 60: 10
    // for dev3 and 40 for dev2, with 0 for dev1.
    setNode("/dev1/raw/mds/measure", 10);
    setNode("/dev2/raw/mds/measure", 20);
    setNode("/dev3/raw/mds/measure", 30);
  }
};

TEST_F(VrxSync, TheTriggerLoopIsCalibratedAndACommonTimestampLoadedInOrder) {
  Client& c = client();
  c.configure("dev1,dev2,dev3");
  startAndExpect(c, "Synchronization done. Monitoring...");
  const std::string b = std::to_string(300 + kLead);
  const std::string b8 = std::to_string(300 + kLead + 8);
  const std::string b16 = std::to_string(300 + kLead + 16);
  Strings expected{// prepare
                   "syncsetint /dev1/raw/mds/ready 0", "syncsetint /dev1/raw/mds/start 0",
                   "syncsetint /dev2/raw/mds/ready 0", "syncsetint /dev2/raw/mds/start 0",
                   "syncsetint /dev3/raw/mds/ready 0", "syncsetint /dev3/raw/mds/start 0",
                   "setint /dev1/raw/mds/index 0", "setint /dev2/raw/mds/index 1",
                   "setint /dev3/raw/mds/index 2",
                   // external clock
                   "syncsetint /dev1/system/extclk 1", "syncsetint /dev2/system/extclk 1",
                   "syncsetint /dev3/system/extclk 1",
                   // calibration and measurement
                   "syncsetint /dev1/raw/mds/start 2", "syncsetint /dev2/raw/mds/start 2",
                   "syncsetint /dev3/raw/mds/start 2", "syncsetint /dev1/raw/mds/start 3",
                   "syncsetint /dev2/raw/mds/start 3", "syncsetint /dev3/raw/mds/start 3",
                   "syncsetint /dev2/raw/mds/trigdelay 20", "syncsetint /dev3/raw/mds/trigdelay 50",
                   // slower clocks
                   "syncsetint /dev1/raw/mds/start 5", "syncsetint /dev2/raw/mds/start 6",
                   "syncsetint /dev3/raw/mds/start 6",
                   // ring delays, last device to first
                   "setint /dev3/raw/mds/trigdelay 10", "syncsetint /dev3/raw/mds/start 10",
                   "setint /dev2/raw/mds/trigdelay 40", "syncsetint /dev2/raw/mds/start 10",
                   "setint /dev1/raw/mds/trigdelay 0", "syncsetint /dev1/raw/mds/start 10",
                   // arming
                   "syncsetint /dev1/raw/mds/start 11", "syncsetint /dev2/raw/mds/start 12",
                   "syncsetint /dev3/raw/mds/start 12",
                   // timestamps: B for device 1, B + 8 for device 2, B + 16 for the first
                   "syncsetint /dev1/raw/mds/timestamp " + b16, "syncsetint /dev2/raw/mds/timestamp " + b,
                   "syncsetint /dev2/raw/mds/start 8", "syncsetint /dev3/raw/mds/timestamp " + b8,
                   "syncsetint /dev3/raw/mds/start 8", "syncsetint /dev1/raw/mds/start 7",
                   // monitoring
                   "syncsetint /dev1/raw/mds/start 9", "syncsetint /dev2/raw/mds/start 9",
                   "syncsetint /dev3/raw/mds/start 9"};
  // Compares the complete record of device writes, so an extra or moved write fails as well as a
  // missing one. The first device is started last, after the others have been set waiting for its
  // trigger.
  EXPECT_EQ(deviceWrites(), expected);

  c.set("/phasesync", 1);
  ASSERT_TRUE(c.messageBecomes("Osc sync not supported on VRX."));

  setNode("/dev3/system/extclk", 0);
  expectFailure(c, "Lost external clock with dev3.");
  const Strings stop = deviceWrites();
  EXPECT_EQ(Strings(stop.end() - 3, stop.end()),
            (Strings{"syncsetint /dev1/raw/mds/start 0", "syncsetint /dev2/raw/mds/start 0",
                     "syncsetint /dev3/raw/mds/start 0"}));
}

TEST_F(VrxSync, WaitsThatRunOutAndDeviceErrorsEndInTheErrorState) {
  struct Case {
    std::function<void(SimMds&)> fault;
    std::string message;
  };
  const Case cases[] = {
      {[](SimMds& m) { m.setLocks("dev2", false); },
       "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice dev2"},
      {[](SimMds& m) {
         m.setLocks("dev1", false);
         m.setLocks("dev3", false);
       },
       "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice "
       "dev1\nDevice "
       "dev3"},
      {[](SimMds& m) { m.setReady("dev3", SimMdsReady::never); },
       "Timeout during trigger cable delay calibration. Please check the trigger cables."},
      // The error bit ends the procedure in the step that sees it.
      {[](SimMds& m) { m.setReady("dev2", SimMdsReady::error); }, "Trigger line delay calibration..."},
  };
  for (const Case& k : cases) {
    // A new SimMds keeps one case's fault out of the next. It has to be in place before SetUp(),
    // which serves at once; the old server holds its own reference until TearDown() drops it.
    mds_ = std::make_shared<SimMds>();
    TearDown();
    SetUp();
    k.fault(*mds_);
    Client& c = client();
    c.configure("dev1,dev2,dev3");
    c.set("/start", 1);
    expectFailure(c, k.message);
    // A failed lock wait ends the procedure before calibration, so start 2 reaches no device. In
    // the other cases it has gone to all three.
    EXPECT_EQ(writes("/raw/mds/start 2").size(),
              k.message.rfind("Timeout during external", 0) == 0 ? 0u : 3u);
  }
}

// --- PXAWG ---

class PxawgSync : public MultiDeviceSyncEndToEnd {
 protected:
  void serveLoop(int devices, const std::vector<std::pair<int, int>>& cables) {
    std::vector<Device> list;
    for (int i = 1; i <= devices; ++i)
      list.push_back({"dev" + std::to_string(i), "PXAWG8", 1.0 / 2.4e9, 100 * i});
    serve(list);
    // Each pair leads the trigger of the first device into the second. Cables are added after
    // serve(), through the shared mds_, and before a client starts the procedure that looks for
    // them.
    for (const auto& [from, to] : cables)
      mds_->cable("dev" + std::to_string(from), "dev" + std::to_string(to));
  }
  std::string listed(int devices) {
    std::string text;
    for (int i = 1; i <= devices; ++i) text += (i > 1 ? "," : "") + ("dev" + std::to_string(i));
    return text;
  }
};

TEST_F(PxawgSync, TheLoopOrderIsDiscoveredAndTheDevicesTakeIt) {
  struct Case {
    int devices;
    std::vector<std::pair<int, int>> cables;
    Strings indices;
  };
  const Case cases[] = {
      // Cabled 1 to 3, 3 to 2, 2 back to 1: the closing check drives the
      // last device found, whose trigger reaches the first.
      {3,
       {{1, 3}, {3, 2}, {2, 1}},
       {"setint /dev1/raw/mds/index 0", "setint /dev3/raw/mds/index 1", "setint /dev2/raw/mds/index 2"}},
      {4,
       {{1, 3}, {3, 2}, {2, 4}, {4, 1}},
       {"setint /dev1/raw/mds/index 0", "setint /dev3/raw/mds/index 1", "setint /dev2/raw/mds/index 2",
        "setint /dev4/raw/mds/index 3"}},
  };
  for (const Case& k : cases) {
    mds_ = std::make_shared<SimMds>();
    TearDown();
    SetUp();
    serveLoop(k.devices, k.cables);
    Client& c = client();
    c.configure(listed(k.devices));
    startAndExpect(c, "Synchronization done. Monitoring...");
    EXPECT_EQ(writes("/raw/mds/index"), k.indices);
    // The closing trigger is the only synchronous trigger write.
    const Strings closing = writes("syncsetint /dev");
    // Discovery drives its triggers with plain writes; a single synchronous one, from the last
    // device found, tests whether the loop closes.
    EXPECT_EQ(
        std::count_if(closing.begin(), closing.end(),
                      [](const std::string& w) { return w.find("/raw/mds/trigger 1") != std::string::npos; }),
        1);
    // Later steps walk the discovered order: the ring's start 10 from the
    // last device to the first.
    const Strings ring = writes("/raw/mds/start 10");
    ASSERT_EQ(ring.size(), k.indices.size());
    // Cuts "/dev2" out of "setint /dev2/raw/mds/index 2": the verb and blank take 7 characters,
    // the path part 5. This holds only for device names of four characters.
    EXPECT_EQ(ring.front(), "syncsetint " + k.indices.back().substr(7, 5) + "/raw/mds/start 10");
    EXPECT_EQ(ring.back(), "syncsetint /dev1/raw/mds/start 10");
    clients_.clear();
  }
}

TEST_F(PxawgSync, DelaysTimestampsAndMonitoringFollowTheProcedure) {
  serveLoop(2, {{1, 2}, {2, 1}});
  setNode("/dev1/raw/mds/measure", 10);
  setNode("/dev2/raw/mds/measure", 20);
  Client& c = client();
  c.configure("dev1,dev2");
  startAndExpect(c, "Synchronization done. Monitoring...");
  EXPECT_EQ(writes("/raw/mds/trigdelay"),
            (Strings{"syncsetint /dev1/raw/mds/trigdelay 0", "syncsetint /dev2/raw/mds/trigdelay 3343"}));
  // The larger of the times 100 and 200 plus the lead. Unlike the VRX devices, which are 8 ticks
  // apart, both devices load the same value.
  const std::string b = std::to_string(200 + kLead);
  EXPECT_EQ(writes("/raw/system/mds/timestamp"), (Strings{"syncsetint /dev1/raw/system/mds/timestamp " + b,
                                                          "syncsetint /dev2/raw/system/mds/timestamp " + b}));
  EXPECT_EQ(writes("/raw/system/mds/mode"),
            (Strings{"syncsetint /dev1/raw/system/mds/mode 1", "syncsetint /dev2/raw/system/mds/mode 1"}));
  const Strings all = deviceWrites();
  const std::size_t eight = indexOf(all, "syncsetint /dev2/raw/mds/start 8");
  // The following device is armed before the first one starts. If start 8 was never written, at()
  // throws and the test fails.
  EXPECT_EQ(all.at(eight + 1), "syncsetint /dev1/raw/mds/start 7");

  // Oscillator linking while monitoring, then with a pulse one device misses.
  c.set("/phasesync", 1);
  ASSERT_TRUE(c.messageBecomes("Osc phase sync done.\nMonitoring..."));
  const Strings linked = deviceWrites();
  // Linking ends by putting both devices back to start 9, the state in which monitoring runs.
  EXPECT_EQ(Strings(linked.end() - 5, linked.end()),
            (Strings{"syncsetint /dev1/raw/mds/start 13", "syncsetint /dev2/raw/mds/start 14",
                     "syncsetint /dev1/raw/mds/start 15", "syncsetint /dev1/raw/mds/start 9",
                     "syncsetint /dev2/raw/mds/start 9"}));
  mds_->setMissesLinkPulse("dev2", true);
  // Puts the trigger nodes back to 0 before the second linking, so that its outcome does not rest
  // on what the first one left in them.
  setNode("/dev1/raw/mds/trigger", 0);
  setNode("/dev2/raw/mds/trigger", 0);
  c.set("/phasesync", 1);
  ASSERT_TRUE(
      c.messageBecomes("Not all devices received sync. pulse, review cabling and retry!\nMonitoring..."));
  const Strings last = deviceWrites();
  // A missed pulse is reported but does not end the synchronisation: after start 18 both devices
  // return to 9 and the message again says that monitoring goes on.
  EXPECT_EQ(Strings(last.end() - 4, last.end()),
            (Strings{"syncsetint /dev1/raw/mds/start 18", "syncsetint /dev2/raw/mds/start 18",
                     "syncsetint /dev1/raw/mds/start 9", "syncsetint /dev2/raw/mds/start 9"}));

  setNode("/dev2/system/clocks/referenceclock/source", 0);
  expectFailure(c, "Lost external clock with dev2.");
  const Strings stop = deviceWrites();
  EXPECT_EQ(Strings(stop.end() - 4, stop.end()),
            (Strings{"syncsetint /dev1/raw/system/mds/mode 0", "syncsetint /dev2/raw/system/mds/mode 0",
                     "syncsetint /dev1/raw/mds/start 0", "syncsetint /dev2/raw/mds/start 0"}));

  // Idle again with the devices at start 0: no linking.
  const std::size_t before = deviceWrites().size();
  c.set("/phasesync", 1);
  ASSERT_TRUE(c.messageBecomes("Not all devices were ready for oscillator linking, stopped\n"));
  // The request is answered with a message only; an unchanged count shows that no device was
  // touched.
  EXPECT_EQ(deviceWrites().size(), before);
}

// The procedure works on the devices it started with: a longer list set
// while it runs is refused, and the procedure ends as it would have.
TEST_F(PxawgSync, ADeviceListChangedWhileAProcedureRunsIsRefused) {
  // Real time while the lock wait lasts, so that it outlasts the set.
  setSleepFunction({});
  // The server has three devices, but only two are cabled. The third exists so that the longer
  // list is turned down because of the running procedure and not because of an unknown device.
  serveLoop(3, {{1, 2}, {2, 1}});
  mds_->setLocks("dev2", false);
  Client& c = client();
  c.configure("dev1,dev2");
  c.set("/start", 1);
  ASSERT_TRUE(c.messageBecomes("Wait until all devices are locked to external clock..."));
  // The set itself succeeds. The refusal comes with the next call on the module, whichever path it
  // reads, so both calls go straight to the API to have their results checked one at a time.
  ASSERT_EQ(oxAPIModSetString(c.handle(), c.module(), "/devices", "dev1,dev2,dev3"), OX_SUCCESS);
  int64_t start = 0;
  EXPECT_NE(oxAPIModGetInteger(c.handle(), c.module(), "/start", &start), OX_SUCCESS);
  EXPECT_EQ(c.lastError(), "The devices cannot change while a synchronization runs; set 'start' to 0 first.");
  EXPECT_EQ(c.text("/devices"), "dev1,dev2");
  mds_->setLocks("dev2", true);
  setNode("/dev2/system/clocks/referenceclock/source", 1);
  setSleepFunction(fastSleep);
  startAndExpect(c, "Synchronization done. Monitoring...");
  // Two index writes mean one discovery over the two original devices: dev3 was never taken in and
  // the procedure did not run a second time.
  EXPECT_EQ(writes("/raw/mds/index").size(), 2u);
}

// Every wait of a procedure ends at a stop: a clear during the wait for the
// reference clocks, which can last longer than the module's join time-out,
// returns at once instead of timing out.
TEST_F(PxawgSync, AClearDuringTheReferenceClockWaitEndsTheModuleAtOnce) {
  setSleepFunction({});
  serveLoop(2, {{1, 2}, {2, 1}});
  // Keeps dev2's reference clock from becoming ready, so the procedure is certain to be inside the
  // wait when the clear arrives.
  setNode("/dev2/system/clocks/referenceclock/status", 1);
  Client& c = client();
  c.configure("dev1,dev2");
  c.set("/start", 1);
  ASSERT_TRUE(c.messageBecomes("Wait until all devices are locked to external clock..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(c.clear(), OX_SUCCESS) << c.lastError();
  // Well within the join time-out of 10 s, which the wait alone would take.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(node("/ox/mds/groups/0/locked"), 0);
}

TEST_F(PxawgSync, BrokenLoopsAndClocksThatDoNotSettleAreReported) {
  const std::string prefix = "Error: Check if devices are correctly connected! ";
  struct Case {
    std::vector<std::pair<int, int>> cables;
    std::function<void(simserver::SimNodeTree&, SimMds&)> fault;
    std::string message;
  };
  const auto none = [](simserver::SimNodeTree&, SimMds&) {};
  // With only 1 to 2 cabled, dev2's trigger reaches nobody. With 3 leading to 2 all devices are
  // found, but the closing trigger does not arrive at dev1. With 2 leading back to 1 the trigger
  // meets a device already in the order while dev3 is still missing. The last two cases have a
  // proper loop and fail on the clocks.
  const Case cases[] = {
      {{{1, 2}}, none, prefix + "(no activity found)"},
      {{{1, 2}, {2, 3}, {3, 2}}, none, prefix + "(loop not closed)"},
      // A device reached twice would take another's place in the order.
      {{{1, 2}, {2, 1}}, none, prefix + "(loop not closed)"},
      {{{1, 2}, {2, 3}, {3, 1}},
       [](simserver::SimNodeTree& tree, SimMds&) {
         tree.setInteger("/dev2/system/clocks/referenceclock/status", 1);
       },
       "Timeout while waiting for extclk to be ready."},
      {{{1, 2}, {2, 3}, {3, 1}},
       [](simserver::SimNodeTree&, SimMds& m) { m.setLocks("dev3", false); },
       "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice dev3"},
  };
  for (const Case& k : cases) {
    mds_ = std::make_shared<SimMds>();
    TearDown();
    SetUp();
    serveLoop(3, k.cables);
    // Applied after serveLoop(), as the fault may change the tree of the server just made, and
    // before a client exists.
    k.fault(server_->tree(), *mds_);
    Client& c = client();
    c.configure(listed(3));
    c.set("/start", 1);
    expectFailure(c, k.message);
    // The devices get their places only after a closed loop has been found, so none of these
    // failures leaves a partial order behind.
    EXPECT_TRUE(writes("/raw/mds/index").empty());
  }
}

}  // namespace
}  // namespace orvex::mds
