#include "modules/pid-advisor/pid_device_resolver.hpp"

#include "api/common/node_path.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/text/path_placeholders.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <locale>
#include <vector>

namespace orvex::pidadvisor {

PidDeviceRecord& PidDeviceResolver::ensureDeviceModel(ClientSession& session, const std::string& device,
                                                      const std::string& pidType) {
  if (!deviceTypeName_.empty()) return deviceRecord_;
  const std::vector<uint8_t> bytes = session.getByte(
      NodePath(expandPlaceholders(PathPlaceholders("device", device), "/$device$/features/devtype")));
  std::string type(bytes.begin(), bytes.end());
  const std::locale locale;
  const bool kt2 = boost::algorithm::istarts_with(type, "KT2", locale);
  if (kt2 && boost::algorithm::iequals(pidType, "pll", locale)) type = "KT2PLL";
  // Applied to a copy first: a type no family knows must leave neither a
  // half-filled record nor a stored type behind.
  PidDeviceRecord record = deviceRecord_;
  record.setDeviceType(type);
  deviceRecord_ = std::move(record);
  deviceTypeName_ = type;
  isKt2Device_ = kt2;
  return deviceRecord_;
}

}  // namespace orvex::pidadvisor
