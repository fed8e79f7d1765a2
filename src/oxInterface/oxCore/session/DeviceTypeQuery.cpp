// queryDeviceType, declared beside LazyDeviceType, lives here with what it
// reads through the session: LazyDeviceType itself needs only the
// declaration, so that the session, which builds lazy types, and the lazy
// type do not depend on each other.
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"

#include "api/common/node_path.hpp"
#include "device/common/device_option.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace orvex {
namespace {

using logging::Severity;

std::string joined(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

void reportUnrecognizedOptions(const std::string& serial, const DeviceType& type,
                               std::vector<std::string> received) {
  const std::vector<std::string> canonical =
      splitOptionLines(deviceOptionsToString(type.options(), type.options().family(), "\n"));
  std::sort(received.begin(), received.end());
  std::vector<std::string> unrecognized;
  std::set_difference(received.begin(), received.end(), canonical.begin(), canonical.end(),
                      std::back_inserter(unrecognized));
  OX_LOG(Severity::warning) << "Unrecognized option(s) for device " << serial << ": "
                            << joined(unrecognized, ", ")
                            << ". Consider upgrading to a newer Kelvane version.";
}

}  // namespace

DeviceType queryDeviceType(ClientSession& session, const std::string& serial) {
  if (serial.empty()) return DeviceType();
  const NodePath typePath("/" + serial + "/features/devtype");
  const NodePath optionsPath("/" + serial + "/features/options");
  const std::string typeName = session.getString(typePath);
  const std::string optionsText = session.getString(optionsPath);
  std::vector<std::string> received = splitOptionLines(optionsText);
  DeviceType type(typeName, received);
  if (type.typeCode() == deviceTypeNone) {
    OX_LOG(Severity::debug) << "Unexpected empty device type received from the data server.";
  } else if (type.typeCode() == deviceTypeUnknown) {
    OX_LOG(Severity::warning) << "The type of device " << serial << " ('" << typeName
                              << "') is unknown to Kelvane"
                              << ". Consider upgrading to a newer Kelvane version.";
  } else if (received.size() != type.options().size()) {
    reportUnrecognizedOptions(serial, type, std::move(received));
  }
  return type;
}

}  // namespace orvex
