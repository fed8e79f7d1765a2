/*
 * Wraps the ordinary name search of the static scope in side effects, and restarts the per-thread
 * numbering whenever a global scope is built.
 */
#include "oxAWG/oxAWGCompilerLib/ScopeRoots.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

namespace orvex::awg {

StaticResources::StaticResources(WarningCallback warning)
    : Resources("static", std::weak_ptr<Resources>()), warningCallback(std::move(warning)) {}

Resources::Variable* StaticResources::findVariable(const std::string& wanted) {
  if (wanted == kDeviceSampleRate) usesDeviceSampleRate = true;
  Variable* record = Resources::findVariable(wanted);
  // An undefined trigger name returns here and so gives no warning.
  if (record == nullptr) return nullptr;
  if (wanted == kAwgMonitorTrigger || wanted == kAwgIntegrationTrigger || wanted == kAwgIntegrationArm) {
    warningCallback(formatMessageSC(50, wanted, "'startQA' function"));
  }
  return record;
}

GlobalResources::GlobalResources(const std::shared_ptr<Resources>& staticResources)
    : Resources("global", std::weak_ptr<Resources>()) {
  staticScope = staticResources;
  // The numbering is per thread, so a second global scope restarts it for the first as well.
  resetCompileNumbering();
}

}  // namespace orvex::awg
