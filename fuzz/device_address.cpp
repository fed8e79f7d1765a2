// Device addresses as a user or a discovery answer names an instrument. A
// text that fits no form is refused with the library's "Device not found";
// a port or serial too large for its field with boost::bad_lexical_cast,
// as the parser states. What it accepts says what it found.

#include "oxInterface/oxCore/session/DeviceAddress.hpp"

#include "fuzz_support.hpp"

#include <boost/lexical_cast.hpp>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  orvex::DeviceAddressInfo info;
  try {
    info = orvex::parseDeviceAddress(address);
  } catch (const orvex::OXException& e) {
    OX_FUZZ_CHECK(e.getErrorCode() == 0x801B);
    return 0;
  } catch (const boost::bad_lexical_cast&) {
    return 0;
  }
  using Info = orvex::DeviceAddressInfo;
  OX_FUZZ_CHECK(info.has(Info::hostGiven) || info.has(Info::serialGiven));
  OX_FUZZ_CHECK(!info.has(Info::hostGiven) || !info.host.empty());
  OX_FUZZ_CHECK(info.host.size() <= address.size());
  OX_FUZZ_CHECK(!info.has(Info::discovered));
  return 0;
}
