// Settings saved from and loaded into a device of the simulated data server.
#include "oxInterface/oxCore/settings/DeviceSettings.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>

namespace orvex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The tree starts with its switches at 1 and with values that differ from those in savedElement(),
// so a load has something to change. Writes are expected in path order, not in the order of
// insertion here: awgs/0/name goes out before awgs/0/waves/0. The node zlast sorts behind the
// other saved paths and so becomes the last value written.
simserver::SimNodeTree deviceTree() {
  simserver::SimNodeTree tree;
  const std::string d = "/dev8291";
  tree.setString(d + "/features/devtype", "KT2LI");
  tree.setString(d + "/features/options", "PLL\nPID");
  tree.setInteger(d + "/extrefs/0/enable", 1);
  tree.setInteger(d + "/extrefs/0/demodselect", 0);
  tree.setInteger(d + "/sigouts/0/autorange", 1);
  tree.setInteger(d + "/plls/0/enable", 1);
  tree.setInteger(d + "/pids/0/enable", 1);
  tree.setDouble(d + "/demods/0/rate", 1674.0);
  tree.setDouble(d + "/oscs/0/freq", 1e6);
  tree.setComplex(d + "/qas/0/rotations/0", 1.0, 0.0);
  tree.setVector(d + "/awgs/0/waves/0", 5, {});
  tree.setVector(d + "/awgs/0/name", 6, {});
  tree.setDouble(d + "/zlast", 0.0);
  tree.setDouble(d + "/system/properties/timebase", 1.0 / 60e6);
  return tree;
}

struct DeviceSettingsFixture : ::testing::Test {
  // Members are built in the order of declaration: the server needs the options, and the session
  // needs the server's port and the factory. Destruction runs the other way, so the session goes
  // before the server it talks to. Moving one of these lines can break the fixture.
  simserver::SimServerOptions options = [] {
    simserver::SimServerOptions o;
    o.tree = deviceTree();
    return o;
  }();
  simserver::SimServer server{options};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic), 6,
                        services()};
  testing::CapturedLog logs;

  void SetUp() override { session.connect(); }

  // Double values become double nodes; other kinds recording nodes.
  static ClientSessionServices services() {
    ClientSessionServices services = testing::recordingServices();
    // The original function is copied before the member is replaced. The lambda must call this
    // copy, since calling services.makeEmptyNode would lead back to the lambda itself.
    auto other = services.makeEmptyNode;
    services.makeEmptyNode = [other](const OXEvent& event,
                                     OXAPIVersion_enum level) -> std::unique_ptr<OxNode> {
      if (event.valueType == toWord(NodeValueType::Double) ||
          event.valueType == toWord(NodeValueType::DoubleUntimed)) {
        // The flag is true for the timed double type and false for DoubleUntimed. The node is
        // grown by one before it is handed out, so it does not start empty.
        auto node = std::make_unique<oxData<CoreDouble>>(event.valueType == toWord(NodeValueType::Double));
        node->growBy(1);
        return node;
      }
      if (event.valueType == toWord(NodeValueType::Complex)) {
        auto node = std::make_unique<oxData<CoreComplex>>(true);
        node->growBy(1);
        return node;
      }
      return other(event, level);
    };
    return services;
  }
};

// The saved element names another device type and serial than the simulated device, which must
// lead to messages but not stop the load. It has no entries for plls, pids or features, so the
// tests can also see what happens to listed nodes without a saved value.
ptree savedElement() {
  ptree element;
  element.put("<xmlattr>.deviceType", "KT2IS");
  element.put("<xmlattr>.deviceSerial", "dev1");
  ptree& options = element.put("options", "");
  // PLL exists on the device, MOD is a known option the device lacks, and FOO is unknown. The load
  // test expects a message for MOD and one for FOO, and none that mentions KT2TA or ends a quoted
  // name in PLL.
  for (const char* name : {"PLL", "FOO", "KT2TA", "DEMODX", "XPLL", "MOD"}) options.add("option", name);
  element.put("nodes.extrefs.ch0.enable", "1");
  element.put("nodes.extrefs.ch0.demodselect", "2");
  element.put("nodes.sigouts.ch0.autorange", "0");
  element.put("nodes.demods.ch0.rate", "3348");
  // A saved nan is not sent: the expected writes contain no line for oscs/0/freq.
  element.put("nodes.oscs.ch0.freq", "nan");
  ptree& complex = element.put("nodes.qas.ch0.rotations.ch0", "");
  complex.put("<xmlattr>.complextype", "double");
  complex.put("real", "0.5");
  complex.put("imag", "-0.25");
  // put() returns the element it wrote, so the attribute lands on the same element as the text.
  // The vector type may be saved as a name, as here, or as a number, as in the next line; the load
  // accepts both.
  element.put("nodes.awgs.ch0.waves.ch0", "1.5,2,-3").put("<xmlattr>.vectortype", "double");
  element.put("nodes.awgs.ch0.name", "wave one").put("<xmlattr>.vectortype", "6");
  element.put("nodes.zlast", "7");
  return element;
}

