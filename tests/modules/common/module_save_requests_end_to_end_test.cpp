// What a save asks of a module that saves, under every name that saves,
// through the exported module functions on the simulated server, the files
// read back by h5py, scipy and Python's csv reader:
// - a set of save/filename restarts a running measurement, as a change of
//   its settings does;
// - a save asked for in the same sets (oxAPIModSave, or save/save 1 right
//   after a set of save/filename or save/directory) writes what the module
//   held before that restart, under the name it was asked with, whatever
//   name is set after it;
// - a read that takes nodes without a chunk, with save/saveonread 1, writes
//   a folder of the empty nodes; one that takes no node writes nothing;
// - a set that fails just before a read is reported once: by the read, or,
//   when the module refused it while the read waited for it, by the next
//   call.

#include "oxAPI.h"

#include "saving_module_setups.hpp"

#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using testing::ModuleClient;
using testing::waitFor;
using namespace saving;

// Many more frames than a test waits for.
constexpr int64_t kFrames = 100000;

// A module of a name that saves, set up to measure for longer than any test
// waits; `showsRestart`, where a restart shows from outside, is the progress
// it reaches before a rename, which then takes it back below: at once, or,
// where the module publishes its progress at the end of its next pass
// (`progressLater`), as soon as it does.
struct Saver {
  const char* module;
  std::function<void(ModuleClient&)> setUp;
  std::string recorded;
  double showsRestart;
  bool progressLater = false;
};

std::vector<Saver> everySaver() {
  return {
      {"dataAcquisitionModule",
       [](ModuleClient& m) {
         onDevice(m);
         m.setInt("type", 0);
         m.setInt("grid/cols", 100);
         m.setInt("count", 100000);
         m.subscribe(std::string(kSample) + ".x");
       },
       std::string(kSample) + ".x", 3e-5, true},
      {"trigger", [](ModuleClient& m) { recorderOnTheAuxInput(m, 0.0, kFrames); }, kSample, 2e-5},
      {"record", [](ModuleClient& m) { recorderOnTheAuxInput(m, 0.0, kFrames); }, kSample, 2e-5},
      {"scopeModule",
       [](ModuleClient& m) {
         m.setInt("mode", 0);
         m.subscribe(kScope);
       },
       kScope, 0},
      {"sweep",
       [](ModuleClient& m) {
         onDevice(m);
         m.setString("gridnode", "oscs/0/freq");
         m.setDouble("start", 99e3);
         m.setDouble("stop", 101e3);
         m.setInt("samplecount", 400);
         m.setDouble("settling/time", 0.0);
         m.setDouble("averaging/tc", 0.0);
         m.setDouble("averaging/time", 0.0);
         m.setInt("averaging/sample", 2);
         m.setInt("endless", 1);
         m.subscribe(kSample);
       },
       kSample, 0.2},
      {"zoomFFT",
       [](ModuleClient& m) {
         onDevice(m);
         m.setString("mode", "frequency");
         // A complete spectrum every half second.
         m.setInt("bit", 9);
         m.setInt("endless", 1);
         m.subscribe(kSample);
       },
       kSample, 0.3},
      {"quantumAnalyzerModule",
       [](ModuleClient& m) {
         m.setInt("historylength", 100000);
         m.subscribe(kQaWave);
       },
       kQaWave, 0},
  };
}

