// The device settings module through the exported module functions, on a
// connection to the simulated data server with two devices of different
// types: reads, saves checked by outside XML readers, loads seen in the
// server's write record, and every error message under the three error
// policies.

#include "oxAPI.h"

#include "modules/device-settings-save/device_settings_save.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/file_contents.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using ::testing::HasSubstr;

simserver::SimNodeTree twoDevices() {
  simserver::SimNodeTree tree;
  tree.setInteger("/ox/about/revision", 230241338);
  const std::string a = "/dev8291";
  tree.setString(a + "/features/devtype", "KT2LI");
  tree.setString(a + "/features/options", "PLL\nPID");
  tree.setInteger(a + "/extrefs/0/enable", 1);
  tree.setInteger(a + "/extrefs/0/demodselect", 0);
  tree.setDouble(a + "/demods/0/rate", 1674.0);
  tree.setDouble(a + "/oscs/0/freq", 1e6);
  tree.setDouble(a + "/system/properties/timebase", 1.0 / 60e6);
  const std::string b = "/dev2002";
  tree.setString(b + "/features/devtype", "VRXLI");
  tree.setString(b + "/features/options", "");
  tree.setDouble(b + "/demods/0/rate", 837.0);
  tree.setDouble(b + "/sigouts/0/amplitude", 0.5);
  tree.setDouble(b + "/system/properties/timebase", 1.0 / 1.8e9);
  return tree;
}

class DeviceSettingsEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connect(server_.port()));
    ASSERT_NO_FATAL_FAILURE(create("deviceSettings"));
    setString("/path", dir_.str());
  }
  void TearDown() override { close(); }

  // Executes and waits until "finished" reads 1; a bounded wait. The first
  // failing call on the way (an error handed over by the module thread) is
  // returned: the execute itself when the thread failed before it returned.
  std::string run(const std::string& devices, const std::string& command) {
    setString("/device", devices);
    setString("/command", command);
    std::string failure;
    if (oxAPIModExecute(handle_, module_) != OX_SUCCESS) failure = lastError();
    const bool ended = testing::waitFor(
        [&] {
          int64_t finished = 0;
          if (oxAPIModGetInteger(handle_, module_, "/finished", &finished) != OX_SUCCESS) {
            if (failure.empty()) failure = lastError();
            return false;
          }
          return finished == 1;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5));
    if (!ended) {
      ADD_FAILURE() << "the command did not end";
      return failure;
    }
    // A failure handed over with the end is reported by the next call.
    int64_t ignored = 0;
    if (failure.empty() && oxAPIModGetInteger(handle_, module_, "/finished", &ignored) != OX_SUCCESS) {
      failure = lastError();
    }
    return failure;
  }
  // The result paths of a read of the results.
  std::set<std::string> results() {
    std::set<std::string> paths;
    read([&](const Node& node) {
      // Device nodes, not the parameters ("/device").
      const char* path = node.name.c_str();
      if (std::strncmp(path, "/dev", 4) == 0 && std::isdigit(static_cast<unsigned char>(path[4]))) {
        paths.insert(node.name);
      }
    });
    return paths;
  }
  std::string file(const std::string& name = "settings.xml") const { return (dir_.path() / name).string(); }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Root, format, head, then each child of "settings" as tag[serial,type].
  static std::string outline(const std::string& path) {
    static const char* const script =
        "import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "print(r.tag, r.get('format'))\n"
        "for c in r:\n"
        "    print(c.tag, c.get('deviceSerial', ''), c.get('deviceType', ''))\n";
    return testing::readWith({testing::kPython, "-c", script, path});
  }
  std::vector<std::string> writesTo(const std::string& device) {
    std::vector<std::string> out;
    for (const std::string& r : server_.writeRecord()) {
      if (r.find(" /" + device + "/") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  simserver::SimServer server_{[] {
    simserver::SimServerOptions o;
    o.tree = twoDevices();
    return o;
  }()};
  testing::TempDir dir_{"devsettings"};
};

TEST(DeviceSettingsPaths, FileNamesAreCleanedAndGivenTheExtension) {
  struct Case {
    const char* folder;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"/a", "settings", "/a/settings.xml"},
      {"/a/", "s", "/a/s.xml"},
      {"/a", "s.xml", "/a/s.xml.xml"},
      {"/a", "x&y", "/a/x&amp;y.xml"},
      {"/a", "x&amp;y", "/a/x&amp;y.xml"},
      {"/a", "../../up", "/a/up.xml"},
      {"/a", "..\\up", "/a/up.xml"},
      {"/a", "x<y>", "/a/x&lt;y&gt;.xml"},
      {"", "s", "s.xml"},
      {"/a", "/abs", "/a/abs.xml"},
      {"/a", "&#956;", "/a/\xce\xbc.xml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceSettingsSave::settingsFilePath(c.folder, c.name), c.path) << c.folder << " " << c.name;
  }
}

TEST_F(DeviceSettingsEndToEnd, DefaultsLimitsAndTheDeviceList) {
  EXPECT_EQ(getString("/filename"), "settings");
  EXPECT_EQ(getInt("/finished"), 0);
  EXPECT_EQ(getInt("/throwonerror"), 1);
  EXPECT_EQ(getString("/errortext"), "");
  EXPECT_THAT(DeviceSettingsSave::defaultSettingsFolder(), ::testing::EndsWith("/Kelvane/WebServer/setting"));
  setInt("/throwonerror", 7);
  EXPECT_EQ(getInt("/throwonerror"), 2);
  setInt("/throwonerror", -3);
  EXPECT_EQ(getInt("/throwonerror"), 0);
  EXPECT_NE(oxAPIModSetIntegerData(handle_, module_, "/finished", 1), OX_SUCCESS);

  for (const char* good : {"DEV8291", "dev8291 , dev2002", "dev8291,,dev2002", ""}) {
    setString("/device", good);
    EXPECT_EQ(getString("/device"), good);
  }
  for (const char* bad : {"dev8291,", "dev8291,devx", "abc"}) {
    setString("/device", bad);
    // The refusal comes back with the next call; the value stays set.
    char buffer[256] = {};
    uint32_t length = 0;
    EXPECT_NE(oxAPIModGetString(handle_, module_, "/device", buffer, &length, sizeof buffer), OX_SUCCESS)
        << bad;
    EXPECT_EQ(lastError(),
              std::string("One or more device serials in device list '") + bad + "' is ill formed");
    EXPECT_EQ(getString("/device"), bad);
  }
  // An empty list is refused by execute, which then runs nothing.
  setString("/device", "");
  EXPECT_NE(oxAPIModExecute(handle_, module_), OX_SUCCESS);
  EXPECT_EQ(lastError(),
            "Device has not been set. The parameter /device must be set to a device ID in order for "
            "the device settings module to work.");
}

TEST_F(DeviceSettingsEndToEnd, ReadHandsOverTheNodesOfBothDevicesOnce) {
  EXPECT_EQ(run("dev8291,DEV2002", "read"), "");
  const auto paths = results();
  EXPECT_TRUE(paths.count("/dev8291/demods/0/rate"));
  EXPECT_TRUE(paths.count("/dev2002/sigouts/0/amplitude"));
  EXPECT_TRUE(results().empty());
  // An unknown command runs nothing but ends the step.
  EXPECT_EQ(run("dev8291", "Read"), "");
  EXPECT_TRUE(results().empty());
}

TEST_F(DeviceSettingsEndToEnd, SaveWritesOneSectionPerDeviceAndKeepsOtherContent) {
  write(file(),
        "<settings format=\"6\"><ui a=\"1\"/><deviceSettings deviceSerial=\"dev1\"/>"
        "<deviceSettings deviceSerial=\"dev2\"/><deviceSettings deviceSerial=\"dev3\"/></settings>");
  EXPECT_EQ(run("dev2002,dev8291", "save"), "");
  EXPECT_EQ(getString("/errortext"), "");
  testing::readWith({"xmllint", "--noout", file()});
  EXPECT_EQ(outline(file()),
            "settings 6\nui  \nhead  \ndeviceSettings dev2002 VRXLI\ndeviceSettings dev8291 KT2LI\n");
  EXPECT_THAT(testing::fileText(file()), HasSubstr("<rate>837</rate>"));

  // An older layout becomes the current one with only the new sections.
  write(file(), "<deviceSettings deviceSerial=\"dev1\"/>");
  EXPECT_EQ(run("dev8291", "save"), "");
  EXPECT_EQ(outline(file()), "settings 6\nhead  \ndeviceSettings dev8291 KT2LI\n");

  // A file name holding "&" is stored as "&amp;".
  setString("/filename", "a&b");
  EXPECT_EQ(run("dev8291", "save"), "");
  EXPECT_TRUE(boost::filesystem::exists(file("a&amp;b.xml")));
}

TEST_F(DeviceSettingsEndToEnd, LoadBySerialAndForOneDeviceByType) {
  EXPECT_EQ(run("dev8291,dev2002", "save"), "");
  server_.tree().setDouble("/dev8291/demods/0/rate", 1.0);
  server_.tree().setDouble("/dev2002/demods/0/rate", 2.0);
  server_.tree().setInteger("/dev8291/extrefs/0/demodselect", 3);
  server_.clearWriteRecord();
  EXPECT_EQ(run("dev8291,dev2002", "load"), "");
  EXPECT_DOUBLE_EQ(server_.tree().get("/dev8291/demods/0/rate")->d, 1674.0);
  EXPECT_DOUBLE_EQ(server_.tree().get("/dev2002/demods/0/rate")->d, 837.0);
  // The demodulator selection reaches the device before its enable.
  const auto writes = writesTo("dev8291");
  const auto select = std::find(writes.begin(), writes.end(), "set /dev8291/extrefs/0/demodselect 0");
  const auto enable = std::find(writes.begin(), writes.end(), "set /dev8291/extrefs/0/enable 1");
  ASSERT_NE(select, writes.end());
  ASSERT_NE(enable, writes.end());
  EXPECT_LT(select, enable);

  // One device takes the first section of its type, whatever its serial.
  write(file(),
        "<settings format=\"6\"><deviceSettings deviceSerial=\"dev9\" deviceType=\"VRXLI\">"
        "<options/><nodes><demods><ch0><rate>55</rate></ch0></demods></nodes></deviceSettings></settings>");
  EXPECT_EQ(run("dev2002", "load"), "");
  EXPECT_DOUBLE_EQ(server_.tree().get("/dev2002/demods/0/rate")->d, 55.0);
  EXPECT_EQ(getString("/errortext"), "");
}

// Every message of the commands under each policy: 0 logs it, 1 reports it
// at the next module call (and the module runs further commands), 2 leaves
// it in "errortext" alone.
TEST_F(DeviceSettingsEndToEnd, EveryMessageUnderTheThreePolicies) {
  const std::string oldFormat = file("old.xml");
  const std::string twoSections = file("two.xml");
  write(oldFormat, "<ui a=\"1\"/>");
  write(twoSections,
        "<settings format=\"6\"><deviceSettings deviceSerial=\"dev2002\" deviceType=\"KT2LI\">"
        "<options/><nodes/></deviceSettings></settings>");
  struct Case {
    const char* fileName;
    const char* devices;
    const char* command;
    std::string message;  // given to the policy
    std::string title;    // of the second report under policy 1; empty for read
  };
  const Case cases[] = {
      {"missing", "dev8291", "load", "Settings file " + file("missing.xml") + " does not exist.",
       "Error during loading of settings"},
      {"two", "dev8291,dev2002", "load",
       "Settings file " + twoSections + " does not contain device settings for device dev8291",
       "Error during loading of settings"},
      {"two", "dev2002", "load",
       "Settings file " + twoSections + " does not contain suitable device settings for device dev2002",
       "Error during loading of settings"},
      {"old", "dev8291", "save",
       "Settings file " + oldFormat + " is an old format file containing only ui settings.",
       "Error during saving of settings"},
  };
  for (const Case& c : cases) {
    for (int64_t policy : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.command) + " " + c.devices + " " + c.fileName + " policy " +
                   std::to_string(policy));
      const std::string before = testing::fileText(oldFormat);
      setString("/filename", c.fileName);
      setInt("/throwonerror", policy);
      testing::CapturedLog log;
      const std::string failure = run(c.devices, c.command);
      if (policy == 1) {
        EXPECT_THAT(failure, ::testing::StartsWith(c.title + ": Exception: " + c.message));
        // The description's own lines reach the caller as lines.
        EXPECT_THAT(failure, HasSubstr(c.message + "\nSource: "));
        EXPECT_EQ(getString("/errortext"), c.title + ".");
      } else {
        EXPECT_EQ(failure, "");
        // With two devices the second one loads, which clears the text.
        const bool secondLoaded = std::string(c.devices) == "dev8291,dev2002";
        EXPECT_EQ(getString("/errortext"), secondLoaded ? "" : c.message);
        EXPECT_EQ(log.contains(c.message), policy == 0);
      }
      EXPECT_EQ(testing::fileText(oldFormat), before);
    }
  }
}

