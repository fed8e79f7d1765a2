#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <memory>
#include <set>
#include <string>

namespace orvex::testing {
namespace {

TEST(ModuleFactory, NamesGiveTheirTypesExactly) {
  const std::pair<const char*, int32_t> known[] = {{"sweep", 0},
                                                   {"zoomFFT", 1},
                                                   {"trigger", 2},
                                                   {"record", 2},
                                                   {"pllAdvisor", 3},
                                                   {"pidAdvisor", 4},
                                                   {"deviceSettings", 5},
                                                   {"precompensationAdvisor", 6},
                                                   {"saveEngine", 7},
                                                   {"awgModule", 8},
                                                   {"impedanceModule", 9},
                                                   {"multiDeviceSyncModule", 10},
                                                   {"scopeModule", 11},
                                                   {"dataAcquisitionModule", 12},
                                                   {"quantumAnalyzerModule", 13}};
  for (const auto& [name, type] : known) EXPECT_EQ(moduleTypeFromName(name), type) << name;

  for (const std::string name : {"Sweep", "sweep ", "", "recorder"}) {
    EXPECT_THAT(thrownBy<OXException>([&] { moduleTypeFromName(name); }),
                Threw<OXException>(0x8000, "Unknown module type requested (" + name + ")."));
  }
}

TEST(ModuleFactory, TypesOutsideTheTableAndModulesNotYetBuiltAreRefused) {
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  session.connect();
  auto carrier = std::make_shared<threading::ExceptionCarrier>(16);
  for (const int32_t type : {14, -1}) {
    EXPECT_THAT(thrownBy<OXException>([&] { createModule(type, carrier, session, "", ""); }),
                Threw<OXException>("Unknown module type requested (" + std::to_string(type) + ")."));
  }
  // Every type of the table makes its module; those not made here are made
  // and tested by their own tests (3, 4, 5, 11, 13) or below, in a folder
  // of their own (8).
  const std::set<int32_t> built = {0, 1, 2, 6, 7, 9, 10, 12};
  for (const int32_t type : built) {
    const auto module = createModule(type, carrier, session, "", "");
    ASSERT_TRUE(module) << type;
    EXPECT_EQ(module->name(), moduleNameOfType(type));
    // The sweeper answers for its engine, which comes with a device.
    if (type != 0) {
      EXPECT_TRUE(module->running()) << "started by the factory";
    }
    module->stop();
    module->join();
  }
  EXPECT_EQ(moduleNameOfType(2), "trigger");
  EXPECT_EQ(moduleNameOfType(14), "");
}

// The AWG module makes its data folders when it is made, so it gets a
// folder of the test's own.
TEST(ModuleFactory, MakesAndStartsTheAwgModule) {
  simserver::SimServer server{simserver::SimServerOptions{}};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  session.connect();
  auto carrier = std::make_shared<threading::ExceptionCarrier>(16);
  TempDir folder;
  const auto module = createModule(moduleTypeFromName("awgModule"), carrier, session, folder.str(), "");
  ASSERT_TRUE(module);
  EXPECT_EQ(module->name(), "awgModule");
  EXPECT_TRUE(module->running());
  for (const char* sub : {"awg/src", "awg/waves/.cache", "awg/elf"}) {
    EXPECT_TRUE(boost::filesystem::is_directory(folder.path() / sub)) << sub;
  }
  module->stop();
  module->join();
}

}  // namespace
}  // namespace orvex::testing
