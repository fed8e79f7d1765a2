#include "modules/awg/src/belmar_awg.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/awg/src/awg_module_context.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>

namespace orvex::awgmodule {
namespace {

using logging::Severity;

constexpr const char* kChannelGroupingPath = "/$device$/system/awg/channelgrouping";
constexpr const char* kSampleClockPath = "/$device$/system/clocks/sampleclock/freq";
constexpr const char* kFifoPlayPath = "/$device$/raw/system/awg/fifoplay";
constexpr const char* kGroupDevicesPath = "/OX/MDS/GROUPS/$group$/DEVICES";
constexpr const char* kGroupStatusPath = "/OX/MDS/GROUPS/$group$/STATUS";
// The group status of synchronised devices that are alive.
constexpr int64_t kGroupSynchronized = 2;
constexpr int64_t kGroupedForMds = -1;

NodePath devicePath(const char* pathTemplate, const std::string& serial) {
  return NodePath(expandPlaceholders(PathPlaceholders("device", serial), pathTemplate));
}

NodePath groupPath(const char* pathTemplate, int32_t group) {
  return NodePath(expandPlaceholders(PathPlaceholders("group", group), pathTemplate));
}

uint64_t getNumCombinedCores(DeviceTypeCode typeCode) {
  switch (typeCode) {
    case deviceTypePxawg4:
      return 2;
    case deviceTypePxawg8:
      return 4;
    default:
      OX_THROW(OXException(unsupportedTypeMessage(typeCode, sequencerTypeAuto)));
  }
}

uint64_t getMasterIndex(DeviceTypeCode typeCode) {
  switch (typeCode) {
    case deviceTypePxawg4:
      return 0;
    case deviceTypePxawg8:
      return 3;
    default:
      OX_THROW(OXException(unsupportedTypeMessage(typeCode, sequencerTypeAuto)));
  }
}

bool readFifoPlay(const std::string& serial, ClientSession& session) {
  const NodePath path = devicePath(kFifoPlayPath, serial);
  // Bitstreams that predate FIFO play have no such node.
  if (session.listNodes(NodePaths(path), 0).empty()) return false;
  return session.getInt(path) != 0;
}

void setMdsChannelGrouping(const std::vector<std::string>& serials, ClientSession& session) {
  for (const std::string& serial : serials)
    session.setInt(devicePath(kChannelGroupingPath, serial), kGroupedForMds);
}

// The group's device names come from the server and end up in the names of
// the image files written for each core, so only plain names may pass: no
// path separators, dots or wildcards.
bool isPlainDeviceName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

BelmarAwg::BelmarAwg(DeviceTypeCode typeCode, const std::string& serial, ClientSession* session)
    : AwgDevice(
          [&] {
            LazyDeviceType type(*session, serial);
            return belmarDescriptor(type);
          }(),
          serial, session) {
  getNumCombinedCores(typeCode);
  getMasterIndex(typeCode);
  fifoPlayMode_ = readFifoPlay(serial, *session);
}

double BelmarAwg::doSampleRate() const {
  return session()->getDouble(devicePath(kSampleClockPath, serial()));
}

bool BelmarAwg::doAddCores(AwgModuleContext& context, bool prepare) const {
  const int64_t grouping = session()->getInt(devicePath(kChannelGroupingPath, context.device));
  if (grouping != kGroupedForMds) {
    addGroupedCores(context, grouping);
    return true;
  }
  if (!handleError(context, prepare)) return false;
  if (prepare) setMdsChannelGrouping(context.devices, *session());
  addMdsCores(context);
  return true;
}

void BelmarAwg::addGroupedCores(AwgModuleContext& context, int64_t grouping) const {
  context.devices = {serial()};
  if (static_cast<uint64_t>(grouping) >= 3) {
    OX_LOG(Severity::warning) << "Invalid channel grouping value: " << grouping;
    grouping = 0;
  }
  context.totalCores = uint64_t{1} << grouping;
  const auto copy = std::make_shared<BelmarAwg>(*this);
  for (uint64_t k = 0; k < context.totalCores; ++k) {
    context.cores.push_back(copy);
    context.coreIndices.push_back(context.totalCores * context.index + k);
  }
}

bool BelmarAwg::handleError(AwgModuleContext& context, bool strict) const {
  const auto fail = [strict](const char* message) {
    if (strict) OX_THROW(OXException(message));
    return false;
  };
  ClientSession& s = *session();
  const std::string text = s.getString(groupPath(kGroupDevicesPath, context.mdsGroup));
  context.devices.clear();
  boost::split(context.devices, text, boost::is_any_of(","), boost::token_compress_on);
  if (context.devices.size() == 1 && context.devices.front().empty()) context.devices.clear();
  if (context.devices.size() == 1) return fail("Not enough synchronized devices found.");
  if (context.devices.empty()) return fail("No synchronized devices found.");
  if (s.getInt(groupPath(kGroupStatusPath, context.mdsGroup)) != kGroupSynchronized) {
    return fail("MDS devices not synchronized.");
  }
  for (const std::string& device : context.devices) {
    if (!isPlainDeviceName(device) ||
        queryAwgDeviceType(device, s, sequencerTypeAuto).second != descriptor().awgDeviceType ||
        readFifoPlay(device, s) != fifoPlayMode_) {
      return fail("Devices to be synchronized are incompatible.");
    }
  }
  return true;
}

void BelmarAwg::addMdsCores(AwgModuleContext& context) const {
  context.totalCores = 0;
  for (std::size_t i = 0; i < context.devices.size(); ++i) {
    const std::string& device = context.devices[i];
    const DeviceTypeCode typeCode = queryAwgDeviceType(device, *session(), sequencerTypeAuto).first;
    const uint64_t count = getNumCombinedCores(typeCode);
    context.totalCores += count;
    const auto core = std::make_shared<BelmarAwg>(typeCode, device, session());
    for (uint64_t k = 0; k < count; ++k) {
      context.cores.push_back(core);
      context.coreIndices.push_back(k);
    }
    if (i == 0) context.masterCore = getMasterIndex(typeCode);
  }
}

}  // namespace orvex::awgmodule
