#pragma once
// Moving a device's settings between a live device and a settings document:
// reading its nodes before a save, writing a saved element back on load.

#include "oxInterface/oxCore/settings/SettingsFile.hpp"

#include <string>
#include <vector>

namespace orvex {

class ClientSession;

// Adds the device's settings nodes to the tree; entries already there stay.
// Failures of the session propagate.
void fetchDeviceSettings(ClientSession& session, CoreNodeTree& tree, const std::string& device);

// Writes a "deviceSettings" element's values into the device. Mismatches of
// type, serial, options and single values are logged and skipped; a missing
// "options" or "nodes" element, session failures and malformed complex or
// vector values end the load.
void applyDeviceSettings(ClientSession& session, const ptree& deviceSettings, const std::string& device);

// Moves each external reference's "DEMODSELECT" path before its "ENABLE"
// path (letter case ignored), so that the selection reaches the device
// first.
void orderExternalReferences(std::vector<std::string>& listedPaths);

}  // namespace orvex