class ModuleSaveRequests : public ::testing::Test, protected ModuleClient {
 protected:
  static void SetUpTestSuite() { server_ = new simserver::SimServer(serverOptions(200)); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override { close(); }

  void start(const Saver& saver) {
    close();
    connect(server_->port(), OX_API_LEVEL_6);
    create(saver.module);
    saver.setUp(*this);
  }
  // Whether a call succeeded; false where it reported that a save found
  // nothing to write, failing on any other text. A save's failure comes
  // with the next call of the session, which may be the one that asked
  // for it.
  bool foundResults(OXResult_enum result) {
    if (result == OX_SUCCESS) return true;
    const std::string why = lastError();
    EXPECT_NE(why.find("the module holds no results"), std::string::npos) << why;
    return false;
  }
  // save/save back at 0; false when the save ended saying that the module
  // held nothing yet (it is asked again then).
  bool saveWritten() {
    bool nothing = false;
    EXPECT_TRUE(waitFor(
        [&] {
          int64_t value = -1;
          if (foundResults(oxAPIModGetInteger(handle_, module_, "save/save", &value))) return value == 0;
          nothing = true;
          return false;
        },
        kLimit, std::chrono::milliseconds(10)));
    return !nothing;
  }
  // Asks for a save by `ask` (false where one of its calls reported that
  // the save found nothing) until one finds results to write; each that
  // finds none has restarted the run (a data acquisition module's first
  // grid comes later than a recorder's frame), so the next waits longer.
  void saveUntilWritten(const std::function<bool()>& ask) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    std::chrono::milliseconds pause{100};
    do {
      const bool asked = ask();
      if (saveWritten() && asked) return;
      std::this_thread::sleep_for(pause);
      pause = std::min(2 * pause, std::chrono::milliseconds(4000));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "no save found results to write";
  }
  static std::set<std::string> foldersIn(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
      if (fs::is_directory(it->status())) names.insert(it->path().filename().string());
    }
    return names;
  }
  // The chunks of `path` in the HDF5 file of save folder `saved`, as h5py
  // reads them: one group per chunk.
  static int chunksInFile(const fs::path& saved, const std::string& name, const std::string& path) {
    const fs::path file = saved / (name + "_00000.h5");
    if (!fs::exists(file)) {
      ADD_FAILURE() << "no " << file;
      return 0;
    }
    const std::string script =
        "norm = lambda x: x.replace('.', '/')\n"
        "node = norm(sys.argv[2].lstrip('/'))\n"
        "def holds(g):\n"
        "    names = []\n"
        "    f[g].visit(names.append)\n"
        "    return any(norm(x) == node or norm(x).startswith(node + '/') for x in names)\n"
        "print(sum(1 for g in f if holds(g)))\n";
    return std::stoi(testing::readSavedWith(file.string(), script, {path}));
  }

  static simserver::SimServer* server_;
  testing::TempDir folder_;
};

simserver::SimServer* ModuleSaveRequests::server_ = nullptr;

TEST_F(ModuleSaveRequests, ANameRestartsTheRunAndTheSaveAskedWithItWritesWhatTheModuleHeld) {
  for (const Saver& saver : everySaver()) {
    SCOPED_TRACE(saver.module);
    start(saver);
    const fs::path first = folder_.path() / saver.module / "first";
    const fs::path second = folder_.path() / saver.module / "second";
    setString("save/directory", first.string());
    setInt("save/fileformat", 4);
    execute();

    if (saver.showsRestart > 0) {
      ASSERT_TRUE(waitFor([&] { return progress() >= saver.showsRestart; }, kLimit)) << progress();
      const double before = progress();
      setString("save/filename", "renamed");
      // A get waits for the set; the progress of a module that goes on
      // grows, or starts a new sweep or spectrum, far later.
      EXPECT_EQ(getString("save/filename"), "renamed");
      if (saver.progressLater) {
        EXPECT_TRUE(waitFor([&] { return progress() < before; }, kLimit))
            << "a running measurement restarts at a rename: progress " << before << ", then " << progress();
      } else {
        EXPECT_LT(progress(), before) << "a running measurement restarts at a rename";
      }
    }

    // The name given to oxAPIModSave names its save, whatever is set at once
    // after it, and the restart that both names ask for leaves the save
    // what the module held.
    saveUntilWritten([&] {
      const bool asked = foundResults(oxAPIModSave(handle_, module_, "asked"));
      return foundResults(oxAPIModSetString(handle_, module_, "save/filename", "after")) && asked;
    });
    EXPECT_EQ(foldersIn(first).count("after_000"), 0u) << "the save went under the name set after it";
    ASSERT_EQ(foldersIn(first).count("asked_000"), 1u);
    EXPECT_GT(chunksInFile(first / "asked_000", "asked", saver.recorded), 0);
    EXPECT_EQ(getString("save/filename"), "after");

    // A new folder, and save/save 1 right after it: the same.
    saveUntilWritten([&] {
      const bool set =
          foundResults(oxAPIModSetString(handle_, module_, "save/directory", second.string().c_str()));
      return foundResults(oxAPIModSetIntegerData(handle_, module_, "save/save", 1)) && set;
    });
    ASSERT_EQ(foldersIn(second).count("after_000"), 1u);
    EXPECT_GT(chunksInFile(second / "after_000", "after", saver.recorded), 0);
    EXPECT_EQ(foldersIn(first).count("after_000"), 0u);
  }
}

