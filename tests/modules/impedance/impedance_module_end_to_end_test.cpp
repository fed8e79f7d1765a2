// The impedance module through the exported module functions, on a
// connection to the simulated data server with one impedance analyzer: the
// run loop's requests and their ends, the input watcher, a module
// whose server goes away, and the user compensation files.

#include "oxAPI.h"

#include "modules/impedance/calibration_device_form.hpp"
#include "modules/impedance/calibration_json.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_impedance_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/file_contents.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;

class ImpedanceEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  // `binmsgOnly` for a module that connects again while its server is away
  // (ModuleClient::connectBinmsgOnly says why).
  void start(const simserver::ImpedanceInstrument& instrument = simserver::ImpedanceInstrument{},
             bool execute = true, bool binmsgOnly = false) {
    simserver::SimServerOptions options;
    simserver::addImpedanceInstrument(options.tree, "dev8000", instrument);
    server_ = std::make_unique<simserver::SimServer>(options);
    if (binmsgOnly) {
      ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(server_->port()));
    } else {
      ASSERT_NO_FATAL_FAILURE(connect(server_->port()));
    }
    ASSERT_NO_FATAL_FAILURE(create("impedanceModule"));
    setString("/path", dir_.str());
    setString("/device", "dev8000");
    if (execute) ModuleClient::execute();
  }
  void TearDown() override { close(); }

  // A bounded wait, not a measure of speed.
  static bool waitFor(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    return testing::waitFor(done, limit, std::chrono::milliseconds(20));
  }
  // Raises a request parameter and waits until the run loop has lowered it.
  void request(const char* path) {
    setInt(path, 1);
    ASSERT_TRUE(waitFor([&] { return getInt(path) == 0; })) << path;
    // The message is published in the same run step.
    getString("/message");
  }
  std::vector<std::string> writes(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& w : server_->writeRecord()) {
      if (w.find(part) != std::string::npos) out.push_back(w);
    }
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<simserver::SimServer> server_;
};

// --- Run loop ---

TEST_F(ImpedanceEndToEnd, DeviceSetsFrequenciesAndExpectedStatus) {
  start();
  setInt("/mode", 5);
  EXPECT_EQ(getDouble("/freq/start"), 80.0);
  EXPECT_EQ(getDouble("/freq/stop"), 5e6);
  EXPECT_EQ(getInt("/expectedstatus"), 5);
  EXPECT_EQ(getInt("/step"), 0);
}

TEST_F(ImpedanceEndToEnd, CalibrateWithoutStepsPreparesTheDeviceAndEndsInTheErrorState) {
  start();
  server_->clearWriteRecord();
  request("/calibrate");
  EXPECT_NE(getString("/message").find("Calibration failed."), std::string::npos) << getString("/message");
  EXPECT_EQ(getInt("/status"), 0);
  EXPECT_EQ(getInt("/step"), 0);
  // The first step of a compensation prepared the instrument and gave the
  // drive back its amplitude and range.
  const std::vector<std::string> expected{"setint /dev8000/imps/0/enable 1",
                                          "setint /dev8000/imps/0/auto/inputrange 1",
                                          "setint /dev8000/imps/0/auto/bw 0",
                                          "setint /dev8000/sigouts/0/enables/0 1",
                                          "setint /dev8000/imps/0/calib/internal/enable 1",
                                          "setint /dev8000/imps/0/calib/user/enable 0",
                                          "set /dev8000/sigouts/0/range 1",
                                          "set /dev8000/sigouts/0/amplitudes/0 0.29999999999999999"};
  std::vector<std::string> seen;
  for (const std::string& w : server_->writeRecord()) {
    if (w.rfind("get ", 0) != 0) seen.push_back(w);
  }
  // The step's own writes (ranges, drive, the child's set-up) lie between
  // the preparation and the restored drive.
  ASSERT_GE(seen.size(), expected.size()) << ::testing::PrintToString(seen);
  seen.erase(seen.begin() + 6, seen.end() - 2);
  EXPECT_EQ(seen, expected);
  EXPECT_NE(getString("/message").find("Started calibration step SHORT."), std::string::npos)
      << getString("/message");
}