TEST_F(DeviceSettingsEndToEnd, FailuresOfTheServerTheFolderAndTheReaderCarryTheirTitles) {
  for (int64_t policy : {0, 1, 2}) {
    SCOPED_TRACE(policy);
    setInt("/throwonerror", policy);
    // An unknown first device ends the read before the second.
    std::string failure = run("dev7777,dev8291", "read");
    EXPECT_EQ(getString("/errortext"), "Error during device settings read-out.");
    EXPECT_EQ(failure.rfind("Error during device settings read-out: Exception: ", 0) == 0, policy == 1)
        << failure;
    EXPECT_EQ(results().count("/dev8291/demods/0/rate"), 0u);

    setString("/path", (dir_.path() / "nowhere").string());
    failure = run("dev8291", "save");
    EXPECT_EQ(getString("/errortext"), "Error during saving of settings.");
    EXPECT_EQ(failure.rfind("Error during saving of settings: Exception: Unable to write", 0) == 0,
              policy == 1)
        << failure;
    EXPECT_FALSE(boost::filesystem::exists(dir_.path() / "nowhere"));
    results();  // the save fetched the device: taken here
    setString("/path", dir_.str());

    // A file the XML reader refuses fails with an error of the reader.
    write(file("broken.xml"), "<settings><deviceSettings");
    setString("/filename", "broken");
    failure = run("dev8291", "load");
    EXPECT_EQ(getString("/errortext"), "Error loading settings.");
    EXPECT_EQ(failure.rfind("Error loading settings: ", 0) == 0, policy == 1) << failure;
    setString("/filename", "settings");
  }
  // The module thread still runs commands.
  setInt("/throwonerror", 1);
  EXPECT_EQ(run("dev8291", "save"), "");
  EXPECT_TRUE(boost::filesystem::exists(file()));
}

