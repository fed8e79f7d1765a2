// Saves of a module's results through the exported module functions, on a
// connection to the simulated data server, where the save folder is shared,
// cannot be listed, fills up, or its saver is killed: every save gets a
// folder of its own, a save that cannot number its folder safely fails, no
// file under a final save name is ever half-written, and no earlier save is
// touched. Savers in processes of their own are this test program, running
// the disabled test ModuleSaveFiles.DISABLED_SavesInALoop.

#include "oxAPI.h"

#include "../../oxInterface/oxCore/FileSizeLimit.hpp"
#include "simserver/sim_acquisition_nodes.hpp"
#include "simserver/sim_server.hpp"
#include "support/file_contents.hpp"
#include "support/file_permissions.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/peer_process.hpp"
#include "support/saved_file_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDevice = "dev8047";

simserver::SimServerOptions serverOptions() {
  simserver::SimServerOptions options = simserver::acquisitionServerOptions(kDevice, 1);
  options.streamRate = 100000.0;
  return options;
}

// A data acquisition module holding one finished grid of `rows` x `cols`
// cells of four signals, which every save copies.
class Acquisition : public testing::ModuleClient {
 public:
  Acquisition(uint16_t port, int64_t rows, int64_t cols) {
    connect(port, OX_API_LEVEL_6);
    create("dataAcquisitionModule");
    setString("device", kDevice);
    setInt("type", 0);
    setInt("grid/rows", rows);
    setInt("grid/cols", cols);
    for (const char* signal : {"x", "y", "r", "theta"})
      subscribe(std::string("/") + kDevice + "/demods/0/sample." + signal);
    execute();
    waitFinished();
  }

  // Asks for a save of the results under `name` in the format and waits for
  // it to end; the failure that the module reported on the way, if any.
  std::string save(const std::string& name) {
    EXPECT_EQ(oxAPIModSave(handle_, module_, name.c_str()), OX_SUCCESS) << lastError();
    std::string failure;
    int64_t saving = 1;
    testing::waitFor(
        [&] {
          const OXResult_enum result = oxAPIModGetInteger(handle_, module_, "save/save", &saving);
          if (result != OX_SUCCESS && failure.empty()) {
            failure = std::to_string(result) + " " + lastError();
            saving = 1;
          }
          return saving == 0;
        },
        60s, 2ms);
    EXPECT_EQ(saving, 0) << "the save never ended";
    return failure;
  }
};

// Every regular file below the folder, by its path relative to it, with its
// bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (fs::is_regular_file(it->symlink_status()))
      files[fs::relative(it->path(), folder).string()] = testing::fileText(it->path());
  }
  return files;
}

std::set<std::string> foldersIn(const fs::path& folder) {
  std::set<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (fs::is_directory(it->status())) names.insert(it->path().filename().string());
  }
  return names;
}

// Opens every HDF5 file below the folder whose name is a save's final name
// with h5py and reads every dataset of it whole; prints "whole N" for N
// such files, or the first that is not with the reason.
constexpr const char* kReadAllSaves = R"(
import glob, os, sys, h5py
files = sorted(glob.glob(os.path.join(sys.argv[1], '**', '*.h5'), recursive=True))
def read(name, obj):
    if isinstance(obj, h5py.Dataset):
        obj[()]
for path in files:
    try:
        with h5py.File(path, 'r') as f:
            if len(f.keys()) == 0:
                raise ValueError('no group')
            f.visititems(read)
    except Exception as e:
        print('broken', path, e)
        sys.exit(0)
print('whole', len(files))
)";

std::string readAllSaves(const fs::path& folder) {
  return testing::readWith({testing::kPython, "-c", kReadAllSaves, folder.string()});
}

class ModuleSaveFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new simserver::SimServer(serverOptions()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A saver in a process of its own, saving `count` times (0: until it is
  // killed) into `folder`, with the size of a file limited to `fileLimit`
  // bytes after its first save when that is not 0; with a `go` pipe (a
  // FIFO), it saves once for every byte it reads from it.
  std::unique_ptr<testing::PeerProcess> startSaver(const fs::path& folder, int count, uint64_t fileLimit = 0,
                                                   const fs::path& go = fs::path()) {
    const testing::ScopedEnv start("OX_SAVE_LOOP_GO", go.c_str());
    const testing::ScopedEnv dir("OX_SAVE_LOOP_DIR", folder.c_str());
    const testing::ScopedEnv saves("OX_SAVE_LOOP_COUNT", std::to_string(count).c_str());
    const testing::ScopedEnv limit("OX_SAVE_LOOP_LIMIT", std::to_string(fileLimit).c_str());
    char self[4096] = {};
    EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    return std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        self, "--gtest_also_run_disabled_tests", "--gtest_filter=ModuleSaveFiles.DISABLED_SavesInALoop"});
  }
  // The saver's lines up to the one that starts with `last`, which is
  // expected within `limit`.
  static std::vector<std::string> linesUntil(testing::PeerProcess& saver, const std::string& last,
                                             std::chrono::seconds limit) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string line = saver.readLine(limit);
      if (line.rfind("saves: ", 0) != 0) continue;
      lines.push_back(line);
      if (line.rfind(last, 0) == 0) return lines;
    }
    ADD_FAILURE() << "no line " << last;
    return lines;
  }

  static simserver::SimServer* server_;
};

