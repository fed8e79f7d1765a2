// Device lists, the devices of node paths (wildcards listed by the simulated
// data server), device types and families, and the family error texts.

#include "modules/sweeper/device_utils.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using namespace detail;

// Device lists, tokens and family texts are checked as plain strings first, then device lookups
// against a simulated server. A list is validated with the blanks around each serial ignored, yet
// the pieces come back with them, so whatever takes the pieces next has to cope with " dev2".
// Types looked up for the pieces are reduced to a set of families, from which the error texts are
// made.
TEST(SplitDevices, ListsAreSplitAsGivenAndCheckedTrimmed) {
  EXPECT_EQ(splitDevices("dev1"), (std::vector<std::string>{"dev1"}));
  EXPECT_EQ(splitDevices("dev1, dev2"), (std::vector<std::string>{"dev1", " dev2"}));
  EXPECT_EQ(splitDevices("DEV1,\tdev22 "), (std::vector<std::string>{"DEV1", "\tdev22 "}));
  // Covers an empty list, empty pieces at either end or between commas, a missing number, and
  // extra characters before, inside or after the serial.
  for (const std::string bad :
       {"", ",", "dev1,,dev2", "dev1,", "dev1,abc", "dev", "dev1x", "dev 1", "device1"}) {
    // The error quotes the whole list as given, not the piece that failed.
    EXPECT_THAT(thrownBy([&] { splitDevices(bad); }),
                Threw<OXAPIException>(OX_ERROR_GENERAL, "One or more device serials in device list '" + bad +
                                                            "' is ill-formed"))
        << bad;
  }
}

TEST(SplitTokens, CompressingOrNot) {
  EXPECT_EQ(splitTokens("a,,b", ",", false), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitTokens("a,,b", ",", true), (std::vector<std::string>{"a", "b"}));
  // Empty text gives no token at all, whereas a lone separator gives two empty ones.
  EXPECT_TRUE(splitTokens("", ",", false).empty());
  EXPECT_EQ(splitTokens(",", ",", false), (std::vector<std::string>{"", ""}));
  // No serials count as valid, so an empty list has to be caught separately; splitDevices("") does
  // throw.
  EXPECT_TRUE(allSerialsValid({}));
  EXPECT_TRUE(allSerialsValid({" Dev8 ", "dev1"}));
  EXPECT_FALSE(allSerialsValid({"dev8", ""}));
}

TEST(DeviceFamilies, TextsOfSetsAndErrors) {
  EXPECT_EQ(deviceFamiliesToString({}), "{}");
  // The text follows the order of the set, not the order in which the families were given.
  EXPECT_EQ(deviceFamiliesToString({familyTrq, familyKt2}), "{KT2,TRQ}");
  // Exactly one family gets the short wording without braces. Several families, and also none, get
  // the wording with the set.
  EXPECT_EQ(unsupportedFamiliesMessage({familyNp}), "The sweep cannot sweep NP devices.");
  EXPECT_EQ(unsupportedFamiliesMessage({familyKt2, familyWnb}),
            "The sweep cannot sweep simultaneously a set of {KT2,WNB} devices.");
  EXPECT_EQ(unsupportedFamiliesMessage({}), "The sweep cannot sweep simultaneously a set of {} devices.");
  EXPECT_THAT(thrownBy([] {
                throwUnsupportedFamiliesChange({familyKt2}, {familyKt2, familyTrq});
              }),
              Threw<OXAPIException>(OX_ERROR_GENERAL,
                                    "The sweep does not support changing the set of device families from "
                                    "{KT2} to {KT2,TRQ}. A new sweep must be instantiated."));
  // With no earlier families there is no change to describe, so the text falls back to the
  // unsupported families message plus the advice to start anew.
  EXPECT_THAT(thrownBy([] { throwUnsupportedFamiliesChange({}, {familyTrq}); }),
              Threw<OXAPIException>(OX_ERROR_GENERAL,
                                    "The sweep cannot sweep TRQ devices. A new sweep must be instantiated."));
  EXPECT_THAT(thrownBy([] {
                throwUnsupportedFamiliesChange({}, {familyTrq, familyWnb});
              }),
              Threw<OXAPIException>(OX_ERROR_GENERAL,
                                    "The sweep cannot sweep simultaneously a set of {TRQ,WNB} devices. A new "
                                    "sweep must be instantiated."));
  EXPECT_THAT(thrownBy([] { throwIllFormedPath("/x"); }),
              Threw<OXAPIException>(OX_ERROR_GENERAL, "Ill-formed path: /x."));
}