// A new name while a result is being made: the data acquisition module's
// grid being filled (its rows forced one by one, so that no other comes)
// and the zoom FFT's spectrum being refined, the name given by oxAPIModSave
// or by a set of save/filename followed by save/save 1. The restart lets
// that one go and keeps the finished ones: the read after the name hands
// them all out, in the order they were made, each flagged finished, and
// nothing of the one being made; the run after the name adds its own after
// them.
TEST_F(ModuleSaveRequests, ANameLetsTheResultBeingMadeGoAndKeepsTheFinishedOnes) {
  struct Row {
    Saver saver;
    // Brings the run to finished results and one being made; how many
    // finished ones there are at least.
    std::function<uint64_t(ModuleClient&)> finishedAndOneBeingMade;
    // Whether a chunk that a read hands out is finished.
    std::function<bool(const OXModuleEvent&)> finished;
    // Whether the run after the name makes nothing by itself.
    bool nothingAfter;
  };
  constexpr int64_t kRows = 3;
  constexpr int64_t kGrids = 100;
  // Rows forced one at a time, each once the one before is in: two grids
  // finished and the third two rows in.
  const auto forcedRows = [](ModuleClient& m) -> uint64_t {
    for (int64_t row = 1; row <= 2 * kRows + 2; ++row) {
      m.setInt("forcetrigger", 1);
      const double reached = (static_cast<double>(row / kRows) + static_cast<double>(row % kRows) / kRows) /
                             static_cast<double>(kGrids);
      EXPECT_TRUE(waitFor([&] { return m.progress() >= reached - 1e-9; }, kLimit))
          << "row " << row << ", progress " << m.progress();
    }
    return 2;
  };
  // A complete spectrum, and a new name: the run after it refines its
  // first spectrum (16, 32, ... points), kept beside the complete ones from
  // before. Once that is half refined, the new name of the case comes; a
  // run that was seen only complete is named anew again.
  const auto refinedSpectra = [](ModuleClient& m) -> uint64_t {
    EXPECT_TRUE(waitFor([&] { return m.progress() >= 1.0; }, kLimit)) << "a complete spectrum";
    int names = 0;
    double last = 1.0;
    EXPECT_TRUE(waitFor(
        [&] {
          if (last >= 1.0) {
            const std::string name = "first" + std::to_string(names++);
            m.setString("save/filename", name);
            // The get waits for the set, and so for the restart.
            EXPECT_EQ(m.getString("save/filename"), name);
          }
          last = m.progress();
          return last >= 0.2 && last <= 0.75;
        },
        kLimit, std::chrono::milliseconds(5)))
        << "a spectrum being refined; progress " << last;
    return 1;
  };
  const std::vector<Saver> savers = everySaver();
  const Saver& zoomFFT = *std::find_if(savers.begin(), savers.end(),
                                       [](const Saver& s) { return std::string(s.module) == "zoomFFT"; });
  const std::vector<Row> rows = {
      {{"dataAcquisitionModule",
        [](ModuleClient& m) {
          onDevice(m);
          // A level the auxiliary input never reaches: only the forced
          // triggers cut rows.
          m.setString("triggernode", std::string(kAuxIn) + ".auxin0");
          m.setInt("type", 1);
          m.setDouble("level", 10.0);
          m.setDouble("holdoff/time", 0.0);
          m.setInt("grid/rows", kRows);
          m.setInt("grid/cols", 50);
          m.setInt("count", kGrids);
          m.subscribe(std::string(kSample) + ".x");
        },
        std::string(kSample) + ".x", 0},
       forcedRows,
       [](const OXModuleEvent& event) { return (event.header->flags & 1) != 0; },
       true},
      {zoomFFT, refinedSpectra,
       // The record's flags: bit 3, a complete transform.
       [](const OXModuleEvent& event) { return (static_cast<const uint8_t*>(event.value)[16] & 8) != 0; },
       false},
  };
  enum class Road { modSave, nameThenSave };
  for (const Row& row : rows) {
    for (const Road road : {Road::modSave, Road::nameThenSave}) {
      const std::string name = road == Road::modSave ? "modsave" : "namethensave";
      SCOPED_TRACE(std::string(row.saver.module) + ", " + name);
      start(row.saver);
      const fs::path folder = folder_.path() / "beingmade" / row.saver.module;
      setString("save/directory", folder.string());
      setInt("save/fileformat", 4);
      execute();
      const uint64_t finishedBefore = row.finishedAndOneBeingMade(*this);

      if (road == Road::modSave) {
        ASSERT_EQ(oxAPIModSave(handle_, module_, name.c_str()), OX_SUCCESS) << lastError();
      } else {
        setString("save/filename", name);
        setInt("save/save", 1);
      }
      ASSERT_TRUE(saveWritten()) << "the finished results were there to save";
      struct Taken {
        uint64_t changed;
        bool finished;
      };
      std::vector<Taken> taken;
      read([&](const Node& node) {
        if (node.name != row.saver.recorded) return;
        for (uint64_t k = 0; k < node.chunks; ++k) {
          const OXModuleEvent* event = chunk(k);
          taken.push_back({event->header->changedTimestamp, row.finished(*event)});
        }
      });
      std::ostringstream said;
      for (const Taken& t : taken) said << " " << t.changed << (t.finished ? "" : " (not finished)");
      SCOPED_TRACE("the read after the name:" + said.str());

      // The finished results all there, in their order; the run after the
      // name adds no more than the one it makes, last.
      uint64_t finishedTaken = 0;
      for (std::size_t k = 0; k < taken.size(); ++k) {
        if (taken[k].finished) ++finishedTaken;
        if (k + 1 < taken.size()) {
          EXPECT_TRUE(taken[k].finished)
              << "chunk " << k << " is not finished: the one being made at the name";
          EXPECT_LT(taken[k].changed, taken[k + 1].changed) << "chunk " << k << " out of order";
        }
      }
      EXPECT_GE(finishedTaken, finishedBefore) << "a finished result went at the name";
      if (row.nothingAfter) {
        EXPECT_EQ(taken.size(), finishedBefore) << "the finished ones, and nothing of the one being made";
        if (!taken.empty()) {
          EXPECT_TRUE(taken.back().finished) << "the one being made at the name";
        }
      }
    }
  }
}