TEST_F(DeviceSettingsFixture, loadSwitchesOffFirstOrdersReferencesAndEndsSynchronously) {
  // Drops what was recorded before the load, so the comparisons below start with its first write.
  server.clearWriteRecord();
  applyDeviceSettings(session, savedElement(), "dev8291");

  const auto record = server.writeRecord();
  // Switch-offs in listing order, then one sync, before any value.
  const auto firstValue = std::find_if(record.begin(), record.end(), [](const std::string& r) {
    // These are prefix tests. The blank in "set " matters: without it the "setint" switch-offs
    // would count as values and the split would fall at the start of the record.
    return r.rfind("set ", 0) == 0 || r.rfind("syncset ", 0) == 0 || r.rfind("setcomplex", 0) == 0 ||
           r.rfind("vector", 0) == 0;
  });
  ASSERT_NE(firstValue, record.end());
  const std::vector<std::string> before(record.begin(), firstValue);
  // The pids and plls switches are turned off although the saved element does not mention them.
  // They stay off, because no later write turns them on again.
  EXPECT_THAT(before, ElementsAre("setint /dev8291/extrefs/0/enable 0", "setint /dev8291/pids/0/enable 0",
                                  "setint /dev8291/plls/0/enable 0", "setint /dev8291/sigouts/0/autorange 0",
                                  "sync"));
  const std::vector<std::string> values(firstValue, record.end());
  // The demodselect line stands before the enable of the same reference, against path order. The
  // vector lines end in type and element count: "wave one" gives 6 and 8, so no terminating zero
  // is counted, and "1.5,2,-3" gives 5 and 3. The last value goes out as syncset and a sync
  // follows, so the load ends with the device caught up.
  EXPECT_THAT(values, ElementsAre("vector /dev8291/awgs/0/name 6 8", "vector /dev8291/awgs/0/waves/0 5 3",
                                  "set /dev8291/demods/0/rate 3348", "set /dev8291/extrefs/0/demodselect 2",
                                  "set /dev8291/extrefs/0/enable 1",
                                  "setcomplex /dev8291/qas/0/rotations/0 0.5 -0.25",
                                  "set /dev8291/sigouts/0/autorange 0", "syncset /dev8291/zlast 7", "sync"));
  EXPECT_DOUBLE_EQ(server.tree().get("/dev8291/demods/0/rate")->d, 3348.0);

  const auto messages = logs.messages();
  // A different type or serial is logged, yet the values above were written.
  EXPECT_THAT(messages,
              Contains("Current device type 'KT2LI' does not match the one saved in the settings file: "
                       "'KT2IS'"));
  EXPECT_THAT(messages,
              Contains("Current device serial 'dev8291' differs from the one saved in the settings file: "
                       "'dev1'"));
  EXPECT_THAT(messages, Contains("Unknown option ('FOO') found in the settings file. Consider upgrading to a "
                                 "newer Kelvane version."));
  EXPECT_THAT(messages,
              Contains("Current device does not have the option 'MOD' which is present in the settings "
                       "file"));
  // The device lists this node but the file has no value for it. The message gives the element
  // path, without the device and the "nodes" level.
  EXPECT_THAT(messages, Contains("Path 'features.devtype' not found in settings file."));
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("KT2TA"), std::string::npos) << m;
    // The closing quote makes the search match both 'PLL' and 'XPLL', so neither may be reported.
    EXPECT_EQ(m.find("PLL'"), std::string::npos) << m;
  }
}

TEST_F(DeviceSettingsFixture, missingPartsEndTheLoad) {
  ptree noOptions = savedElement();
  noOptions.erase("options");
  server.clearWriteRecord();
  EXPECT_THROW(applyDeviceSettings(session, noOptions, "dev8291"), boost::property_tree::ptree_error);
  // Missing options end the load before the first write, so the device keeps its state.
  EXPECT_TRUE(server.writeRecord().empty());

  ptree noNodes = savedElement();
  noNodes.erase("nodes");
  // Missing nodes are noticed later: the switch-offs and their sync have already gone out, and the
  // device is left switched off without new values. The record needs no clearing in between, as
  // the first load wrote nothing.
  EXPECT_THROW(applyDeviceSettings(session, noNodes, "dev8291"), boost::property_tree::ptree_error);
  const auto record = server.writeRecord();
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.back(), "sync");
  EXPECT_TRUE(std::all_of(record.begin(), record.end(),
                          [](const std::string& r) { return r == "sync" || r.rfind("setint ", 0) == 0; }));

  ptree badVector = savedElement();
  badVector.put("nodes.awgs.ch0.waves.ch0", "1,2,x");
  // The element already has type "double"; put() replaces it, so the text is now parsed as
  // integers. The "x" then fails as std::invalid_argument, which is not a ptree_error, so a caller
  // must expect both kinds.
  badVector.put("nodes.awgs.ch0.waves.ch0.<xmlattr>.vectortype", "uint32");
  EXPECT_THROW(applyDeviceSettings(session, badVector, "dev8291"), std::invalid_argument);
}