TEST_F(ImpedanceEndToEnd, RequestsThatEndInTheErrorState) {
  testing::CapturedLog log;
  start();
  // Load checks that fail start nothing.
  setInt("/mode", 8);
  setDouble("/loads/0/r", 1000);
  setDouble("/loads/1/r", 5000);
  setDouble("/loads/2/r", 1e6);
  for (const char* c : {"/loads/0/c", "/loads/1/c", "/loads/2/c"}) setDouble(c, 0.0);
  server_->clearWriteRecord();
  request("/calibrate");
  EXPECT_EQ(getString("/message"), "Load values R1 and R2 are too close to each other.");
  EXPECT_EQ(writes("/imps/0/enable"), std::vector<std::string>{});

  // A transfer of an incomplete compensation transfers nothing.
  setInt("/mode", 5);
  request("/todevice");
  EXPECT_TRUE(log.contains("Status 0, expected 5"));
  EXPECT_EQ(
      getString("/message"),
      "The compensation is not complete (status 0, expected 5): nothing was transferred to the device.");
  // One that is complete but has no data says so.
  setInt("/mode", 0);
  request("/todevice");
  EXPECT_EQ(getString("/message"), "No calibration data available. Perform calibration first.");
  EXPECT_EQ(writes("vector "), std::vector<std::string>{});
}

// The server of the oxsimserver program serves lock-ins without the
// impedance analyser's compensation nodes: every request fails, each with
// its message, and the module takes the next.
TEST_F(ImpedanceEndToEnd, OnTheProgramsServerEveryRequestEndsWithItsMessage) {
  server_ = std::make_unique<simserver::SimServer>(simserver::exampleServerOptions({"dev8047"}));
  connect(server_->port());
  create("impedanceModule");
  setString("/path", dir_.str());
  setString("/filename", "comp");
  setString("/device", "dev8047");
  setInt("/mode", 1);
  ModuleClient::execute();
  struct Case {
    const char* request;
    std::string message;
  } cases[] = {
      {"/calibrate",
       "The compensation step failed: OXAPINotFoundException with status code: 16387 - Value or node not "
       "found. Extended information: Path '/dev8047/imps/0/output/demod'."},
      {"/save",
       "Saving the user compensation failed: OXAPINotFoundException with status code: 16387 - Value or "
       "node not found. Extended information: Path '/dev8047/system/impedance/calib/user/valid'."},
      {"/load", "File 'comp.cal' does not exist."},
      {"/todevice",
       "The compensation is not complete (status 0, expected 1): nothing was transferred to the device."},
  };
  for (const Case& c : cases) {
    request(c.request);
    EXPECT_NE(getString("/message").find(c.message), std::string::npos)
        << c.request << ": " << getString("/message");
  }
  EXPECT_EQ(getInt("/status"), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "no file";
}

TEST_F(ImpedanceEndToEnd, WatcherFollowsTheImpedanceModeAlsoWhileFinished) {
  struct Case {
    int64_t deviceMode;
    double before, after;
  };
  // Two-terminal mode wants the larger default load, four-terminal the
  // smaller; a load the client chose stays.
  const Case cases[] = {{1, 1000.0, 100000.0}, {0, 100000.0, 1000.0}, {1, 999.0, 999.0}, {0, 999.0, 999.0}};
  start(simserver::ImpedanceInstrument{}, false);
  for (const Case& c : cases) {
    setDouble("/loads/2/r", c.before);
    // A get waits until the module thread has applied the set.
    ASSERT_EQ(getDouble("/loads/2/r"), c.before);
    server_->instrumentSetInt("/dev8000/imps/0/mode", c.deviceMode);
    if (c.before != c.after) {
      EXPECT_TRUE(waitFor([&] { return getDouble("/loads/2/r") == c.after; })) << c.before;
    } else {
      // Each set is applied by a later run step than the one before it, so
      // the watcher has seen the new mode by the second.
      setString("/comment", "one");
      getString("/comment");
      setString("/comment", "two");
      getString("/comment");
      EXPECT_EQ(getDouble("/loads/2/r"), c.after);
    }
  }
}

// A module whose server goes away ends, as every module does: its thread
// stops, and what a client sets meanwhile waits, queued, for the thread that
// the next execute starts once the server is back.
TEST_F(ImpedanceEndToEnd, ModuleEndsWhenItsServerStopsAndTakesLaterSetsWhenItRunsAgain) {
  testing::CapturedLog log;
  start(simserver::ImpedanceInstrument{}, true, true);
  setString("/comment", "before");
  EXPECT_EQ(getString("/comment"), "before");
  simserver::SimServerOptions options;
  simserver::addImpedanceInstrument(options.tree, "dev8000", simserver::ImpedanceInstrument{});
  options.port = server_->port();
  server_->stop();

  ASSERT_TRUE(waitFor([&] {
    return log.contains("The impedanceModule module lost its connection to the data server and ends");
  }));
  EXPECT_TRUE(finished());
  // The loss goes to the next progress call, once.
  double progress = -1;
  EXPECT_NE(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
  EXPECT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS) << lastError();

  // A stopped module takes sets, applies none, and a get does not wait
  // for them.
  setString("/comment", "after");
  EXPECT_EQ(getString("/comment"), "before");
  EXPECT_EQ(oxAPIModExecute(handle_, module_), OX_ERROR_CONNECTION);
  EXPECT_NE(lastError().find("module lost its connection to the data server"), std::string::npos)
      << lastError();

  // Back on its port, the next execute connects the module again and its
  // thread applies the set that waited.
  server_ = std::make_unique<simserver::SimServer>(options);
  ModuleClient::execute();
  EXPECT_FALSE(finished());
  EXPECT_EQ(getString("/comment"), "after");
  // The module's thread, which logs, ends before the capture does.
  close();
}

// --- User compensation files ---

std::vector<uint8_t> patternBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(ImpedanceEndToEnd, SaveWritesTheDeviceBytesUnderAStrippedName) {
  simserver::ImpedanceInstrument instrument;
  // Larger than one vector block.
  instrument.userCompensation = patternBytes(200000);
  start(instrument);
  struct Case {
    const char* fileName;
    const char* file;
  };
  const Case cases[] = {{"comp", "comp.cal"},
                        {"comp.cal", "comp.cal.cal"},
                        {"a&b", "a&b.cal"},
                        {"../up", "up.cal"},
                        {"sub/inner", "subinner.cal"}};
  for (const Case& c : cases) {
    setString("/filename", c.fileName);
    request("/save");
    EXPECT_EQ(getString("/message"),
              std::string("Successfully saved user compensation as '") + c.file + "'.");
    const std::string text = testing::fileText(dir_.str() + "/" + c.file);
    EXPECT_TRUE(std::vector<uint8_t>(text.begin(), text.end()) == instrument.userCompensation) << c.file;
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "up.cal"));
}

