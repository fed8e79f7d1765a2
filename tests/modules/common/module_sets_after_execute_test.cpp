// Values a client sets right after oxAPIModExecute, while the module thread
// takes its first steps, are the client's: read back after those steps, they
// are what the client set, as they are when set before the execute. One row
// per module name, through the exported module functions, against the
// simulated server's program; the save engine has no parameter a client may
// set and no row.

#include "oxAPI.h"

#include "support/module_client.hpp"
#include "support/peer_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace orvex {
namespace {

class ModuleSetsAfterExecute : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    port_ = server_.readPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { close(); }

  using Value = std::variant<int64_t, double, std::string>;
  struct Set {
    const char* path;
    Value value;
  };

  void set(const Set& s) {
    if (const auto* i = std::get_if<int64_t>(&s.value)) setInt(s.path, *i);
    if (const auto* d = std::get_if<double>(&s.value)) setDouble(s.path, *d);
    if (const auto* t = std::get_if<std::string>(&s.value)) setString(s.path, *t);
  }
  Value get(const Set& s) {
    if (std::holds_alternative<int64_t>(s.value)) return getInt(s.path);
    if (std::holds_alternative<double>(s.value)) return getDouble(s.path);
    return getString(s.path);
  }

  testing::PeerProcess server_{{std::string(OX_TEST_BINARY_DIR) + "/testing/simserver/oxsimserver"}};
  uint16_t port_ = 0;
};

TEST_F(ModuleSetsAfterExecute, EveryModuleKeepsWhatWasSetAtOnce) {
  const auto device = [](ModuleClient& m) { m.setString("device", "dev8000"); };
  const auto demod = [](ModuleClient& m) {
    m.setString("device", "dev8000");
    m.subscribe("/dev8000/demods/0/sample");
  };
  const auto none = [](ModuleClient&) {};
  const struct {
    const char* module;
    std::function<void(ModuleClient&)> setUp;
    std::vector<Set> sets;
  } cases[] = {
      {"sweep", demod, {{"averaging/sample", int64_t{3}}, {"historylength", int64_t{7}}}},
      {"zoomFFT", demod, {{"overlap", 0.5}, {"loopcount", int64_t{3}}}},
      {"trigger", demod, {{"0/count", int64_t{3}}, {"0/holdoff/time", 0.05}}},
      {"record", demod, {{"historylength", int64_t{5}}, {"0/level", 0.25}}},
      {"pllAdvisor", none, {{"p", 3.0}, {"targetbw", 5000.0}, {"order", int64_t{4}}}},
      {"pidAdvisor", device, {{"dut/gain", 2.0}, {"pid/targetbw", 5000.0}}},
      {"deviceSettings", device, {{"filename", std::string("other")}}},
      {"precompensationAdvisor", device, {{"bounces/0/enable", int64_t{1}}, {"latency/enable", int64_t{1}}}},
      {"awgModule", device, {{"elf/file", std::string("mine.elf")}, {"compiler/upload", int64_t{0}}}},
      {"impedanceModule", device, {{"comment", std::string("mine")}, {"freq/samplecount", int64_t{101}}}},
      {"multiDeviceSyncModule", none, {{"devices", std::string("dev8000")}}},
      {"scopeModule",
       [](ModuleClient& m) { m.subscribe("/dev8000/scopes/0/wave"); },
       {{"averager/weight", int64_t{5}}, {"historylength", int64_t{20}}}},
      {"dataAcquisitionModule", demod, {{"count", int64_t{3}}, {"historylength", int64_t{5}}}},
      {"quantumAnalyzerModule", none, {{"rotation", 45.0}, {"scalingi", 2.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    close();
    connect(port_, OX_API_LEVEL_6);
    create(c.module);
    c.setUp(*this);
    execute();
    for (const Set& s : c.sets) set(s);
    // The thread's first steps (the PLL advisor's first response among
    // them); nothing to wait for but their time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const Set& s : c.sets) EXPECT_EQ(get(s), s.value) << s.path;
  }
}

}  // namespace
}  // namespace orvex
