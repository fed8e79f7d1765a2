#include "oxInterface/oxCore/session/DeviceAddress.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include <array>
#include <utility>

namespace orvex {
namespace {

using Flag = DeviceAddressInfo;

constexpr OXResult_enum kDeviceNotFound = 0x801B;

const boost::regex& ipPattern() {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex(R"(^(?<ip>(?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::(?<port>[0-9]+))?$)");
  return pattern;
}

const boost::regex& serialPattern() {
  static const boost::regex& pattern = orvex::utils::lastingRegex(
      R"(^(?<prefix>(kt2-|vrx-|np-|pxawg-|trq-|ctrx-|trqacc-|wnb-))?(?<dev>(dev))(?<serial>([0-9]+))(?<domain>(\.[^:]*))?(?::(?<port>([0-9]+)))?$)",
      boost::regex::perl | boost::regex::icase);
  return pattern;
}

const boost::regex& hostPattern() {
  static const boost::regex& pattern = orvex::utils::lastingRegex(
      R"(^(?<host>([^:]+))(?::(?<port>([0-9]+)))?$)", boost::regex::perl | boost::regex::icase);
  return pattern;
}

// Prefixes the table does not name ("vrx-", and "trqacc-") fall to VRX.
DeviceFamily familyOfPrefix(const std::string& prefix) {
  static const std::array<std::pair<const char*, DeviceFamily>, 7> prefixes{{
      {"np-", familyNp},
      {"pxawg-", familyPxawg},
      {"kt2-", familyKt2},
      {"trq-", familyTrq},
      {"ctrx-", familyCtrx},
      {"rozide-", familyRozide},
      {"wnb-", familyWnb},
  }};
  for (const auto& [text, family] : prefixes) {
    if (boost::algorithm::iequals(prefix, text)) {
      return family;
    }
  }
  return familyVrx;
}

DeviceFamily familyOfSerial(std::uint32_t serial) {
  for (const SerialRangeTest& test : serialRangeTests) {
    if (test.matches(serial)) {
      return test.family;
    }
  }
  return familyNone;
}

[[noreturn]] void fail(const char* message, const boost::source_location& where) {
  throwOXAPIExceptionAt(OXAPIException(message, kDeviceNotFound), where);
}

void forcePort(DeviceAddressInfo& info, const boost::ssub_match& port) {
  info.flags |= Flag::portForced;
  info.port = boost::lexical_cast<std::uint16_t>(port.str());
}

}  // namespace

DeviceAddressInfo parseDeviceAddress(const std::string& address) {
  DeviceAddressInfo info;
  boost::smatch match;

  if (boost::regex_match(address, match, ipPattern())) {
    if (!match["port"].matched) {
      fail("Plain IP should be provided with explicit port number.", BOOST_CURRENT_LOCATION);
    }
    info.flags = Flag::hostGiven;
    info.host = match["ip"].str();
    forcePort(info, match["port"]);
    return info;
  }

  if (boost::regex_match(address, match, serialPattern())) {
    const auto& prefix = match["prefix"];
    if (!match["dev"].matched || !match["serial"].matched) {
      fail("Illegal match for device serial string.", BOOST_CURRENT_LOCATION);
    }
    info.flags = Flag::familyKnown | Flag::serialGiven;
    info.serial = boost::lexical_cast<std::uint32_t>(match["serial"].str());
    info.family = prefix.matched ? familyOfPrefix(prefix.str()) : familyOfSerial(info.serial);
    if (info.family == familyNone) {
      info.flags &= ~Flag::familyKnown;
    }
    if (match["domain"].matched) {
      if (!prefix.matched) {
        fail("Use prefixed device name (e.g. 'np-devNNN') in hostname context.", BOOST_CURRENT_LOCATION);
      }
      info.flags |= Flag::hostGiven;
      info.host = prefix.str() + match["dev"].str() + match["serial"].str() + match["domain"].str();
    }
    if (match["port"].matched) {
      forcePort(info, match["port"]);
    }
    return info;
  }

  if (boost::regex_match(address, match, hostPattern())) {
    if (!match["host"].matched) {
      fail("Illegal match for device host string.", BOOST_CURRENT_LOCATION);
    }
    info.flags = Flag::hostGiven;
    info.host = match["host"].str();
    if (match["port"].matched) {
      OX_LOG(logging::Severity::debug) << "Port is specified. Will force port.";
      forcePort(info, match["port"]);
    }
    return info;
  }

  fail("No valid device serial string.", BOOST_CURRENT_LOCATION);
}

}  // namespace orvex
