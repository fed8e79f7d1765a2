/*
 * Reads a device's nodes into a tree for saving and writes a saved settings element back to the
 * device. Loading runs in a fixed order: compare the saved header with the device, list and
 * reorder its paths, set the automatic functions to 0, then write each listed path's saved value.
 * The device's own path list drives the load, so a saved node that the device does not list is not
 * written. Keys come from elementPathForListedPath and have to agree with those used when the file
 * was saved.
 */
#include "oxInterface/oxCore/settings/DeviceSettings.hpp"

#include "api/common/node_path.hpp"
#include "device/common/device_option.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <cmath>
#include <limits>
#include <sstream>

namespace orvex {

using Severity = logging::Severity;

namespace {

std::string typeText(const DeviceType& type) {
  std::ostringstream text;
  text << type;
  return text.str();
}

// The session lists paths in lower case; the tails are written in upper
// case: compared without letter case.
bool endsWithNoCase(const std::string& text, const std::string& tail) {
  return boost::algorithm::iends_with(text, tail);
}

// Builds one alternation of the nodes that are set to 0 before a load; a part is added only if the
// device has the option it belongs to. The paths are written in upper case, so the expression has
// to be compiled without regard to letter case, as applyDeviceSettings does.
std::string switchOffPattern(const DeviceType& type) {
  std::string pattern = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  // In this family the PLL nodes depend on their own option; in the others they come with the PID
  // option.
  if (type.family() == familyKt2) {
    if (type.hasOption(optionPll)) pattern += "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
    if (type.hasOption(optionPid)) pattern += "|.*/PIDS/.*/ENABLE";
  } else if (type.hasOption(optionPid)) {
    pattern += "|.*/PIDS/.*/ENABLE|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  }
  if (type.hasOption(optionIa)) pattern += "|.*/IMPS/.*/ENABLE";
  if (type.hasOption(optionBox)) pattern += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  return pattern;
}

// Compares the saved header with the connected device and only logs what differs, so the load goes
// on. A missing "options" element is different: get_child throws and the load ends.
void checkDevice(const ptree& element, const std::string& device, const DeviceType& current) {
  const DeviceType saved(element.get<std::string>("<xmlattr>.deviceType", "<unknown>"),
                         std::vector<std::string>{});
  if (saved != current) {
    OX_LOG(Severity::warning) << "Current device type '" << typeText(current)
                              << "' does not match the one saved in the settings file: '" << typeText(saved)
                              << "'";
  }
  // An absent attribute reads as "<unknown>" and so is reported like any other serial that
  // differs.
  const std::string savedSerial = element.get<std::string>("<xmlattr>.deviceSerial", "<unknown>");
  if (savedSerial != device) {
    OX_LOG(Severity::warning) << "Current device serial '" << device
                              << "' differs from the one saved in the settings file: '" << savedSerial << "'";
  }
  for (const auto& [key, option] : element.get_child("options")) {
    (void)key;
    const std::string& name = option.data();
    DeviceOption code = 0;
    try {
      code = toDeviceOption(name);
    } catch (const OXException&) {
      // These names are passed over without a log record; other names that toDeviceOption refuses
      // give a warning.
      const bool quiet = name.find("DEMOD") != std::string::npos || name.find("PLL") != std::string::npos ||
                         name == "KT2TA" || name == "KT2CA";
      if (!quiet) {
        OX_LOG(Severity::warning)
            << "Unknown option ('" << name
            << "') found in the settings file. Consider upgrading to a newer Kelvane version.";
      }
      continue;
    }
    if (!current.options().contains(code)) {
      OX_LOG(Severity::warning) << "Current device does not have the option '" << name
                                << "' which is present in the settings file";
    }
  }
}

template <class T>
void setParsed(ClientSession& session, const NodePath& path, const std::string& text,
               OXVectorElementType_enum code) {
  const std::vector<T> values = parseVectorText<T>(text);
  // The count is in elements, not bytes: "1,2,3" is passed as 3 whatever the size of T.
  session.setVector(path, values.data(), code, values.size());
}

// Chooses the element type to parse the saved text into. Exceptions thrown by the parser are not
// caught here, and the caller catches only OXAPIException, so malformed text ends the load.
void setVectorFromText(OXVectorElementType_enum code, ClientSession& session, const std::string& listedPath,
                       const std::string& text) {
  const NodePath path(listedPath);
  switch (code) {
    case 0:
      return setParsed<uint8_t>(session, path, text, code);
    case 1:
      return setParsed<uint16_t>(session, path, text, code);
    case 2:
      return setParsed<uint32_t>(session, path, text, code);
    case 3:
      return setParsed<uint64_t>(session, path, text, code);
    case 4:
      return setParsed<float>(session, path, text, code);
    case 5:
      return setParsed<double>(session, path, text, code);
    case 6:
      // Text is passed on as it stands, commas included. The extra one counts the terminating
      // zero, which writeVector cut off on saving: "abc" goes out as 4 elements.
      return session.setVector(path, text.c_str(), code, text.size() + 1);
    case 7:
      return setParsed<std::complex<float>>(session, path, text, code);
    case 8:
      return setParsed<std::complex<double>>(session, path, text, code);
    default:
      OX_LOG(Severity::error) << "Unsupported CoreVectorData type " << code
                              << " found while loading settings " << listedPath;
  }
}

}  // namespace

void orderExternalReferences(std::vector<std::string>& paths) {
  std::size_t p = 0;
  // Takes the references by number from 0 and ends at the first number without an "ENABLE" path at
  // or after the current position.
  for (std::size_t i = 0;; ++i) {
    const std::string enable = "/EXTREFS/" + std::to_string(i) + "/ENABLE";
    const std::string select = "/EXTREFS/" + std::to_string(i) + "/DEMODSELECT";
    // The whole tail from "/EXTREFS/" on is compared, so number 1 does not match the path of
    // number 10 or 11.
    std::size_t found = p;
    while (found < paths.size() && !endsWithNoCase(paths[found], enable)) ++found;
    if (found == paths.size()) return;
    p = found;
    std::size_t other = p;
    while (other < paths.size() && !endsWithNoCase(paths[other], select)) ++other;
    // A swap leaves all other paths in place: ENABLE, X, DEMODSELECT becomes DEMODSELECT, X,
    // ENABLE. If the selection already stands first, the search from p does not find it and
    // nothing moves.
    if (other < paths.size() && other > p) std::swap(paths[p], paths[other]);
  }
}

void fetchDeviceSettings(ClientSession& session, CoreNodeTree& tree, const std::string& device) {
  session.sync();
  // A value that does not decode fails the read, and with it the save: a
  // file without that node would not restore it.
  OxNodes nodes = session.get(NodePaths(NodePath("/" + device)), 8);
  for (auto& node : nodes) {
    std::shared_ptr<OxNode> shared(std::move(node));
    // A copy of the name, taken before the node is handed to the tree.
    const std::string name = shared->name();
    tree.insert(name, shared);
  }
}

void applyDeviceSettings(ClientSession& session, const ptree& element, const std::string& device) {
  const DeviceType current = queryDeviceType(session, device);
  checkDevice(element, device, current);

  std::vector<std::string> paths = session.listNodes(NodePaths(NodePath("/" + device)), 15);
  // Done before any write, since the loop below sends the values in the order of this list.
  orderExternalReferences(paths);

  const boost::regex switchOff =
      utils::makeRegex(switchOffPattern(current), boost::regex::perl | boost::regex::icase);
  for (const std::string& path : paths) {
    // Issued for all matching paths, and followed by a sync, before the first saved value is
    // written, so that a saved 1 for such a node is not overwritten by this 0.
    if (boost::regex_search(path, switchOff)) session.asyncSetInt(NodePath(path), 0);
  }
  session.sync();

  const ptree& nodes = element.get_child("nodes");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // For device "dev1" the listed path "/DEV1/DEMODS/0/RATE" gives "demods.ch0.rate", which is
    // looked up below "nodes".
    const std::string key = elementPathForListedPath(path, device);
    const auto found = nodes.get_child_optional(ptree::path_type(key, '.'));
    if (!found) {
      OX_LOG(Severity::warning) << "Path '" << key << "' not found in settings file.";
      continue;
    }
    const ptree& value = *found;
    // The attributes tell the kinds apart and must be checked before the plain number. This branch
    // has no handler, so a missing part or a failed write ends the load.
    if (value.get_child_optional("<xmlattr>.complextype")) {
      session.setComplex(NodePath(path), readComplexElement(value));
      continue;
    }
    if (const auto vectorType = value.get_child_optional("<xmlattr>.vectortype")) {
      try {
        setVectorFromText(vectorTypeOfAttribute(*vectorType), session, path, value.data());
      } catch (const OXAPIException&) {
        OX_LOG(Severity::warning) << "Error writing vector setting to the path '" << path << "' - ignored.";
      }
      continue;
    }
    // NaN stands for "no number": an element whose text does not parse is skipped without a
    // record.
    const double number = getDoubleOr(value, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(number)) continue;
    try {
      // Plain numbers go out asynchronously except on the last listed path: of three paths, 0 and
      // 1 are asynchronous and 2 is synchronous. If that last path is skipped or holds a vector or
      // complex value, only the sync after the loop follows the asynchronous writes.
      if (i + 1 == paths.size()) {
        session.syncSetDouble(NodePath(path), number);
      } else {
        session.asyncSetDouble(NodePath(path), number);
      }
    } catch (const OXAPIException&) {
      OX_LOG(Severity::warning) << "Error setting the value '" << number << "' to the path '" << path
                                << "' - ignored.";
    }
  }
  session.sync();
}

}  // namespace orvex
