// A module of every name that saves, its server stopped and started again
// on its port many times in a row, as a script that runs for days meets it.
// The module's thread ends with each loss and starts again with the next
// execute, and so must the threads it adopts as it starts: every save
// thread, and the data acquisition module's FFT worker. After every restart
// a save of the new run is written, and a result of it comes (for the
// acquisition, a spectrum too, which only the FFT worker makes).

#include "oxAPI.h"

#include "saving_module_setups.hpp"

#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using testing::ModuleClient;
using testing::waitFor;
using namespace saving;

constexpr int kRestarts = 6;

struct Case {
  const char* module;
  std::function<void(ModuleClient&)> setUp;
  // The nodes that must each hold a chunk of the run.
  std::vector<std::string> results;
};

std::vector<Case> everySavingName() {
  const std::string x = std::string(kSample) + ".x";
  const std::string spectrum = std::string(kSample) + ".xiy.fft.abs";
  return {
      {"sweep",
       [](ModuleClient& m) {
         onDevice(m);
         m.setString("gridnode", "oscs/0/freq");
         m.setDouble("start", 99e3);
         m.setDouble("stop", 101e3);
         m.setInt("samplecount", 3);
         m.setDouble("settling/time", 0.0);
         m.setDouble("averaging/tc", 0.0);
         m.setDouble("averaging/time", 0.0);
         m.setInt("averaging/sample", 2);
         m.subscribe(kSample);
       },
       {kSample}},
      {"zoomFFT",
       [](ModuleClient& m) {
         onDevice(m);
         m.setString("mode", "frequency");
         m.setInt("bit", 8);
         m.subscribe(kSample);
       },
       {kSample}},
      {"trigger", oneFrameOnTheAuxInput, {kSample}},
      {"record", oneFrameOnTheAuxInput, {kSample}},
      {"scopeModule",
       [](ModuleClient& m) {
         m.setInt("mode", 0);
         m.subscribe(kScope);
       },
       {kScope}},
      {"dataAcquisitionModule",
       [x, spectrum](ModuleClient& m) {
         onDevice(m);
         m.setInt("type", 0);
         m.setInt("endless", 1);
         m.setInt("grid/cols", 64);
         m.subscribe(x);
         m.subscribe(spectrum);
       },
       {x, spectrum}},
      {"quantumAnalyzerModule",
       [](ModuleClient& m) {
         m.setInt("historylength", 1000);
         m.subscribe(kQaWave);
       },
       {kQaWave}},
  };
}

class ModuleRestarts : public ::testing::TestWithParam<Case>, protected ModuleClient {
 protected:
  void TearDown() override {
    close();
    server_.reset();
  }
  // Whether every node of the case holds a chunk in one read, from a read
  // tree emptied first (a read of a path that names no parameter), so that
  // only what this run handed over counts.
  bool resultsCome(const std::vector<std::string>& paths) {
    EXPECT_EQ(oxAPIModRead(handle_, module_, "/none"), OX_SUCCESS) << lastError();
    std::vector<bool> seen(paths.size(), false);
    return waitFor(
        [&] {
          read([&](const Node& node) {
            for (std::size_t k = 0; k < paths.size(); ++k)
              if (node.name == paths[k] && node.chunks > 0) seen[k] = true;
          });
          return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
        },
        kLimit);
  }
  // A save named `name` written: asked again while the module holds no
  // result yet (a save of nothing ends with a text and no folder), until
  // one ends with its folder holding a file.
  bool saved(const std::string& name) {
    setString("save/filename", name);
    const fs::path folder = folder_.path() / (name + "_000");
    return waitFor(
        [&] {
          // The set reports a save of nothing that the module has not yet
          // reported, as the get does.
          int64_t asked = 1;
          if (oxAPIModSetIntegerData(handle_, module_, "save/save", 1) == OX_SUCCESS)
            waitFor(
                [&] {
                  return oxAPIModGetInteger(handle_, module_, "save/save", &asked) != OX_SUCCESS ||
                         asked == 0;
                },
                kLimit, std::chrono::milliseconds(20));
          return fs::is_directory(folder) && !fs::is_empty(folder);
        },
        kLimit, std::chrono::milliseconds(50));
  }

  std::unique_ptr<simserver::SimServer> server_;
  testing::TempDir folder_;
};

TEST_P(ModuleRestarts, EveryRunAfterARestartMakesItsResultsAndItsSaveIsWritten) {
  const Case& c = GetParam();
  server_ = std::make_unique<simserver::SimServer>(serverOptions(50));
  const uint16_t port = server_->port();
  ASSERT_NO_FATAL_FAILURE(connectBinmsgOnly(port));
  create(c.module);
  c.setUp(*this);
  setString("save/directory", folder_.str());
  for (int run = 0; run <= kRestarts; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run > 0) {
      server_->stop();
      double progress = -1;
      ASSERT_TRUE(
          waitFor([&] { return oxAPIModProgress(handle_, module_, &progress) != OX_SUCCESS; }, kLimit))
          << "the loss seen";
      server_ = std::make_unique<simserver::SimServer>(serverOptions(50, port));
    }
    execute();
    EXPECT_TRUE(saved("run" + std::to_string(run))) << "a save of the run written";
    EXPECT_TRUE(resultsCome(c.results)) << "a result of every subscription";
  }
}

INSTANTIATE_TEST_SUITE_P(EverySavingName, ModuleRestarts, ::testing::ValuesIn(everySavingName()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.module);
                         });

}  // namespace
}  // namespace orvex
