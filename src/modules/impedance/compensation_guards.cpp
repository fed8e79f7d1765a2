/*
 * Switches device nodes for the length of a scope and, when it ends, writes a fixed normal value
 * rather than the one the node held before. The node paths are expanded from the device name, and
 * the writes go through the caller's session, which is held by reference and must outlive the
 * guard. A failed write at the end goes to warnQuietly, so no exception leaves a destructor.
 */
#include "modules/impedance/compensation_guards.hpp"

#include "api/common/node_path.hpp"
#include "device/common/device_family.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"

namespace orvex::impedance {

using logging::Severity;

namespace {

constexpr const char* kAutoInputRange = "/$device$/imps/0/auto/inputrange";
constexpr const char* kSigInAutorange = "/$device$/sigins/0/autorange";

// Logging can fail too; a destructor swallows that as well.
void warnQuietly(const char* text) noexcept {
  try {
    OX_LOG(Severity::warning) << text;
  } catch (...) {
  }
}

}  // namespace

SetVoltageInputOff::SetVoltageInputOff(uint32_t deviceFamily, const std::string& device,
                                       ClientSession& session)
    : session_(session) {
  // For other families path_ stays empty and switchedOff_ false, so the destructor leaves the
  // input alone as well.
  if (deviceFamily != familyNp) return;
  path_ = expandPlaceholders(PathPlaceholders("device", device), "/$device$/sigins/0/on");
  session_.setInt(NodePath(path_), 0);
  switchedOff_ = true;
}

SetVoltageInputOff::~SetVoltageInputOff() {
  if (!switchedOff_) return;
  try {
    session_.setInt(NodePath(path_), 1);
  } catch (...) {
    warnQuietly("Could not turn voltage on after 2T compensation.");
  }
}

SetTwoTerminalMode::SetTwoTerminalMode(const std::string& device, ClientSession& session)
    : path_(expandPlaceholders(PathPlaceholders("device", device), "/$device$/imps/0/mode")),
      session_(session) {
  session_.setInt(NodePath(path_), 1);
}

SetTwoTerminalMode::~SetTwoTerminalMode() {
  try {
    session_.setInt(NodePath(path_), 0);
  } catch (...) {
    warnQuietly("Could not change impedance mode after compensation.");
  }
}

SetManualInputRange::SetManualInputRange(const std::string& device, ClientSession& session)
    : session_(session), placeholders_("device", device) {
  // The automatic range goes off before the autorange is started, so that the impedance unit does
  // not change the range found.
  session_.setInt(NodePath(expandPlaceholders(placeholders_, kAutoInputRange)), 0);
  try {
    session_.setInt(NodePath(expandPlaceholders(placeholders_, kSigInAutorange)), 1);
  } catch (...) {
    // The guard will not exist to end it: leave no manual range behind.
    restoreAutoRange();
    throw;
  }
}

SetManualInputRange::~SetManualInputRange() { restoreAutoRange(); }

void SetManualInputRange::restoreAutoRange() {
  try {
    // Only the automatic range is written back; the autorange node is not touched again.
    session_.setInt(NodePath(expandPlaceholders(placeholders_, kAutoInputRange)), 1);
  } catch (...) {
    warnQuietly("Could not change back to auto mode after compensation.");
  }
}

}  // namespace orvex::impedance
