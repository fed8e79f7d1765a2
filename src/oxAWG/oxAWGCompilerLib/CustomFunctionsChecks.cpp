// Checks, records and constant stores that many built-ins share.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>
#include <utility>

namespace orvex::awg {

namespace {

// Guards a built-in's call against the device configuration and emits short load-and-store
// sequences. A failed guard either throws CustomFunctionsException or only reports through
// warningCallback_. externalTriggerSource_, requiredOptions_ and nodeWrites_ carry state from one
// call to the next, so an earlier call can change what a later one does. The play-length, sweep
// and register-pair stores all go through appendConstantStore, which puts the register load ahead
// of the suser that reads it.
constexpr uint32_t kSecondArgumentAddress = 111;
constexpr uint32_t kPlayLengthAddress = 30;
constexpr uint32_t kSweepCommandAddress = 105;
// Device types whose table-entry and KSync built-ins take a second argument.
constexpr uint32_t kSecondArgumentDevices = 2 | 8 | 16 | 32;

// Shifting 32 bits by 32 or more is undefined, so the count wraps: 32 shifts by 0, 33 by 1.
uint32_t shifted(uint32_t bits, uint64_t count) { return bits << (count % 32); }

}  // namespace

void CustomFunctions::checkDeviceSupport(const std::string& name, uint32_t mask) const {
  const uint32_t type = config_.deviceType;
  // All bits of the type must be in the mask: mask 6 accepts type 2 (6 & 2 = 2) and refuses type 8
  // (6 & 8 = 0).
  if ((mask & type) == type) {
    return;
  }
  OX_THROW(CustomFunctionsException(formatMessageSS(70, name, deviceTypeName(type))));
}

// Zero stands for no source yet, so the first caller fixes it. getDIO passes 1 and getKSyncData 2,
// so using both on one object throws at the second.
void CustomFunctions::setExternalTriggerSource(uint32_t source) {
  if (externalTriggerSource_ == 0) {
    externalTriggerSource_ = static_cast<int32_t>(source);
    return;
  }
  if (static_cast<uint32_t>(externalTriggerSource_) != source) {
    OX_THROW(CustomFunctionsException(catalogueText(76)));
  }
}

bool CustomFunctions::hasOption(const std::string& option) {
  const auto& options = config_.deviceOptions;
  if (std::find(options.begin(), options.end(), option) == options.end()) {
    return false;
  }
  // Asking is enough to record: a found option stays in requiredOptions_ even if the caller then
  // refuses the call.
  requiredOptions_.insert(option);
  return true;
}

uint32_t CustomFunctions::oscillatorMask() {
  const bool np = hasOption("NP");
  const uint64_t group = config_.awgIndex;
  switch (config_.groupSize) {
    case 4:
      return np ? 0xFFFFU : 0xFU;
    case 2:
      return np ? shifted(0xFFU, 8 * group) : shifted(0x3U, 2 * group);
    case 1:
      return np ? shifted(0xFU, 4 * group) : shifted(0x1U, group);
    default:
      return 0;
  }
}

bool CustomFunctions::isOscillatorMaskAllowed(uint32_t mask) {
  const bool np = hasOption("NP");
  const uint64_t limit = np ? 0x10000U : 0x10U;
  if (mask >= limit) {
    return false;
  }
  const uint64_t group = config_.awgIndex;
  uint32_t range = 0;
  switch (config_.groupSize) {
    case 4:
      return true;
    case 2:
      // Tested before the shift because shifted() wraps its count: with NP, group 4 would land on
      // the bits of group 0.
      if (group > 1) {
        return false;
      }
      range = np ? shifted(0xFFU, 8 * group) : shifted(0x3U, 2 * group);
      break;
    case 1:
      if (group > 3) {
        return false;
      }
      range = np ? shifted(0xFU, 4 * group) : shifted(0x1U, group);
      break;
    default:
      return false;
  }
  // Size 1, group 2 without NP gives range 0x4: mask 0x4 passes, 0x6 fails on bit 1, and 0 passes.
  return (mask & ~range) == 0;
}

// The first write to an address wins; a later one with another value changes nothing.
void CustomFunctions::recordNodeWrite(uint32_t address, uint32_t value) {
  // Pairs: only the even positions are addresses.
  for (std::size_t i = 0; i + 1 < nodeWrites_.size(); i += 2) {
    if (nodeWrites_[i] == address) {
      return;
    }
  }
  nodeWrites_.push_back(address);
  nodeWrites_.push_back(value);
}

EvalResultsPtr CustomFunctions::storeOptionalSecondArgument(const Arguments& args,
                                                            EvalResultsPtr results) const {
  if ((config_.deviceType & kSecondArgumentDevices) == 0 || args.size() != 2) {
    return results;
  }
  const EvalResultValue& second = args[1];
  int32_t reg = second.reg;
  if (second.varType != eVAR) {
    reg = newRegister();
    results->appendEntries(asmCommands_->addi(reg, 0, Value(second.value.toUint())));
  }
  results->asmList.push_back(asmCommands_->suser(reg, kSecondArgumentAddress));
  return results;
}

uint64_t CustomFunctions::alignPlayLength(uint32_t length) const {
  const uint32_t granularity = deviceConstants_.waveformGranularity;
  if (length % granularity == 0) {
    return length;
  }
  // Computed in 64 bits so that rounding up cannot wrap: at granularity 16, 100 gives (6 + 1) * 16
  // = 112 and 4294967295 gives 4294967296.
  const uint64_t result = (uint64_t{length} / granularity + 1) * granularity;
  warningCallback_(formatMessage(225, length, granularity, result));
  return result;
}

void CustomFunctions::checkWaveformSize(const WaveformPtr& waveform, uint32_t minLength) const {
  if (!waveform) {
    return;
  }
  const auto length = static_cast<uint32_t>(waveform->signal.length);
  // A waveform below the minimum gets this warning alone; its granularity is not looked at.
  if (length < minLength) {
    warningCallback_(formatMessage(240, waveform->name, length, minLength));
    return;
  }
  const uint32_t granularity = deviceConstants_.waveformGranularity;
  if (length % granularity != 0) {
    // Length 100, granularity 16 and a waveform minLength of 128 report max(112, 128) = 128.
    const uint32_t extended = std::max((length / granularity + 1) * granularity, waveform->minLength);
    warningCallback_(formatMessageSUZU(224, waveform->name, length, granularity, extended));
  }
}

void CustomFunctions::checkDigTriggerMinLength(const WaveformPtr& waveform) const {
  if (waveform && deviceConstants_.minDigTriggerLength > waveform->signal.length) {
    OX_THROW(CustomFunctionsException(formatMessageU(239, deviceConstants_.minDigTriggerLength)));
  }
}

void CustomFunctions::appendConstantStore(AsmCommands::AsmList& list, int32_t reg, uint32_t number,
                                          uint32_t address) const {
  AsmCommands::AsmList load = asmCommands_->addi(reg, 0, Value(number));
  list.insert(list.end(), load.begin(), load.end());
  list.push_back(asmCommands_->suser(reg, address));
}

EvalResultsPtr CustomFunctions::storePlayLength(uint32_t length) const {
  EvalResultsPtr results = makeEvalResults(eVOID);
  appendConstantStore(results->asmList, newRegister(), length, kPlayLengthAddress);
  return results;
}

EvalResultsPtr CustomFunctions::storeSweepCommand(uint32_t command, EvalResultsPtr results) const {
  appendConstantStore(results->asmList, newRegister(), command, kSweepCommandAddress);
  return results;
}

EvalResultsPtr CustomFunctions::storeRegisterPair(uint64_t number, uint32_t lowAddress, uint32_t highAddress,
                                                  EvalResultsPtr results) const {
  // One register serves both halves, as the low half is stored before the high half overwrites it:
  // 0x100000002 stores 2, then 1.
  const int32_t reg = newRegister();
  appendConstantStore(results->asmList, reg, static_cast<uint32_t>(number), lowAddress);
  appendConstantStore(results->asmList, reg, static_cast<uint32_t>(number >> 32), highAddress);
  return results;
}

}  // namespace orvex::awg