simserver::SimServer* ModuleSaveFiles::server_ = nullptr;

// The saver of the tests below: one data acquisition module on a server of
// its own, saving as the environment says, a line per save on its output.
TEST_F(ModuleSaveFiles, DISABLED_SavesInALoop) {
  const char* folder = std::getenv("OX_SAVE_LOOP_DIR");
  ASSERT_NE(folder, nullptr);
  const int count = std::atoi(std::getenv("OX_SAVE_LOOP_COUNT"));
  const uint64_t limit = std::strtoull(std::getenv("OX_SAVE_LOOP_LIMIT"), nullptr, 10);
  const char* go = std::getenv("OX_SAVE_LOOP_GO");
  Acquisition module(server_->port(), 20, 1000);
  module.setString("save/directory", folder);
  module.setInt("save/fileformat", 4);
  std::printf("saves: ready\n");
  std::fflush(stdout);
  // With a pipe to start them, the savers of one test save in step: each
  // save when the test writes a byte for it, all as one.
  int steps = -1;
  if (go != nullptr && *go != '\0') steps = ::open(go, O_RDONLY);
  for (int i = 0; count == 0 || i < count; ++i) {
    char step = 0;
    if (steps >= 0 && ::read(steps, &step, 1) != 1) break;
    const std::string failure = module.save("run");
    std::printf("saves: %s\n", failure.empty() ? "saved" : ("failed " + failure).c_str());
    std::fflush(stdout);
    if (i == 0 && limit != 0) limitFileSize(limit);
  }
  if (steps >= 0) ::close(steps);
  std::printf("saves: done\n");
  std::fflush(stdout);
}

// A module just made names its saves after the module, and its HDF5 files
// carry the module's short name: a save on read of the data acquisition
// module, with nothing named, makes dataAcquisitionModule_000.
TEST_F(ModuleSaveFiles, SavesAreNamedAfterTheModuleAndCarryItsShortName) {
  const struct {
    const char* module;
    const char* fileName;
  } defaults[] = {{"dataAcquisitionModule", "dataAcquisitionModule"},
                  {"trigger", "trigger"},
                  {"record", "trigger"},
                  {"scopeModule", "scopeModule"},
                  {"zoomFFT", "zoomFFT"},
                  {"quantumAnalyzerModule", "quantumAnalyzerModule"},
                  {"sweep", "sweeper"}};
  for (const auto& d : defaults) {
    testing::ModuleClient client;
    client.connect(server_->port(), OX_API_LEVEL_6);
    client.create(d.module);
    // The sweeper answers only once it has its device.
    if (std::string(d.module) == "sweep") client.setString("device", kDevice);
    EXPECT_EQ(client.getString("save/filename"), d.fileName) << d.module;
  }
  testing::TempDir dir("modsave_names");
  Acquisition module(server_->port(), 1, 10);
  module.setString("save/directory", dir.str());
  module.setInt("save/fileformat", 4);
  module.setInt("save/saveonread", 1);
  module.read([](const testing::ModuleClient::Node&) {});
  ASSERT_TRUE(testing::waitFor([&] { return module.getInt("save/save") == 0; }, 60s));
  EXPECT_EQ(foldersIn(dir.path()), std::set<std::string>{"dataAcquisitionModule_000"});
  const fs::path file = dir.path() / "dataAcquisitionModule_000" / "dataAcquisitionModule_00000.h5";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(testing::readSavedWith(file.string(), "print(f.attrs['module'])"), "DAQ\n");
}

// A save folder that can be written but not listed: the save fails with the
// reason, makes no folder, and the earlier saves stay exactly as they were.
TEST_F(ModuleSaveFiles, AFolderThatCannotBeListedFailsTheSaveAndTouchesNoEarlierOne) {
  // Before the module's threads start, so that they inherit it.
  const testing::PermissionsBind bind;
  testing::TempDir dir("modsave_unlisted");
  Acquisition module(server_->port(), 1, 10);
  module.setString("save/directory", dir.str());
  for (const int64_t format : {4, 0, 1}) {
    module.setInt("save/fileformat", format);
    EXPECT_EQ(module.save("run"), "");
  }
  const auto before = filesBelow(dir.path());
  EXPECT_EQ(foldersIn(dir.path()), (std::set<std::string>{"run_000", "run_001", "run_002"}));
  fs::permissions(dir.path(), fs::owner_write | fs::owner_exe);
  for (const int64_t format : {4, 0, 1}) {
    SCOPED_TRACE(format);
    module.setInt("save/fileformat", format);
    EXPECT_EQ(module.save("run"), std::to_string(OX_ERROR_FILE) + " Nothing was saved to " + dir.str() +
                                      ": the folder cannot be listed, so the save cannot be numbered past "
                                      "the saves in it (Permission denied).");
  }
  fs::permissions(dir.path(), fs::owner_all);
  EXPECT_EQ(filesBelow(dir.path()), before);
}