// A file that would block the module thread, exhaust the memory or overflow
// the parser's stack is refused by load and save alike before it is read; a
// save leaves it as it was, and the module goes on with the next command.
TEST_F(DeviceSettingsEndToEnd, FilesThatAreNoSettingsFilesAreRefusedBeforeTheyAreRead) {
  ASSERT_EQ(::mkfifo(file("fifo.xml").c_str(), 0600), 0);
  boost::filesystem::create_symlink("/dev/zero", file("zero.xml"));
  write(file("large.xml"), "<settings/>");
  boost::filesystem::resize_file(file("large.xml"), (64 << 20) + 1);  // sparse
  std::string deep = "<settings format=\"6\">";
  for (int i = 0; i < 30000; ++i) deep += "<a>";
  write(file("deep.xml"), deep);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", "it is not a regular file."},
      {"zero", "it is not a regular file."},
      {"large", "it holds 67108865 bytes, more than 67108864."},
      {"deep", "its elements nest deeper than 256 levels."},
  };
  for (const Case& c : cases) {
    setString("/filename", c.name);
    const std::string path = file(std::string(c.name) + ".xml");
    const std::string refusal = "Exception: Refused to read file '" + path + "': " + c.reason;
    for (const std::string command : {"load", "save"}) {
      SCOPED_TRACE(command + " " + c.name);
      const std::string title =
          command == "load" ? "Error during loading of settings" : "Error during saving of settings";
      EXPECT_THAT(run("dev8291", command), ::testing::StartsWith(title + ": " + refusal));
      EXPECT_EQ(getString("/errortext"), title + ".");
      results();
    }
  }
  // Nothing was replaced.
  EXPECT_TRUE(boost::filesystem::is_other(file("fifo.xml")));
  EXPECT_TRUE(boost::filesystem::is_symlink(file("zero.xml")));
  EXPECT_EQ(boost::filesystem::file_size(file("large.xml")), (64u << 20) + 1);
  EXPECT_EQ(testing::fileText(file("deep.xml")), deep);
  setString("/filename", "settings");
  EXPECT_EQ(run("dev8291", "save"), "");
  EXPECT_EQ(run("dev8291", "load"), "");
}

// A device that answers one value in a form the session cannot decode:
// the read fails and says why, so that no save writes a file that lacks
// that node (a later load would not restore it) and no read hands over the
// settings without it.
class DeviceSettingsUndecodable : public DeviceSettingsEndToEnd {
 protected:
  void SetUp() override {
    close();
    ASSERT_NO_FATAL_FAILURE(connect(undecodable_.port()));
    ASSERT_NO_FATAL_FAILURE(create("deviceSettings"));
    setString("/path", dir_.str());
  }

