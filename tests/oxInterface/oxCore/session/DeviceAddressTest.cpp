#include "oxInterface/oxCore/session/DeviceAddress.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <string>

namespace orvex {
namespace {

struct AddressCase {
  std::string address;
  std::uint64_t flags;
  DeviceFamily family;
  std::uint32_t serial;
  std::string host;
  std::uint16_t port;
};

TEST(DeviceAddress, AcceptedForms) {
  const AddressCase cases[] = {
      // Serials: the family from the number's range...
      {"dev1234", 3, familyKt2, 1234, "", 0},
      {"DEV8001", 3, familyPxawg, 8001, "", 0},
      {"Dev19999", 3, familyKt2, 19999, "", 0},
      {"dev21999", 3, familyVrx, 21999, "", 0},
      {"dev3000", 3, familyNp, 3000, "", 0},
      {"dev10000", 3, familyCtrx, 10000, "", 0},
      {"dev13999", 3, familyTrq, 13999, "", 0},
      {"dev16000", 3, familyRozide, 16000, "", 0},
      {"dev23999", 3, familyWnb, 23999, "", 0},
      {"dev15000", 2, familyNone, 15000, "", 0},
      {"dev24000", 2, familyNone, 24000, "", 0},
      {"dev0042", 3, familyKt2, 42, "", 0},
      {"dev4294967295", 2, familyNone, 4294967295u, "", 0},
      {"dev1234:8005", 11, familyKt2, 1234, "", 8005},
      // ...or from the prefix, which wins over the range.
      {"np-dev3001", 3, familyNp, 3001, "", 0},
      {"NP-Dev3001", 3, familyNp, 3001, "", 0},
      {"ctrx-dev8001", 3, familyCtrx, 8001, "", 0},
      {"kt2-dev15000", 3, familyKt2, 15000, "", 0},
      {"TRQ-dev1", 3, familyTrq, 1, "", 0},
      {"wnb-dev1", 3, familyWnb, 1, "", 0},
      {"pxawg-dev1", 3, familyPxawg, 1, "", 0},
      {"vrx-dev1", 3, familyVrx, 1, "", 0},
      {"trqacc-dev12001", 3, familyVrx, 12001, "", 0},
      {"vrx-dev2001.lab:8004", 15, familyVrx, 2001, "vrx-dev2001.lab", 8004},
      {"NP-Dev0301.Lab.Example", 7, familyNp, 301, "NP-Dev0301.Lab.Example", 0},
      {"np-dev3001.:1", 15, familyNp, 3001, "np-dev3001.", 1},
      // Internet addresses: only their shape is checked.
      {"10.0.0.5:8004", 12, familyNone, 0, "10.0.0.5", 8004},
      {"999.999.999.999:1", 12, familyNone, 0, "999.999.999.999", 1},
      {"127.0.0.1:065535", 12, familyNone, 0, "127.0.0.1", 65535},
      // Host names.
      {"localhost", 4, familyNone, 0, "localhost", 0},
      {"localhost:8004", 12, familyNone, 0, "localhost", 8004},
      {"10.0.0.256.1", 4, familyNone, 0, "10.0.0.256.1", 0},
      {"device.local", 4, familyNone, 0, "device.local", 0},
      {"dev", 4, familyNone, 0, "dev", 0},
      {"kt2-dev", 4, familyNone, 0, "kt2-dev", 0},
      {"rozide-dev16001", 4, familyNone, 0, "rozide-dev16001", 0},
      {"dev12x", 4, familyNone, 0, "dev12x", 0},
      {"my host", 4, familyNone, 0, "my host", 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.address);
    const DeviceAddressInfo info = parseDeviceAddress(c.address);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.family, c.family);
    EXPECT_EQ(info.serial, c.serial);
    EXPECT_EQ(info.host, c.host);
    EXPECT_EQ(info.port, c.port);
    EXPECT_TRUE(info.deviceType.empty());
    EXPECT_TRUE(info.interfaces.empty());
  }
}

TEST(DeviceAddress, RejectedForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5", "Plain IP should be provided with explicit port number."},
      {"dev2001.lab", "Use prefixed device name (e.g. 'np-devNNN') in hostname context."},
      {"DEV2001.lab:8004", "Use prefixed device name (e.g. 'np-devNNN') in hostname context."},
      {"localhost:web", "No valid device serial string."},
      {"a:b:c", "No valid device serial string."},
      {"::1", "No valid device serial string."},
      {":8004", "No valid device serial string."},
      {"", "No valid device serial string."},
      {"dev1234:", "No valid device serial string."},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    EXPECT_THAT(testing::thrownBy<OXAPIException>([&, address = address] { parseDeviceAddress(address); }),
                testing::Threw<OXAPIException>(0x801B, message));
  }
}

TEST(DeviceAddress, NumbersTooWideForTheirField) {
  for (const char* address :
       {"dev99999999999", "dev4294967296", "myhost:70000", "dev1:65536", "10.0.0.5:99999"}) {
    EXPECT_THROW(parseDeviceAddress(address), boost::bad_lexical_cast) << address;
  }
}

}  // namespace
}  // namespace orvex