// Two modules of one process save one name into one folder at the same
// moment, again and again: every save gets a folder of its own, none fails,
// and every file reads whole.
TEST_F(ModuleSaveFiles, TwoModulesSavingOneNameAtOnceNeverCollide) {
  testing::TempDir dir("modsave_two");
  Acquisition first(server_->port(), 1, 10), second(server_->port(), 1, 10);
  for (Acquisition* module : {&first, &second}) {
    module->setString("save/directory", dir.str());
    module->setInt("save/fileformat", 4);
  }
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::string other;
    std::thread thread([&] { other = second.save("run"); });
    EXPECT_EQ(first.save("run"), "") << round;
    thread.join();
    EXPECT_EQ(other, "") << round;
  }
  EXPECT_EQ(foldersIn(dir.path()).size(), 2u * kRounds);
  EXPECT_EQ(readAllSaves(dir.path()), "whole " + std::to_string(2 * kRounds) + "\n");
}

// The same with two processes. Each saver reads its steps from a pipe of
// its own: from one shared pipe, a saver that opened it late could find
// both bytes of a round taken by the other.
TEST_F(ModuleSaveFiles, TwoProcessesSavingOneNameAtOnceNeverCollide) {
  testing::TempDir dir("modsave_procs");
  testing::TempDir sync("modsave_go");
  const fs::path goOne = sync.path() / "one", goTwo = sync.path() / "two";
  for (const fs::path& go : {goOne, goTwo}) ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  constexpr int kSaves = 20;
  auto one = startSaver(dir.path(), kSaves, 0, goOne);
  auto two = startSaver(dir.path(), kSaves, 0, goTwo);
  for (testing::PeerProcess* saver : {one.get(), two.get()}) linesUntil(*saver, "saves: ready", 120s);
  const int steps[] = {::open(goOne.c_str(), O_WRONLY), ::open(goTwo.c_str(), O_WRONLY)};
  for (const int fd : steps) ASSERT_GE(fd, 0);
  for (int round = 0; round < kSaves; ++round) {
    for (const int fd : steps) ASSERT_EQ(::write(fd, "s", 1), 1);
    for (testing::PeerProcess* saver : {one.get(), two.get()}) {
      EXPECT_EQ(linesUntil(*saver, "saves: ", 60s), std::vector<std::string>{"saves: saved"}) << round;
    }
  }
  for (const int fd : steps) ::close(fd);
  for (testing::PeerProcess* saver : {one.get(), two.get()}) linesUntil(*saver, "saves: done", 60s);
  EXPECT_EQ(foldersIn(dir.path()).size(), 2u * kSaves);
  EXPECT_EQ(readAllSaves(dir.path()), "whole " + std::to_string(2 * kSaves) + "\n");
}

// A saver killed at any moment of its saves leaves no file under a final
// save name that does not read whole, and takes no earlier save with it.
TEST_F(ModuleSaveFiles, AKilledSaverLeavesNoHalfWrittenFileUnderAFinalName) {
  testing::TempDir dir("modsave_killed");
  std::map<std::string, std::string> earlier;
  for (const auto delay : {0ms, 5ms, 13ms, 29ms, 61ms, 125ms}) {
    SCOPED_TRACE(delay.count());
    auto saver = startSaver(dir.path(), 0);
    linesUntil(*saver, "saves: saved", 120s);
    // Somewhere in the saves that follow.
    std::this_thread::sleep_for(delay);
    saver->stop(SIGKILL);
    // What the saves before this saver left stays as it was.
    const auto now = filesBelow(dir.path());
    for (const auto& [name, bytes] : earlier) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name;
      EXPECT_EQ(found->second, bytes) << name;
    }
    earlier.clear();
    for (const auto& [name, bytes] : now) {
      if (fs::path(name).extension() == ".h5") earlier.emplace(name, bytes);
    }
  }
  const std::string read = readAllSaves(dir.path());
  EXPECT_EQ(read.rfind("whole ", 0), 0u) << read;
}

// A disk that fills up during the saves: the saves that find no room fail
// and leave neither a file nor a folder of their own, and the saves before
// them read whole.
TEST_F(ModuleSaveFiles, SavesOntoAFullDiskFailAndLoseNothingSavedBefore) {
  testing::TempDir dir("modsave_full");
  // Room for the first save's file and less than the next's.
  auto saver = startSaver(dir.path(), 3, 50000);
  const auto lines = linesUntil(*saver, "saves: done", 120s);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "saves: saved");
  for (std::size_t i = 2; i < 4; ++i) EXPECT_EQ(lines[i].rfind("saves: failed ", 0), 0u) << lines[i];
  EXPECT_EQ(foldersIn(dir.path()), std::set<std::string>{"run_000"});
  EXPECT_EQ(readAllSaves(dir.path()), "whole 1\n");
}

}  // namespace
}  // namespace orvex