  simserver::SimServer undecodable_{[] {
    simserver::SimServerOptions o;
    o.tree = twoDevices();
    o.undecodableValues = {"/dev8291/demods/0/rate"};
    return o;
  }()};
};

TEST_F(DeviceSettingsUndecodable, AValueThatDoesNotDecodeFailsSaveAndRead) {
  const std::string before = "<settings format=\"6\"><deviceSettings deviceSerial=\"dev8291\"/></settings>";
  write(file(), before);
  struct Case {
    const char* command;
    const char* title;
  };
  for (const Case& c : {Case{"save", "Error during saving of settings"},
                        Case{"read", "Error during device settings read-out"}}) {
    SCOPED_TRACE(c.command);
    const std::string failure = run("dev8291", c.command);
    EXPECT_THAT(failure, ::testing::StartsWith(std::string(c.title) + ": Exception: "));
    EXPECT_THAT(failure, HasSubstr("Corrupted data detected")) << "the reason";
    EXPECT_EQ(getString("/errortext"), std::string(c.title) + ".");
    EXPECT_TRUE(results().empty()) << "no settings are handed over";
    EXPECT_EQ(testing::fileText(file()), before) << "the file is not replaced";
  }
  // The other device still saves.
  EXPECT_EQ(run("dev2002", "save"), "");
  EXPECT_THAT(testing::fileText(file()), HasSubstr("<rate>837</rate>"));
}

TEST(DeviceSettingsInterrupted, AnInterruptedSaveWritesNothing) {
  // Slow replies, so that the set lands while the first device is fetched.
  simserver::SimServerOptions options;
  options.tree = twoDevices();
  options.writeChunk = 16;
  options.chunkPause = std::chrono::milliseconds(20);
  simserver::SimServer server(options);
  testing::TempDir dir("devsettings");
  const std::string path = (dir.path() / "settings.xml").string();
  const std::string before =
      "<settings format=\"6\"><deviceSettings deviceSerial=\"dev8291\"/>"
      "<deviceSettings deviceSerial=\"dev2002\"/></settings>";
  std::ofstream(path) << before;

  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnect(handle, "127.0.0.1", server.port()), OX_SUCCESS);
  uint64_t module = 0;
  ASSERT_EQ(oxAPIModCreate(handle, &module, "deviceSettings"), OX_SUCCESS);
  ASSERT_EQ(oxAPIModSetString(handle, module, "/path", dir.str().c_str()), OX_SUCCESS);
  ASSERT_EQ(oxAPIModSetString(handle, module, "/device", "dev8291,dev2002"), OX_SUCCESS);
  ASSERT_EQ(oxAPIModSetString(handle, module, "/command", "save"), OX_SUCCESS);
  testing::CapturedLog log;
  ASSERT_EQ(oxAPIModExecute(handle, module), OX_SUCCESS);
  ASSERT_EQ(oxAPIModSetIntegerData(handle, module, "/throwonerror", 1), OX_SUCCESS);
  int64_t finished = 0;
  bool readable = true;
  testing::waitFor(
      [&] {
        readable = oxAPIModGetInteger(handle, module, "/finished", &finished) == OX_SUCCESS;
        return !readable || finished == 1;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(5));
  ASSERT_TRUE(readable);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(log.contains("Saving of settings interrupted"));
  // The sections of both devices are still there, as they were.
  EXPECT_EQ(testing::fileText(path), before);
  EXPECT_EQ(oxAPIModClear(handle, module), OX_SUCCESS);
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

// Reads of the results on one thread while another executes reads: each
// read takes whole results or none (seen by the thread sanitizer otherwise).
TEST_F(DeviceSettingsEndToEnd, ReadsWhileCommandsRunTakeWholeResults) {
  setString("/device", "dev8291");
  setString("/command", "read");
  const uint64_t module = module_;
  OXConnectionHandle handle = handle_;
  std::thread executor([&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(oxAPIModExecute(handle, module), OX_SUCCESS);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::size_t taken = 0;
  for (int i = 0; i < 100; ++i) {
    const auto paths = results();
    EXPECT_TRUE(paths.empty() || paths.count("/dev8291/demods/0/rate")) << paths.size();
    taken += paths.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  executor.join();
  run("dev8291", "read");
  taken += results().size();
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace orvex
