/*
 * Runs `PidDeviceResolver` over a real client session against a simulated server.
 * `ensureDeviceModel` reads the device's type node, combines it with the kind of PID unit and
 * returns the matching record. The type is then kept until `forgetDeviceType`, so tests that
 * change the served type must forget it before they can see the change. A failed read or a refused
 * type stores nothing.
 */
#include "modules/pid-advisor/pid_device_resolver.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/scripted_connection.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvex::pidadvisor {
namespace {

struct PidDeviceResolverTest : ::testing::Test {
  // Declaration order matters: the session's initializer uses the server's port and the factory,
  // so both must be built first. Destruction runs in reverse, which ends the session while the
  // server still exists.
  simserver::SimServer server;
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6, testing::recordingServices()};
  PidDeviceResolver resolver;

  void SetUp() override { session.connect(); }
  // Writes straight into the server's tree, bypassing the session; "dev8000" gives the path
  // "/dev8000/features/devtype".
  void setType(const std::string& device, const std::string& type) {
    server.tree().setString("/" + device + "/features/devtype", type);
  }
};

TEST_F(PidDeviceResolverTest, PllUnitOfKt2InAnyCase) {
  struct Case {
    const char* served;
    const char* pidType;
    const char* family;
    bool kt2;
  };
  // The unit changes the name for KT2 devices alone: "kt2li" with "PLL" becomes "KT2PLL", while
  // VRXLI with "pll" stays VRXLI. For other units the served spelling survives, as "kt2li" with
  // "Pid" shows.
  const Case cases[] = {
      {"kt2li", "PLL", "KT2PLL", true}, {"KT2LI", "pll", "KT2PLL", true}, {"KT2LI", "pid", "KT2LI", true},
      {"kt2li", "Pid", "kt2li", true},  {"VRXLI", "pll", "VRXLI", false}, {"NPIA", "pid", "NPIA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.served) + " " + c.pidType);
    setType("dev8000", c.served);
    // One resolver serves all cases, so without this call the second case would get the first
    // one's stored type.
    resolver.forgetDeviceType();
    const PidDeviceRecord& record = resolver.ensureDeviceModel(session, "dev8000", c.pidType);
    EXPECT_EQ(resolver.deviceTypeName(), c.family);
    EXPECT_EQ(record.typeName, c.family);
    EXPECT_EQ(resolver.isKt2Device(), c.kt2);
  }
}

TEST_F(PidDeviceResolverTest, TypeIsReadOnceUntilForgotten) {
  server.tree().addDevice("dev9000");
  setType("dev9000", "VRXLI");
  // No type was set for dev8000 here, so KT2LI is what the simulated server reports by default.
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev8000", "pid").typeName, "KT2LI");
  // Same device, same unit: the stored type answers without a read.
  setType("dev8000", "NPIA");
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev8000", "pid").typeName, "KT2LI");
  // The advisor forgets the type when the device or the unit changes.
  resolver.forgetDeviceType();
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev9000", "pid").typeName, "VRXLI");
  EXPECT_DOUBLE_EQ(resolver.deviceRecord().maxSignalFrequency, 600000000.0);
  // The node still holds NPIA from above, which would hide the switch between the PLL and PID
  // families.
  setType("dev8000", "KT2LI");
  resolver.forgetDeviceType();
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev8000", "pll").typeName, "KT2PLL");
  resolver.forgetDeviceType();
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev8000", "pid").typeName, "KT2LI");
}

TEST_F(PidDeviceResolverTest, RefusedTypeIsNotStoredAndLeavesTheRecord) {
  setType("dev8000", "MYSTERY");
  // A copy by value, so the baseline cannot change along with the resolver's record.
  const PidDeviceRecord before = resolver.deviceRecord();
  // The second attempt must throw as well; had the refused name been stored, it would be answered
  // without a read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT(
        testing::thrownBy<OXAPIException>([&] { resolver.ensureDeviceModel(session, "dev8000", "pid"); }),
        testing::Threw<OXAPIException>("Unknown device type."));
    EXPECT_TRUE(resolver.deviceTypeName().empty());
    EXPECT_EQ(resolver.deviceRecord().typeName, before.typeName);
    EXPECT_DOUBLE_EQ(resolver.deviceRecord().outputDelay, before.outputDelay);
  }
  // Once the instrument reports a known type, the next call reads and applies it.
  setType("dev8000", "NPIA");
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev8000", "pid").typeName, "NPIA");
}

TEST_F(PidDeviceResolverTest, ReadFailureReachesTheCallerAndIsRetried) {
  EXPECT_THROW(resolver.ensureDeviceModel(session, "dev1234", "pid"), OXException);
  EXPECT_TRUE(resolver.deviceTypeName().empty());
  // Works without `forgetDeviceType`, because the failed read for dev1234 left no type behind.
  EXPECT_EQ(resolver.ensureDeviceModel(session, "dev8000", "pid").typeName, "KT2LI");
}

}  // namespace
}  // namespace orvex::pidadvisor
