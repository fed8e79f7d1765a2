// The node-register table of the registry's device type and its lookup.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

namespace orvex::awg {

void CustomFunctions::ensureNodeRegisterMap() {
  if (nodeRegisterTable_) {
    return;
  }
  // A failed build leaves no table behind, so the next lookup tries again.
  switch (config_.deviceType) {
    case eVRXLI:
      nodeRegisterTable_ = buildRegisterTableType1();
      break;
    case ePXAWG:
      nodeRegisterTable_ = buildRegisterTableType2();
      break;
    case eVRXQA:
      nodeRegisterTable_ = buildRegisterTableType4();
      break;
    case eTRQQA:
      nodeRegisterTable_ = buildRegisterTableType8();
      break;
    case eTRQSG:
    case eTRQQC_SG:
      nodeRegisterTable_ = buildRegisterTableType16();
      break;
    default:
      // The compiler refuses such a type before it makes a registry; the
      // code in decimal is all there is to name it by.
      OX_THROW(CustomFunctionsException(formatMessage(211, config_.deviceType)));
  }
}

NodeRegister CustomFunctions::lookupNodeRegister(const std::string& path) {
  ensureNodeRegisterMap();
  auto entry = nodeRegisterTable_->find(path);
  if (entry == nodeRegisterTable_->end()) {
    OX_THROW(CustomFunctionsValueException(formatMessageS(128, path), 0));
  }
  return entry->second;
}

}  // namespace orvex::awg
