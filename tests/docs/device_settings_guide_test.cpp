// The device settings module as docs/modules/device-settings.md walks a user
// through it, against the simulated server's program started with the
// README's options: save the device's settings, change one, load the file
// and see the value back, and read the settings as results. The saved file
// is read back with Python's XML reader.

#include "oxAPI.h"

#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDevice = "dev8047";
constexpr const char* kFrequency = "/dev8047/oscs/0/freq";

class DeviceSettingsGuide : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    const std::string program = std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver";
    ASSERT_TRUE(boost::filesystem::exists(program)) << "not built: " << program;
    server_ = std::make_unique<testing::PeerProcess>(
        std::vector<std::string>{program, "--port", "0", "--device", kDevice, "--rate", "1000"});
    const uint16_t port = server_->readPort();
    ASSERT_NE(port, 0) << "the simulated server announced no port";
    ASSERT_NO_FATAL_FAILURE(connect(port, OX_API_LEVEL_6));
    ASSERT_NO_FATAL_FAILURE(create("deviceSettings"));
    setString("device", kDevice);
    setString("path", folder_.str());
    setString("filename", "guide");
  }
  void TearDown() override { close(); }

  // Runs one command to its end; the module's next call reports a failure.
  void run(const char* command) {
    setString("command", command);
    execute();
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(getString("errortext"), "") << command;
  }

  double frequency() {
    double value = 0;
    EXPECT_EQ(oxAPIGetValueD(handle_, kFrequency, &value), OX_SUCCESS) << lastError();
    return value;
  }

  // The element paths below the device's "nodes", as Python's reader sees
  // the saved file: "oscs/ch0/freq 1000000".
  std::string savedNodes() {
    static const char* const script =
        "import sys, xml.etree.ElementTree as E\n"
        "section = E.parse(sys.argv[1]).getroot().find('deviceSettings')\n"
        "def walk(e, path):\n"
        "    if len(e) == 0: print(path, e.text)\n"
        "    for c in e: walk(c, path + '/' + c.tag if path else c.tag)\n"
        "walk(section.find('nodes'), '')\n";
    return testing::readWith({testing::kPython, "-c", script, (folder_.path() / "guide.xml").string()});
  }

  std::unique_ptr<testing::PeerProcess> server_;
  testing::TempDir folder_{"settingsguide"};
};

TEST_F(DeviceSettingsGuide, SaveChangeLoadAndReadOnTheReadmesServer) {
  ASSERT_EQ(frequency(), 1e6);
  run("save");
  const std::string saved = savedNodes();
  EXPECT_THAT(saved, HasSubstr("oscs/ch0/freq 1000000\n"));
  EXPECT_THAT(saved, HasSubstr("demods/ch0/timeconstant 0.001\n"));
  // Settings only: no streams, no properties of the device.
  EXPECT_THAT(saved, Not(HasSubstr("scopes/ch0/wave")));
  EXPECT_THAT(saved, Not(HasSubstr("demods/ch0/sample")));
  EXPECT_THAT(saved, Not(HasSubstr("system/properties")));
  read([](const Node&) {});  // the save fetched the device: its nodes are taken here

  ASSERT_EQ(oxAPISetValueD(handle_, kFrequency, 123456.0), OX_SUCCESS) << lastError();
  ASSERT_EQ(frequency(), 123456.0);
  run("load");
  EXPECT_EQ(frequency(), 1e6);

  run("read");
  std::set<std::string> nodes;
  read([&](const Node& node) { nodes.insert(node.name); });
  EXPECT_TRUE(nodes.count(kFrequency)) << "the read hands over the device's settings";
  EXPECT_FALSE(nodes.count("/dev8047/scopes/0/wave"));
}

}  // namespace
}  // namespace orvex