// A save on read saves what the read takes, whatever it holds: a read of a
// recorder before its first frame takes its nodes without a chunk, and each
// such read writes a numbered folder of those empty nodes, in every format
// (CSV: the structure file alone; MAT: a file of the empty cells; HDF5: the
// folder alone, with no group to write). Only a
// read that takes no node at all (a module that has not run) writes
// nothing. save/save goes back to 0 either way, without a word.
TEST_F(ModuleSaveRequests, ASaveOnReadOfAReadThatTookNoChunkWritesTheEmptyNodes) {
  std::vector<Saver> savers = everySaver();
  for (const char* recorder : {"trigger", "record"}) {
    savers.push_back({recorder, [](ModuleClient& m) { recorderOnTheAuxInput(m, 1e9, kFrames); }, kSample, 0});
  }
  const std::vector<int64_t> formats = {4, 0, 1};
  for (std::size_t row = 0; row < savers.size(); ++row) {
    const Saver& saver = savers[row];
    const bool running = row >= everySaver().size();
    SCOPED_TRACE(std::string(saver.module) + (running ? ", running, before its first frame" : ", not run"));
    start(saver);
    const fs::path dir = folder_.path() / "onread" / std::to_string(row);
    setString("save/directory", dir.string());
    setString("save/filename", "onread");
    setInt("save/saveonread", 1);
    if (running) execute();
    uint64_t nodesTaken = 0;
    for (const int64_t format : formats) {
      SCOPED_TRACE(format);
      setInt("save/fileformat", format);
      uint64_t nodes = 0, chunks = 0;
      read([&](const Node& node) {
        if (node.name.rfind("/dev", 0) != 0 || node.name.size() < 5 || !std::isdigit(node.name[4])) return;
        ++nodes;
        chunks += node.chunks;
      });
      EXPECT_EQ(chunks, 0u);
      if (running) {
        EXPECT_GT(nodes, 0u) << "the read takes the recorder's nodes, without a chunk";
      }
      nodesTaken += nodes;
      // Written before the next format is set.
      EXPECT_TRUE(waitFor([&] { return getInt("save/save") == 0; }, kLimit));
    }
    if (nodesTaken == 0) {
      EXPECT_EQ(foldersIn(dir), std::set<std::string>{}) << "a read of no node writes nothing";
    } else {
      ASSERT_EQ(foldersIn(dir), (std::set<std::string>{"onread_000", "onread_001", "onread_002"}));
      EXPECT_TRUE(fs::is_empty(dir / "onread_000"));
      std::set<std::string> csv;
      for (fs::directory_iterator it(dir / "onread_002"), end; it != end; ++it)
        csv.insert(it->path().filename().string());
      EXPECT_EQ(csv, std::set<std::string>{"structure.xml"});
      uint64_t matFiles = 0;
      for (fs::directory_iterator it(dir / "onread_001"), end; it != end; ++it) {
        if (it->path().extension() != ".mat") continue;
        ++matFiles;
        EXPECT_GT(fs::file_size(it->path()), 128u) << it->path() << ": more than the MAT header";
      }
      EXPECT_EQ(matFiles, 1u);
    }
    // The save thread has nothing: a save asked for now says that nothing
    // was held (at once, or at the next call), and no folder appears.
    const std::set<std::string> before = foldersIn(dir);
    std::string why;
    if (oxAPIModSetIntegerData(handle_, module_, "save/save", 1) != OX_SUCCESS) {
      why = lastError();
    } else {
      int64_t value = -1;
      EXPECT_TRUE(waitFor(
          [&] { return oxAPIModGetInteger(handle_, module_, "save/save", &value) != OX_SUCCESS; }, kLimit));
      why = lastError();
    }
    EXPECT_NE(why.find("the module holds no results"), std::string::npos) << why;
    EXPECT_EQ(foldersIn(dir), before);
  }
}

