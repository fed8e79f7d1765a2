// What a client's number set makes of values that are no ordinary number,
// through the exported module functions against the simulated server: every
// writable double parameter of every module name stores a NaN (or what its
// module makes of it), every integer parameter refuses it in the set itself
// and keeps its value; an infinity or a finite value beyond the limits is
// clamped to them, and an infinity kept where the limits take it.

#include "oxAPI.h"

#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/module_client.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr const char* kDevice = "dev8047";

class ModuleNumberSets : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void TearDown() override { close(); }

  // A new module `name` on a fresh connection; the sweeper names its device.
  void make(const char* name) {
    close();
    connect(server_.port(), OX_API_LEVEL_6);
    create(name);
    if (std::string(name) == "sweep") setString("device", kDevice);
  }

  // The writable parameters of the module whose listed type is `type`.
  std::vector<std::string> writable(const std::string& type) {
    std::vector<char> text(1 << 20);
    EXPECT_EQ(
        oxAPIModListNodesJSON(handle_, module_, "*", text.data(), static_cast<uint32_t>(text.size()), 1),
        OX_SUCCESS)
        << lastError();
    std::vector<std::string> paths;
    const boost::json::value listing = boost::json::parse(text.data());
    for (const auto& [key, value] : listing.as_object()) {
      const boost::json::object& node = value.as_object();
      if (node.at("Type").as_string() != type) continue;
      if (std::string(node.at("Properties").as_string()).find("Write") == std::string::npos) continue;
      paths.emplace_back(key);
    }
    return paths;
  }

  simserver::SimServer server_{simserver::exampleServerOptions({kDevice})};
};

TEST_F(ModuleNumberSets, ANaNIsStoredByEveryDoubleParameterAndRefusedByEveryInteger) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Where a module's own rule gives the NaN a meaning (a duration that is
  // not positive, an amplitude that is no number), what it then reads. The
  // recorder's buffer is taken as its least, 0.1 s, which leaves no room
  // beside its margin: the frame set before it keeps its floor of 1 us.
  const double recorderBuffer = 0.1;
  std::map<std::string, double> meant = {
      {"trigger /0/duration", 1e-6},
      {"trigger /buffersize", recorderBuffer},
      {"record /0/duration", 1e-6},
      {"record /buffersize", recorderBuffer},
      {"precompensationAdvisor /bounces/0/delay", 0.0},
      {"precompensationAdvisor /highpass/0/timeconstant", 2.0833492280265404e-10},
      {"dataAcquisitionModule /duration", 0.0},
  };
  for (int i = 0; i < 8; ++i) {
    meant["precompensationAdvisor /exponentials/" + std::to_string(i) + "/amplitude"] = 0.0;
  }
  std::size_t doubles = 0;
  for (const char* name :
       {"sweep", "zoomFFT", "trigger", "record", "pllAdvisor", "pidAdvisor", "deviceSettings",
        "precompensationAdvisor", "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule",
        "scopeModule", "dataAcquisitionModule", "quantumAnalyzerModule"}) {
    SCOPED_TRACE(name);
    make(name);
    for (const std::string& path : writable("Double")) {
      SCOPED_TRACE(path);
      ++doubles;
      EXPECT_EQ(oxAPIModSetDoubleData(handle_, module_, path.c_str(), nan), OX_SUCCESS) << lastError();
      const double after = getDouble(path.c_str());
      const auto m = meant.find(std::string(name) + " " + path);
      if (m == meant.end()) {
        EXPECT_TRUE(std::isnan(after)) << after;
      } else {
        EXPECT_EQ(after, m->second);
      }
    }
    for (const std::string& path : writable("Integer (64 bit)")) {
      SCOPED_TRACE(path);
      const int64_t before = getInt(path.c_str());
      EXPECT_EQ(oxAPIModSetDoubleData(handle_, module_, path.c_str(), nan), OX_ERROR_GENERAL);
      EXPECT_EQ(lastError(),
                "Cannot set a NaN to a Integer (64 bit) module parameter for the node " + path + ".");
      EXPECT_EQ(getInt(path.c_str()), before);
    }
  }
  EXPECT_GT(doubles, 100u) << "the listings hold the modules' double parameters";
}

TEST_F(ModuleNumberSets, InfinitiesAndValuesBeyondTheLimitsAreClampedAndKeptWhereTheLimitsTakeThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* module;
    const char* path;
    double set;
    double read;
  } cases[] = {
      {"sweep", "bandwidth", inf, DBL_MAX},
      {"sweep", "bandwidth", -inf, -DBL_MAX},
      {"sweep", "maxbandwidth", 1e12, 6e8},
      {"sweep", "settling/inaccuracy", 0.0, 1e-15},
      {"quantumAnalyzerModule", "rotation", inf, inf},
      {"quantumAnalyzerModule", "shifti", -inf, -inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.path);
    make(c.module);
    setDouble(c.path, c.set);
    EXPECT_DOUBLE_EQ(getDouble(c.path), c.read);
  }
}

}  // namespace
}  // namespace orvex