TEST_F(ImpedanceEndToEnd, SaveFailuresLeaveFilesAlone) {
  simserver::ImpedanceInstrument instrument;
  instrument.userCompensation = patternBytes(100);
  instrument.userCompensationValid = 0;
  start(instrument);
  setString("/filename", "comp");
  request("/save");
  EXPECT_EQ(getString("/message"), "No valid user compensation found.");
  EXPECT_FALSE(fs::exists(dir_.path() / "comp.cal"));

  server_->tree().setInteger("/dev8000/system/impedance/calib/user/valid", 1);
  setString("/filename", "");
  request("/save");
  EXPECT_EQ(getString("/message"), "Filename cannot be empty. Will not save user compensation.");

  // A target that cannot be replaced is reported, and stays.
  fs::create_directory(dir_.path() / "held.cal");
  std::ofstream(dir_.str() + "/held.cal/inside") << "kept";
  setString("/filename", "held");
  request("/save");
  EXPECT_EQ(getString("/message"), "Cannot open file held.cal. Failed to save compensation data.");
  EXPECT_EQ(testing::fileText(dir_.str() + "/held.cal/inside"), "kept");
}

impedance::CalibData userCompensation() {
  impedance::CalibData d;
  d.mode = 7;
  d.device = "dev8000";
  d.comment = "by hand";
  d.start = 1e3;
  d.stop = 1e5;
  d.points = 3;
  impedance::writeDefaultFreqLimits(d);
  d.traces.assign(2, impedance::CalibTrace("", 3));
  for (auto& t : d.traces) {
    t.frequency = {1e3, 1e4, 1e5};
    t.currentRanges = {1e-3f};
    t.voltageRanges = {1.0f};
    t.shortData = t.open = t.load = t.commonMode = t.short2Pt = t.load2Pt = {{1, 2}, {3, 4}, {5, 6}};
  }
  return d;
}

