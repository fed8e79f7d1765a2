/*
 * Turns a device and sequencer type into the matching device object and explains a missing one on
 * access. makeAwgDevice records its inputs and the queried type, from which handleNoValue later
 * picks its message; get relies on that throw before it dereferences.
 */
#include "modules/awg/src/awg_device_accessor.hpp"

#include "modules/awg/src/belmar_awg.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex::awgmodule {

void AwgDeviceAccessor::makeAwgDevice(ClientSession& session, const std::string& device,
                                      uint32_t sequencerType) {
  session_ = &session;
  device_ = device;
  sequencerType_ = sequencerType;
  // Dropped before the type query, so that a throw there or in the default case cannot leave the
  // previous object behind.
  awgDevice_.reset();
  if (device_.empty()) return;
  typeInfo_ = queryAwgDeviceType(device_, session, sequencerType_);
  const auto [typeCode, awgDeviceType] = *typeInfo_;
  switch (awgDeviceType) {
    case 0:
      // Not an error yet: typeInfo_ stays set, and handleNoValue reads its type code on a later
      // access.
      return;
    case awg::eVRXLI:
      awgDevice_ = std::make_unique<VestraAwg>(device_, session_);
      break;
    case awg::ePXAWG:
      awgDevice_ = std::make_unique<BelmarAwg>(typeCode, device_, session_);
      break;
    case awg::eVRXQA:
      awgDevice_ = std::make_unique<TamrikAwg>(device_, session_);
      break;
    case awg::eTRQQA:
      awgDevice_ = std::make_unique<OlvaneQaAwg>(device_, session_);
      break;
    case awg::eTRQSG:
      awgDevice_ = std::make_unique<OlvaneSgAwg>(device_, session_);
      break;
    case awg::eTRQQC_SG:
      awgDevice_ = std::make_unique<OlvaneQcSgAwg>(device_, session_);
      break;
    default:
      OX_THROW(OXException(unsupportedTypeMessage(typeCode, sequencerType_)));
  }
}

AwgDevice& AwgDeviceAccessor::get() {
  handleNoValue();
  return *awgDevice_;
}

void AwgDeviceAccessor::handleNoValue() const {
  if (awgDevice_) return;
  // Tested before typeInfo_, which an empty device leaves at the previous query's result.
  if (device_.empty()) OX_THROW(OXAPIException("The device node must be set."));
  if (typeInfo_ && typeInfo_->first == deviceTypeTrqQc)
    OX_THROW(OXAPIException("The sequencertype node must be set."));
  OX_THROW(OXException("Bad access in AwgDeviceAccessor."));
}

}  // namespace orvex::awgmodule
