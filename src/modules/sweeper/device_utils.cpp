/*
 * Turns the device list or a node path into device serials, reads the types of those devices from
 * the server and reduces them to a set of families. The usual path is splitDevices, then
 * deviceTypesOf, then deviceFamiliesOf; a caller that finds a family it cannot serve passes the
 * old and the new set to throwUnsupportedFamiliesChange. Bad input ends in an OXAPIException that
 * names the path or the list.
 */
#include "modules/sweeper/device_utils.hpp"

#include "api/common/node_path.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace orvex::detail {
namespace {

const char* const kModule = "sweep";
constexpr uint32_t kListRecursive = 2;

}  // namespace

void throwIllFormedPath(const std::string& path) {
  OX_THROW(OXAPIException("Ill-formed path: " + path + "."));
}

std::vector<std::string> devicesFromPath(const std::string& path, ClientSession& session) {
  // A plain path is answered from its text alone; only a wildcard asks the server.
  if (!isWildcardPattern(path)) {
    std::string device = extractDeviceId(path);
    if (device.empty()) throwIllFormedPath(path);
    return {device};
  }
  // The set drops the repeats, since one device usually lists many nodes, and gives the text order
  // of the result.
  std::set<std::string> devices;
  for (const std::string& listed : session.listNodes(NodePaths(path), kListRecursive)) {
    std::string device = extractDeviceId(listed);
    // Listed nodes that name no device are passed over; the path is refused only when none of them
    // names one.
    if (!device.empty()) devices.insert(std::move(device));
  }
  if (devices.empty()) throwIllFormedPath(path);
  return {devices.begin(), devices.end()};
}

std::vector<std::string> splitDevices(const std::string& list) {
  std::vector<std::string> serials = splitTokens(list, ",", false);
  // One bad piece refuses the whole list. The serials returned still carry their blanks, so a
  // caller that needs a bare serial trims it, as deviceTypesOf does.
  if (serials.empty() || !allSerialsValid(serials)) {
    OX_THROW(OXAPIException("One or more device serials in device list '" + list + "' is ill-formed"));
  }
  return serials;
}

std::vector<DeviceType> deviceTypesOf(const std::vector<std::string>& serials, ClientSession& session) {
  std::vector<DeviceType> types;
  types.reserve(serials.size());
  // The device list keeps the blanks around its serials, which a node path
  // refuses: a list that passed as valid must also be readable.
  for (const std::string& serial : serials)
    types.push_back(queryDeviceType(session, boost::trim_copy(serial)));
  return types;
}

DeviceFamilySet deviceFamiliesOf(const std::vector<DeviceType>& types) {
  DeviceFamilySet families;
  for (const DeviceType& type : types) families.insert(type.family());
  return families;
}

std::string deviceFamiliesToString(const DeviceFamilySet& families) {
  std::vector<std::string> names;
  // Names come in the order of the set, not in the order of the devices in the list.
  for (const DeviceFamily family : families) names.push_back(deviceFamilyToString(family));
  return "{" + boost::algorithm::join(names, ",") + "}";
}

std::string unsupportedFamiliesMessage(const DeviceFamilySet& families) {
  // One family is named without braces, as in "The sweep cannot sweep KT2 devices."; otherwise the
  // whole set is printed.
  if (families.size() == 1) {
    return std::string("The ") + kModule + " cannot sweep " + deviceFamilyToString(*families.begin()) +
           " devices.";
  }
  return std::string("The ") + kModule + " cannot sweep simultaneously a set of " +
         deviceFamiliesToString(families) + " devices.";
}

void throwUnsupportedFamiliesChange(const DeviceFamilySet& oldFamilies, const DeviceFamilySet& newFamilies) {
  // With no families before, there is no change to report, so the message only says what cannot be
  // swept. Both forms end with the advice to make a new module.
  const std::string what =
      oldFamilies.empty()
          ? unsupportedFamiliesMessage(newFamilies)
          : std::string("The ") + kModule + " does not support changing the set of device families from " +
                deviceFamiliesToString(oldFamilies) + " to " + deviceFamiliesToString(newFamilies) + ".";
  OX_THROW(OXAPIException(what + " A new " + kModule + " must be instantiated."));
}

}  // namespace orvex::detail