TEST_F(ImpedanceEndToEnd, LoadParsesPacksUploadsAndStores) {
  start();
  std::string text;
  impedance::writeCalibTraceJSON(userCompensation(), text);
  std::ofstream(dir_.str() + "/a&b.cal") << text;
  setString("/filename", "a&b");
  server_->clearWriteRecord();
  request("/load");
  EXPECT_EQ(getString("/message"), "Successfully loaded user compensation 'a&b.cal'.");
  const auto stored = server_->tree().get("/dev8000/raw/impedance/calib/user/binarydata");
  ASSERT_TRUE(stored);
  std::vector<std::string> seen;
  for (const std::string& w : server_->writeRecord()) {
    if (w.rfind("get ", 0) != 0) seen.push_back(w);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"vector /dev8000/raw/impedance/calib/user/binarydata 0 " +
                                                std::to_string(stored->bytes.size()),
                                            "setint /dev8000/system/impedance/calib/internal/store 1"}));
  // What the instrument received, as an independent reader sees it.
  const std::string file = dir_.str() + "/received.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored->bytes.data()),
             static_cast<std::streamsize>(stored->bytes.size()));
  boost::property_tree::ptree tree;
  std::istringstream in(
      testing::readWith({testing::kPython, OX_TEST_DATA_DIR "/modules/impedance/read_device_form.py", file}));
  boost::property_tree::read_json(in, tree);
  EXPECT_EQ(tree.get<int>("mode"), 7);
  EXPECT_EQ(tree.get<int>("traceCount"), 2);
  EXPECT_EQ(tree.get<double>("stop"), 1e5);
  EXPECT_TRUE(tree.get<bool>("trailingZeros"));
}

TEST_F(ImpedanceEndToEnd, LoadFailuresUploadAndStoreNothing) {
  start();
  impedance::CalibData empty = userCompensation();
  empty.traces.clear();
  std::string noTraces;
  impedance::writeCalibTraceJSON(empty, noTraces);
  std::string wrongValue;
  impedance::writeCalibTraceJSON(userCompensation(), wrongValue);
  const size_t points = wrongValue.find("\"POINTS\": 3");
  ASSERT_NE(points, std::string::npos);
  wrongValue.replace(points, 11, "\"POINTS\": \"many\"");
  std::ofstream(dir_.str() + "/notjson.cal") << "this is no calibration";
  std::ofstream(dir_.str() + "/notraces.cal") << noTraces;
  std::ofstream(dir_.str() + "/badvalue.cal") << wrongValue;
  std::ofstream(dir_.path().parent_path().string() + "/outside.cal") << noTraces;
  const std::string failed = "'. \nPlease make sure you are using an original compensation file.";
  struct Case {
    const char* fileName;
    std::string message;
  };
  const Case cases[] = {
      {"notjson", "Failed to load user compensation 'notjson.cal" + failed},
      {"notraces", "Failed to load user compensation 'notraces.cal" + failed},
      {"badvalue", "Failed to load user compensation 'badvalue.cal" + failed},
      {"missing", "File 'missing.cal' does not exist."},
      {"../outside", "File 'outside.cal' does not exist."},
      {"", "Please choose a file to load a user compensation."},
  };
  for (const Case& c : cases) {
    setString("/filename", c.fileName);
    server_->clearWriteRecord();
    request("/load");
    EXPECT_EQ(getString("/message"), c.message) << c.fileName;
    EXPECT_EQ(writes("vector "), std::vector<std::string>{}) << c.fileName;
    EXPECT_EQ(writes("/store"), std::vector<std::string>{}) << c.fileName;
  }
  fs::remove(dir_.path().parent_path() / "outside.cal");
}

TEST_F(ImpedanceEndToEnd, SavedFileLoadsBack) {
  std::string text;
  impedance::writeCalibTraceJSON(userCompensation(), text);
  simserver::ImpedanceInstrument instrument;
  instrument.userCompensation.assign(text.begin(), text.end());
  start(instrument);
  setString("/filename", "x&y");
  // Both raised while the module is finished, so that its run loop finds
  // them together: taken one at a time, the save before the load, which
  // then finds the file.
  ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError();
  setInt("/load", 1);
  setInt("/save", 1);
  getInt("/save");
  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError();
  ASSERT_TRUE(waitFor([&] { return getInt("/save") == 0 && getInt("/load") == 0; }));
  getString("/message");
  EXPECT_EQ(getString("/message"), "Successfully loaded user compensation 'x&y.cal'.");
  EXPECT_EQ(testing::fileText(dir_.str() + "/x&y.cal"), text);
}

}  // namespace
}  // namespace orvex
