#include "oxInterface/oxCore/session/LazyDeviceType.hpp"

#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "support/captured_log.hpp"
#include "support/scripted_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

struct QueryFixture : ::testing::Test {
  std::shared_ptr<testing::Script> script = std::make_shared<testing::Script>();
  ClientSession session{"localhost", 8004, std::make_unique<testing::ScriptedConnection>(script),
                        OX_API_LEVEL_6, testing::recordingServices()};
  testing::CapturedLog logs;

  void serve(const std::string& type, const std::string& options) {
    script->bytes["/dev8047/features/devtype"] = type;
    script->bytes["/dev8047/features/options"] = options;
  }
};

TEST_F(QueryFixture, EmptySerialAsksNothing) {
  EXPECT_EQ(queryDeviceType(session, "").typeCode(), deviceTypeNone);
  EXPECT_TRUE(script->calls.empty());
}

TEST_F(QueryFixture, TypesAndOptionsFromTheServer) {
  struct Case {
    const char* type;
    const char* options;
    DeviceTypeCode code;
    std::size_t optionCount;
    const char* logged;  // empty: nothing logged
  };
  const Case cases[] = {
      {"TRQQA4", "AWG\nRT\n", deviceTypeTrqQa4, 2, ""},
      {"TRQQA4", "", deviceTypeTrqQa4, 0, ""},
      {"", "", deviceTypeNone, 0, "Unexpected empty device type received from the data server."},
      {"none", "", deviceTypeNone, 0, "Unexpected empty device type received from the data server."},
      {"TRQNEW", "", deviceTypeUnknown, 0,
       "The type of device dev8047 ('TRQNEW') is unknown to Kelvane. Consider upgrading to a newer Kelvane "
       "version."},
      {"NPLI", "MD\nFOO\nBAR", deviceTypeNpLi, 1,
       "Unrecognized option(s) for device dev8047: BAR, FOO. Consider upgrading to a newer Kelvane version."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    serve(c.type, c.options);
    script->calls.clear();
    logs.clear();
    const DeviceType type = queryDeviceType(session, "dev8047");
    EXPECT_EQ(type.typeCode(), c.code);
    EXPECT_EQ(type.options().size(), c.optionCount);
    EXPECT_EQ(script->calls, (std::vector<std::string>{"getBinaryData /dev8047/features/devtype",
                                                       "getBinaryData /dev8047/features/options"}));
    EXPECT_EQ(logs.messages(), std::string(c.logged).empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{c.logged});
  }
  serve("TRQNEW", "");
  EXPECT_EQ(queryDeviceType(session, "dev8047").family(), familyTrq);
}

TEST_F(QueryFixture, LazyTypeRetriesAfterAFailureAndThenNeverAsksAgain) {
  script->bytes["/dev8047/features/devtype"] = "TRQQA4";
  LazyDeviceType lazy(session, "dev8047");
  EXPECT_THROW(lazy.get(), ApiNotFoundException);  // the options node is missing
  script->bytes["/dev8047/features/options"] = "AWG";
  script->calls.clear();
  EXPECT_EQ(lazy.get().typeCode(), deviceTypeTrqQa4);
  EXPECT_EQ(script->calls.size(), 2u);
  script->calls.clear();
  EXPECT_EQ(lazy.get().typeCode(), deviceTypeTrqQa4);
  EXPECT_TRUE(script->calls.empty());

  LazyDeviceType resolved(DeviceType("NPLI", std::vector<std::string>{}));
  EXPECT_EQ(resolved.get().typeCode(), deviceTypeNpLi);
  EXPECT_TRUE(script->calls.empty());
}

TEST_F(QueryFixture, InvalidSerialFailsAsAPath) {
  EXPECT_THROW(queryDeviceType(session, "dev 1"), OXIllegalPathException);
}

}  // namespace
}  // namespace orvex
