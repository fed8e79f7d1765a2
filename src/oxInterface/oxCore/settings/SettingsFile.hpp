#pragma once
// Device settings files: XML documents (held as property trees) with the
// type, serial, options and node values of one or more devices, written so
// that they can be loaded back onto the same device or one of its type.

#include "device/types/device_type.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "utils/numeric/version.hpp"

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

using boost::property_tree::ptree;

// The document of the file; an empty tree for a missing file (silently) and
// for one that cannot be read or parsed (after an error log). A file that the
// XML reader refuses (not a regular file, too large, nested too deeply)
// throws its utils::XmlFileRefusedException.
ptree readSettingsFile(const std::string& fileName);

// Finds or creates "settings", sets its format and refreshes its "head".
ptree& ensureSettingsRoot(ptree& document, const Version& version);

// Sets "deviceType" and "deviceSerial" and rewrites "options".
void writeDeviceHeader(ptree& deviceSettings, const DeviceType& type, const std::string& device);

// Writes the values of the device's nodes under "nodes"; nodes of other
// devices in the tree are left out.
void writeDeviceNodes(ptree& deviceSettings, const CoreNodeTree& nodes, const std::string& device);

// Writes the document under a temporary name in the file's folder and renames
// it over the file once every byte is written and closed, so a failed save
// leaves the old file whole. Throws OXException "Unable to write to file
// <name>" on any failure.
void ptreeToFile(const ptree& document, const std::string& fileName);

// The first "deviceSettings"-like element whose attribute has the value; in
// old files without "settings", the first element of the name.
boost::optional<ptree&> findDeviceSettings(ptree& document, const std::string& elementName,
                                           const std::string& attributeName,
                                           const std::string& attributeValue);

// "nodes.demods.ch0.rate" for "/dev8291/demods/0/rate".
std::string elementPathForNode(const std::string& nodePath, const std::string& device);
// "demods.ch0.rate" for "/DEV8291/DEMODS/0/RATE" (relative to "nodes").
std::string elementPathForListedPath(const std::string& listedPath, const std::string& device);

// The "vectortype" text of codes 0 to 8; other codes go to the fallback.
std::string vectorElementTypeText(OXVectorElementType_enum code,
                                  const std::function<std::string(OXVectorElementType_enum)>& fallback);

// Sets the vector text at `path` below `parent` and its "vectortype".
void putVectorText(ptree& parent, const std::string& path, const std::vector<uint8_t>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<uint16_t>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<uint32_t>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<uint64_t>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<float>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<double>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<std::complex<float>>& values,
                   OXVectorElementType_enum code);
void putVectorText(ptree& parent, const std::string& path, const std::vector<std::complex<double>>& values,
                   OXVectorElementType_enum code);

// The "vectortype" attribute as a number ("6"); empty when it is no number.
std::optional<int64_t> readVectorTypeAttribute(const ptree& attribute);
// As a number or, failing that, by name (which throws for unknown names).
OXVectorElementType_enum vectorTypeOfAttribute(const ptree& attribute);

// Conversions of vector texts, pieces separated by "," (empty ones dropped).
// A piece that does not convert throws std::invalid_argument or
// std::out_of_range.
template <class T>
std::vector<T> parseVectorText(const std::string& text);
std::vector<double> parseDoubleList(const std::string& text);

// The element's text as a double, or the default when it does not convert.
double getDoubleOr(const ptree& element, double fallback);
// The children "real" and "imag"; throws when one is missing or no number.
std::complex<double> readComplexElement(const ptree& element);

}  // namespace orvex
