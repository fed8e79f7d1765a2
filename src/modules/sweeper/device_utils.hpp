#pragma once
// The devices a sweep works on: the device list of the "device" parameter,
// the devices a node path names (wildcards listed on the server), their
// types and families, and the errors of a family the sweep cannot serve.

#include "device/common/device_family.hpp"
#include "device/types/device_type.hpp"

#include <set>
#include <string>
#include <vector>

namespace orvex {
class ClientSession;
}  // namespace orvex

namespace orvex::detail {

using DeviceFamilySet = std::set<DeviceFamily>;

// OXAPIException "Ill-formed path: <path>.".
[[noreturn]] void throwIllFormedPath(const std::string& path);

// The device of a plain path; for a wildcard pattern the devices of the
// nodes the server lists for it, lower-case, each once, in text order. No
// device raises the ill-formed-path error naming `path`.
std::vector<std::string> devicesFromPath(const std::string& path, ClientSession& session);

// The serials of a comma-separated list, as split (untrimmed). An empty
// list, an empty piece or a piece that is not "dev" and digits once trimmed
// raises OXAPIException naming the list.
std::vector<std::string> splitDevices(const std::string& list);

// Read from the server, one per serial (trimmed) in order.
std::vector<DeviceType> deviceTypesOf(const std::vector<std::string>& serials, ClientSession& session);
DeviceFamilySet deviceFamiliesOf(const std::vector<DeviceType>& types);
// "{KT2,TRQ}"; "{}" for none.
std::string deviceFamiliesToString(const DeviceFamilySet& families);
std::string unsupportedFamiliesMessage(const DeviceFamilySet& families);
[[noreturn]] void throwUnsupportedFamiliesChange(const DeviceFamilySet& oldFamilies,
                                                 const DeviceFamilySet& newFamilies);

}  // namespace orvex::detail