// Three devices on the simulated server, two of the same family.
struct DevicesOnServer : ::testing::Test {
  // Static, because it supplies the initializer of the server member. The tests also count on
  // dev8000, for which there is no addDevice call here.
  static simserver::SimServerOptions options() {
    simserver::SimServerOptions o;
    o.tree.addDevice("dev2001");
    o.tree.addDevice("dev3001");
    // Puts dev3001 in the TRQ family, while the other two devices are expected to be KT2.
    o.tree.setString("/dev3001/features/devtype", "TRQLI");
    for (const char* d : {"/dev8000", "/dev2001", "/dev3001"})
      o.tree.setString(std::string(d) + "/features/options", "");
    return o;
  }
  // The order of these members matters: the session needs the server's port and the factory's
  // connection when it is built, and it is destroyed before both.
  simserver::SimServer server{options()};
  MainClientConnectionFactory factory;
  ClientSession session{"127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6};
  void SetUp() override { session.connect(); }
};

TEST_F(DevicesOnServer, PathsNameTheirDeviceAndWildcardsAreListedOnTheServer) {
  // The device name comes back in lower case, whatever the case in the path.
  EXPECT_EQ(devicesFromPath("/DEV2001/oscs/0/freq", session), (std::vector<std::string>{"dev2001"}));
  // One entry per matching device, in ascending order and not in the order in which options() sets
  // them up.
  EXPECT_EQ(devicesFromPath("/dev*/demods/0/rate", session),
            (std::vector<std::string>{"dev2001", "dev3001", "dev8000"}));
  EXPECT_EQ(devicesFromPath("/dev3*/oscs/0/freq", session), (std::vector<std::string>{"dev3001"}));
  EXPECT_EQ(devicesFromPath("/*/demods/1/sample", session),
            (std::vector<std::string>{"dev2001", "dev3001", "dev8000"}));
  // The only listed path has no device level: the caller's pattern is named.
  EXPECT_THAT(thrownBy([&] { devicesFromPath("/*/about/revision", session); }),
              Threw<OXAPIException>(OX_ERROR_GENERAL, "Ill-formed path: /*/about/revision."));
  EXPECT_THAT(thrownBy([&] { devicesFromPath("oscs/0/freq", session); }),
              Threw<OXAPIException>(OX_ERROR_GENERAL, "Ill-formed path: oscs/0/freq."));
}

TEST_F(DevicesOnServer, TypesAndFamiliesOfTheDevices) {
  // The second piece still has its leading blank, so this also shows that deviceTypesOf accepts
  // serials as splitDevices returns them.
  const auto types = deviceTypesOf(splitDevices("dev8000, dev2001"), session);
  ASSERT_EQ(types.size(), 2u);
  // Two devices of one family collapse into one element, which is why the single family wording
  // follows.
  EXPECT_EQ(deviceFamiliesOf(types), (DeviceFamilySet{familyKt2}));
  EXPECT_EQ(unsupportedFamiliesMessage(deviceFamiliesOf(types)), "The sweep cannot sweep KT2 devices.");
  const auto mixed = deviceTypesOf({"dev3001", "dev8000"}, session);
  // Types keep the order of the request, so element 0 belongs to dev3001.
  EXPECT_EQ(mixed[0].typeCode(), 21u);
  EXPECT_EQ(deviceFamiliesOf(mixed), (DeviceFamilySet{familyKt2, familyTrq}));
}

}  // namespace
}  // namespace orvex::testing