// A set that the module refuses (a number into the text save/filename),
// made just before a read of a running module: the read reports it (the
// module had refused it when the read began), or the read goes on and the
// next call reports it; once either way.
TEST_F(ModuleSaveRequests, ASetRefusedJustBeforeAReadIsReportedOnce) {
  for (const Saver& saver : everySaver()) {
    SCOPED_TRACE(saver.module);
    start(saver);
    execute();
    int reportedByRead = 0, reportedAfter = 0;
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(oxAPIModSetDoubleData(handle_, module_, "save/filename", 1.0), OX_SUCCESS) << lastError();
      const OXResult_enum read = oxAPIModRead(handle_, module_, "");
      const std::string readError = read == OX_SUCCESS ? "" : lastError();
      int64_t format = 0;
      const OXResult_enum next = oxAPIModGetInteger(handle_, module_, "save/fileformat", &format);
      const std::string nextError = next == OX_SUCCESS ? "" : lastError();
      const std::string refusal = "Cannot set a Double to a String module parameter";
      EXPECT_NE(read == OX_SUCCESS, next == OX_SUCCESS) << readError << " / " << nextError;
      if (read != OX_SUCCESS) {
        ++reportedByRead;
        EXPECT_NE(readError.find(refusal), std::string::npos) << readError;
      } else {
        ++reportedAfter;
        EXPECT_NE(nextError.find(refusal), std::string::npos) << nextError;
      }
    }
    EXPECT_EQ(reportedByRead + reportedAfter, 20);
  }
}

}  // namespace
}  // namespace orvex
