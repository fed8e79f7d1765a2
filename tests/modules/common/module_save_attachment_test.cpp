// A module's saving as its base makes it: the save parameters reach the save
// thread, the thread runs as the module's child, and saves asked for through
// the parameters or handed over as nodes end up in files or the writer.

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/test_module.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a test module against a simulated data server in the same process and watches what becomes
// of its saves. A test starts the module with a writer that records each request, with real file
// output, or with no saving, then drives it through its parameters or through saveNodes. Recorded
// requests arrive through the mutex and condition variable, on which waitForSaves blocks. The
// module must be started before any test body uses it, and TearDown ends it while the state its
// writer captures still exists.
struct SavingModule : ::testing::Test {
  // Members are built in this order and destroyed in reverse: the session's initializer needs the
  // server's port and the factory, so both stand above it.
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  TempDir folder{"modsave"};
  std::mutex mutex;
  std::condition_variable savedCondition;
  std::vector<SaveRequest> saved;
  std::shared_ptr<TestModule> module;

  void SetUp() override { session.connect(); }
  // Null when a test failed before starting a module. A test that has already stopped and joined
  // its module goes through both calls a second time here.
  void TearDown() override {
    if (!module) return;
    module->stop();
    module->join();
  }

  void startWithWriter() {
    auto writer = [this](SaveRequest& request) {
      std::lock_guard<std::mutex> lock(mutex);
      // Copied, because the request is only lent to the writer for the call while the test looks
      // at it later.
      saved.push_back(request);
      savedCondition.notify_all();
    };
    start(TestModule::Saving::writer, writer);
  }
  // The empty default writer serves the modes that record nothing, none and files.
  void start(TestModule::Saving saving, detail::SaveBackground::Writer writer = {}) {
    module = makeShared<TestModule>(session, carrier, "/tmp/testmodule", 0, saving, std::move(writer));
    // Set before start(), so that the module's thread cannot run while its results are still being
    // assigned.
    module->results = results();
    module->start();
  }
  // False after five seconds without enough saves. The predicate is checked before sleeping, so a
  // save recorded before this call is not missed.
  bool waitForSaves(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return savedCondition.wait_for(lock, 5s, [&] { return saved.size() >= count; });
  }
  // One node with one chunk of two samples, value 2.5 at timestamp 7 and -1.25 at 9; the CSV test
  // expects exactly these as its two data rows.
  static CoreNodeTree results() {
    CoreNodeTree tree;
    auto node = std::make_shared<oxData<CoreDouble>>(true);
    node->growBy(1);
    node->chunks().back()->data.emplace_back(7, 2.5);
    node->chunks().back()->data.emplace_back(9, -1.25);
    tree.insert("/dev8/demods/0/r", node);
    return tree;
  }
};

TEST_F(SavingModule, TheSaveThreadIsAChildStartedWithTheModuleAndEndedWithIt) {
  startWithWriter();
  ASSERT_NE(module->moduleSave(), nullptr);
  // Held in a local so that the same saver can still be asked after the module has been joined.
  const auto saver = module->moduleSave()->saver();
  EXPECT_TRUE(waitFor([&] { return saver->running(); }, 1s, 5ms)) << "attached in onStart";
  module->stop();
  module->join();
  EXPECT_FALSE(saver->running()) << "stopping the module stops its save thread";
}

TEST_F(SavingModule, TheDirectorySetByTheClientReachesTheWriter) {
  startWithWriter();
  module->setString("save/directory", folder.str());
  module->setString("save/filename", "run");
  module->setInt("save/save", 1);
  ASSERT_TRUE(waitForSaves(1));
  EXPECT_EQ(saved[0].settings.directory, folder.str());
  EXPECT_EQ(saved[0].fileName, "run");
  EXPECT_EQ(module->directory(), folder.str());
  EXPECT_EQ(module->getString("save/directory"), folder.str());
  // Polled, because the writer records the request before it returns, so waitForSaves can succeed
  // while save/save still reads 1.
  EXPECT_TRUE(waitFor([&] { return module->getInt("save/save") == 0; }, 2s, 5ms))
      << "shown idle once written";
}

// The end of a save ends the rest of a module thread: save/save reads 0
// long before the rest would be over.
TEST_F(SavingModule, AWrittenSaveEndsTheRestOfTheModule) {
  startWithWriter();
  // A rest of 60 s against a wait of 5 s below: the test can pass only if the rest is cut short.
  module->restMs = 60000;
  module->setInt("save/save", 1);
  ASSERT_TRUE(waitForSaves(1));
  EXPECT_TRUE(waitFor([&] { return module->getInt("save/save") == 0; }, 5s, 5ms));
}

TEST_F(SavingModule, NodesHandedToTheModuleAreSavedInItsDirectory) {
  startWithWriter();
  module->setString("save/directory", folder.str());
  module->getString("save/directory");  // the set is applied
  SaveSettings settings;
  settings.directory = "/elsewhere";  // the module's folder wins
  // No save/save is set here: handing over the nodes is itself the request, and its name argument
  // becomes the file name.
  module->saveNodes(results(), "handed", settings, DeviceType());
  ASSERT_TRUE(waitForSaves(1));
  EXPECT_EQ(saved[0].fileName, "handed");
  EXPECT_EQ(saved[0].settings.directory, folder.str());
  EXPECT_NE(saved[0].nodes.find("/dev8/demods/0/r"), saved[0].nodes.end());
}

TEST_F(SavingModule, AModuleWithoutSavingRefusesNodes) {
  start(TestModule::Saving::none);
  // The refusal reaches the caller as an exception from saveNodes itself, not through the module's
  // thread.
  EXPECT_THAT(
      thrownBy<OXAPIException>([&] { module->saveNodes(results(), "x", SaveSettings{}, DeviceType()); }),
      Threw<OXAPIException>("The module testModule cannot save nodes."));
}

// A real CSV file, read back by python's csv module: every row of the
// node's data file, its numbers as python parses them.
TEST_F(SavingModule, ACsvSaveReadsBackWithPython) {
  start(TestModule::Saving::files);
  module->setString("save/directory", folder.str());
  module->setString("save/filename", "csvrun");
  module->setInt("save/fileformat", 1);
  module->setString("save/csvseparator", ";");
  module->setInt("save/save", 1);
  module->getInt("save/save");
  ASSERT_TRUE(waitFor([&] { return module->getInt("save/save") == 0; }, 5s, 5ms)) << "the save never ended";
  std::vector<fs::path> files;
  // Searched recursively, since the save may put its files in a subfolder; files with "header" in
  // their name are left out, which leaves the node's data file alone.
  for (const auto& entry : fs::recursive_directory_iterator(folder.str())) {
    if (entry.path().extension() == ".csv" &&
        entry.path().filename().string().find("header") == std::string::npos)
      files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u) << "one data file below " << folder.str();
  // A row whose cells all parse as numbers prints as floats, so 7 becomes 7.0; the title row
  // raises ValueError and prints as its strings.
  const std::string out = readSavedWith(files[0].string(),
                                        "for row in rows:\n"
                                        "    try: print([float(cell) for cell in row])\n"
                                        "    except ValueError: print(row)\n");
  EXPECT_EQ(out,
            "['chunk', 'timestamp', 'value']\n"
            "[0.0, 7.0, 2.5]\n"
            "[0.0, 9.0, -1.25]\n")
      << files[0];
}

}  // namespace
}  // namespace orvex::testing
