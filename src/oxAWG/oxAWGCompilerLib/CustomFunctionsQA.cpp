// Readout starts on the quantum-analyzer devices: generators, integration
// units, result recording and monitor in one call, the older single-purpose
// starts, and the read of the QA result word. Every start on VRXQA is a
// pulse on the trigger output: the word with the start bits, then the
// caller's trigger value alone.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <utility>

namespace orvex::awg {

namespace {

// The two words are written in this order on the generator devices: the first carries the trigger
// value and the generator mask, the second the monitor flag, the readout address and the
// integration mask.
constexpr uint32_t kStartWord1 = 120;
constexpr uint32_t kStartWord2 = 121;
constexpr uint32_t kQAResultAddress = 97;
// This and kMonitorStartBit are bit values, not bit positions: 16 is bit 4 and 32 is bit 5.
// startQA builds the monitor bit with a shift by 5 instead, so a change here has to be made there
// as well.
constexpr uint32_t kResultStartBit = 16;
constexpr uint32_t kMonitorStartBit = 32;
// Both limits are exclusive, so the largest values that pass are 31 and 255. They match the fields
// of the start words: five bits for the readout address and eight for the trigger value.
constexpr int32_t kReadoutAddressLimit = 32;
constexpr int32_t kTriggerValueLimit = 256;

// Only these two types have their value during compilation; an eVAR has a register instead, so its
// value cannot be folded into a start word.
bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

// addi returns a list of entries while suser, sdi and strig return a single one, which is why the
// code below mixes append with push_back. The entries are moved, so the source list is spent
// afterwards.
void append(AsmCommands::AsmList& list, AsmCommands::AsmList&& entries) {
  for (AsmEntry& entry : entries) {
    list.push_back(std::move(entry));
  }
}

// The position is counted from one: next() in startQA has already stepped past the argument when
// the check that refuses it runs.
[[noreturn]] void refuseArgument(std::size_t position) {
  OX_THROW(CustomFunctionsException(formatMessageUC(107, static_cast<uint32_t>(position), "startQA")));
}

// True as soon as one bit lies outside the mask: with mask 0x3FF, 0x400 is refused and 0x3FF
// passes. The unsigned casts make a negative value a pattern with its top bit set, so it fails too
// unless the mask has that bit.
bool outsideMask(int32_t value, int32_t mask) {
  return (static_cast<uint32_t>(value) & ~static_cast<uint32_t>(mask)) != 0;
}

}  // namespace

void CustomFunctions::bindQABuiltins() {
  bindMember("startQA", &CustomFunctions::startQA);
  bindMember("startQAResult", &CustomFunctions::startQAResult);
  bindMember("startQAMonitor", &CustomFunctions::startQAMonitor);
  bindMember("getQAResult", &CustomFunctions::getQAResult);
}

// Arguments are taken from left to right, and the first one left out ends the list; the later ones
// keep their defaults. The generator mask exists only on eTRQQA and is required there, so the
// count is 1 to 5 on that device and 0 to 4 on the other.
EvalResultsPtr CustomFunctions::startQA(const Arguments& args, const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("startQA", 12);
  const bool generators = config_.deviceType == eTRQQA;
  const uint32_t lo = generators ? 1 : 0;
  const uint32_t hi = lo + 4;
  if (args.size() < lo || args.size() > hi) {
    OX_THROW(CustomFunctionsException(formatMessageCUUZ(90, "startQA", lo, hi, args.size())));
  }
  // All arguments are checked before the first is converted, so next() below only meets values
  // that are known now.
  for (const EvalResultValue& argument : args) {
    if (!isCompileTimeNumber(argument)) {
      OX_THROW(CustomFunctionsException(formatMessageC(59, "startQA")));
    }
  }
  std::size_t position = 0;
  // Reads and advances without a bounds check. The count check covers the first call on generator
  // devices; each later call sits behind a test of position.
  auto next = [&args, &position]() { return args[position++].value.toInt(); };
  int32_t generatorMask = 0;
  if (generators) {
    generatorMask = next();
    if (outsideMask(generatorMask, intConstant(resources, "QA_GEN_ALL"))) refuseArgument(position);
  }
  int32_t integrationMask = intConstant(resources, "QA_INT_ALL");
  if (position < args.size()) {
    integrationMask = next();
    if (outsideMask(integrationMask, intConstant(resources, "QA_INT_ALL"))) refuseArgument(position);
  }
  int32_t monitor = 0;
  if (position < args.size()) {
    // Reduced to 0 or 1 because the flag is shifted into a single bit below; a 2 would otherwise
    // land in the neighbouring bit.
    monitor = next() != 0 ? 1 : 0;
  }
  int32_t readoutAddress = 0;
  if (position < args.size()) {
    readoutAddress = next();
    if (readoutAddress >= kReadoutAddressLimit) refuseArgument(position);
  }
  int32_t trigger = 0;
  if (position < args.size()) {
    trigger = next();
    if (trigger >= kTriggerValueLimit) refuseArgument(position);
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  AsmCommands::AsmList& list = results->asmList;
  const auto bits = [](int32_t value) { return static_cast<uint32_t>(value); };
  if (generators) {
    const int32_t first = newRegister();
    append(list,
           asmCommands_->addi(first, 0, static_cast<int32_t>((bits(trigger) << 24U) | bits(generatorMask))));
    // Bits 24 and up hold the trigger and the low bits the generators: trigger 3 with generator
    // mask 5 gives 0x03000005.
    list.push_back(asmCommands_->suser(first, kStartWord1));
    const int32_t second = newRegister();
    // Bit 31 is the monitor, bit 30 is set when at least one integration unit is chosen, the
    // readout address starts at bit 22 and the integration mask fills the low bits. Monitor 1,
    // address 2 and mask 3 give 0xC0800003.
    const uint32_t word = (bits(monitor) << 31U) | (integrationMask != 0 ? 1U << 30U : 0U) |
                          (bits(readoutAddress) << 22U) | bits(integrationMask);
    append(list, asmCommands_->addi(second, 0, static_cast<int32_t>(word)));
    list.push_back(asmCommands_->suser(second, kStartWord2));
    return results;
  }
  const int32_t reg = newRegister();
  // The readout address goes out through sdi before the start pulse. The one register is reloaded
  // for all three stores, so each store must directly follow its own load.
  append(list, asmCommands_->addi(reg, 0, readoutAddress));
  list.push_back(asmCommands_->sdi(reg));
  const uint32_t start =
      (bits(integrationMask) << 16U) | (integrationMask != 0 ? kResultStartBit : 0U) | (bits(monitor) << 5U);
  // With mask 3, monitor 1 and trigger 0 the word is 0x30030: the mask from bit 16, the result
  // start in bit 4 and the monitor in bit 5.
  append(list, asmCommands_->addi(reg, 0, static_cast<int32_t>(start + bits(trigger))));
  list.push_back(asmCommands_->strig(reg));
  // The second store drops the start bits and leaves the trigger value standing; without it the
  // output would keep the start word.
  append(list, asmCommands_->addi(reg, 0, trigger));
  list.push_back(asmCommands_->strig(reg));
  return results;
}

// The word must already contain the trigger value, since it is stored as given. Both callers add
// it in before the call and pass the trigger again for the second store.
EvalResultsPtr CustomFunctions::pulseTrigger(int32_t word, int32_t trigger) const {
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = newRegister();
  append(results->asmList, asmCommands_->addi(reg, 0, word));
  results->asmList.push_back(asmCommands_->strig(reg));
  append(results->asmList, asmCommands_->addi(reg, 0, trigger));
  results->asmList.push_back(asmCommands_->strig(reg));
  return results;
}

EvalResultsPtr CustomFunctions::startQAResult(const Arguments& args,
                                              const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("startQAResult", 4);
  if (args.size() > 2) {
    OX_THROW(CustomFunctionsException(formatMessageCUZ(66, "startQAResult", 2, args.size())));
  }
  int32_t mask = intConstant(resources, "QA_INT_ALL");
  int32_t trigger = 0;
  for (const EvalResultValue& argument : args) {
    if (!isCompileTimeNumber(argument)) {
      OX_THROW(CustomFunctionsException(formatMessageC(59, "startQAResult")));
    }
  }
  if (!args.empty()) mask = args[0].value.toInt();
  if (args.size() == 2) trigger = args[1].value.toInt();
  // Sums in 32 bits: a trigger value with bit 4 set carries upwards.
  const uint32_t word =
      (static_cast<uint32_t>(mask) << 16U) + static_cast<uint32_t>(trigger) + kResultStartBit;
  // startQAResult(1, 2) stores 0x10012 and then 2. Without arguments the mask is QA_INT_ALL and
  // the trigger 0, so the output ends at zero.
  return pulseTrigger(static_cast<int32_t>(word), trigger);
}

EvalResultsPtr CustomFunctions::startQAMonitor(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("startQAMonitor", 4);
  if (args.size() > 1) {
    OX_THROW(CustomFunctionsException(formatMessageCUZ(66, "startQAMonitor", 1, args.size())));
  }
  int32_t trigger = 0;
  if (!args.empty()) {
    if (!isCompileTimeNumber(args[0])) {
      OX_THROW(CustomFunctionsException(formatMessageC(59, "startQAMonitor")));
    }
    trigger = args[0].value.toInt();
  }
  // Trigger 3 gives 35 and then 3.
  return pulseTrigger(static_cast<int32_t>(static_cast<uint32_t>(trigger) + kMonitorStartBit), trigger);
}

EvalResultsPtr CustomFunctions::getQAResult(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("getQAResult", 4);
  if (!args.empty()) OX_THROW(CustomFunctionsException(formatMessageC(63, "getQAResult")));
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = newRegister();
  results->asmList.push_back(asmCommands_->ld(reg, kQAResultAddress));
  // The value exists only at run time, so the result names the register that was loaded, as an
  // eVAR the calling expression can go on with.
  results->setRegisterValue(eVAR, reg);
  return results;
}

}  // namespace orvex::awg