// When the enable is listed before the selection, the two trade places and the paths between them
// stay where they are. In the first case positions 0 and 2 are swapped and /DEV1/A remains at 1.
// The last case mixes two references: number 1 is already in order, while number 0 has its entries
// at positions 1 and 3 swapped. Letter case is ignored in the comparison but kept in the result.
TEST(DeviceSettings, externalReferenceSelectionGoesBeforeItsEnable) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> ordered;
  };
  const Case cases[] = {
      {{"/DEV1/EXTREFS/0/ENABLE", "/DEV1/A", "/DEV1/EXTREFS/0/DEMODSELECT"},
       {"/DEV1/EXTREFS/0/DEMODSELECT", "/DEV1/A", "/DEV1/EXTREFS/0/ENABLE"}},
      {{"/DEV1/EXTREFS/0/DEMODSELECT", "/DEV1/EXTREFS/0/ENABLE"},
       {"/DEV1/EXTREFS/0/DEMODSELECT", "/DEV1/EXTREFS/0/ENABLE"}},
      // Without reference 1, reference 2 is not looked at.
      {{"/DEV1/EXTREFS/2/ENABLE", "/DEV1/EXTREFS/2/DEMODSELECT"},
       {"/DEV1/EXTREFS/2/ENABLE", "/DEV1/EXTREFS/2/DEMODSELECT"}},
      // The session lists in lower case: the same order applies.
      {{"/dev1/extrefs/0/enable", "/dev1/a", "/dev1/extrefs/0/demodselect"},
       {"/dev1/extrefs/0/demodselect", "/dev1/a", "/dev1/extrefs/0/enable"}},
      {{"/dev1/Extrefs/1/DemodSelect", "/dev1/extrefs/0/enable", "/dev1/extrefs/1/enable",
        "/dev1/extrefs/0/demodselect"},
       {"/dev1/Extrefs/1/DemodSelect", "/dev1/extrefs/0/demodselect", "/dev1/extrefs/1/enable",
        "/dev1/extrefs/0/enable"}},
  };
  for (const Case& c : cases) {
    // The function reorders its argument in place, so it gets a copy of the constant case.
    auto paths = c.listed;
    orderExternalReferences(paths);
    EXPECT_EQ(paths, c.ordered) << c.listed.front();
  }
}

TEST_F(DeviceSettingsFixture, fetchKeepsNodesOfTheFirstCall) {
  CoreNodeTree tree;
  fetchDeviceSettings(session, tree, "dev8291");
  ASSERT_NE(tree.find("/dev8291/demods/0/rate"), tree.end());
  const auto first = tree.find("/dev8291/demods/0/rate")->second;
  EXPECT_DOUBLE_EQ(first->lastDoubleValue(), 1674.0);
  // Changes the value on the server between the two fetches; the second must neither replace the
  // node nor bring in the 10.
  server.tree().setDouble("/dev8291/demods/0/rate", 10.0);
  fetchDeviceSettings(session, tree, "dev8291");
  // Compares the pointers, so a new node with an equal value would fail too.
  EXPECT_EQ(tree.find("/dev8291/demods/0/rate")->second, first);

  ptree element;
  writeDeviceNodes(element, tree, "dev8291");
  // The saved text is still the 1674 of the first fetch. To save current values, a caller has to
  // start from an empty tree.
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch0.rate"), "1674");
}

// The value of a complex node is written as its two parts, and reads back
// as the same complex value.
TEST_F(DeviceSettingsFixture, complexNodesAreSavedAsTheirParts) {
  server.tree().setComplex("/dev8291/qas/0/rotations/0", 0.125, -2.5);
  CoreNodeTree tree;
  fetchDeviceSettings(session, tree, "dev8291");
  const auto found = tree.find("/dev8291/qas/0/rotations/0");
  ASSERT_NE(found, tree.end());
  // Depends on services() making a typed complex node; the writer is tested here with that node
  // type.
  ASSERT_TRUE(std::dynamic_pointer_cast<oxData<CoreComplex>>(found->second));

  ptree element;
  writeDeviceNodes(element, tree, "dev8291");
  const ptree& saved = element.get_child("nodes.qas.ch0.rotations.ch0");
  EXPECT_EQ(saved.get<std::string>("<xmlattr>.complextype"), "double");
  EXPECT_EQ(saved.get<std::string>("real"), "0.125");
  EXPECT_EQ(saved.get<std::string>("imag"), "-2.5");
  // Both parts are sums of powers of two, so text and back is exact and plain equality is fine.
  EXPECT_EQ(readComplexElement(saved), std::complex<double>(0.125, -2.5));
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch0.rate"), "1674");
}

}  // namespace
}  // namespace orvex
