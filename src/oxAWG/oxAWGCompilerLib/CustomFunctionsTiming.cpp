// Built-ins that steer the running program rather than play or read data:
// the core's time trigger, the sync of the cores, settings and waveform
// locks handed to the prefetch planning as placeholders, and the restart of
// the real-time logger's time stamps.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <utility>

namespace orvex::awg {

namespace {

// now() writes the first address and at() the second; at() then waits for the time trigger.
constexpr uint32_t kTimeNowAddress = 28;
constexpr uint32_t kTimeAtAddress = 29;
constexpr uint32_t kLoggerResetVRXQA = 98;
constexpr uint32_t kLoggerReset = 109;

bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

// This form puts the built-in's name into the message; the one below takes the text from the
// catalogue as it stands.
[[noreturn]] void refuse(int32_t code, const char* name) {
  OX_THROW(CustomFunctionsException(formatMessageC(code, name)));
}

[[noreturn]] void refuse(int32_t code) { OX_THROW(CustomFunctionsException(catalogueText(code))); }

// The placeholder's node goes with the result so that the planner finds it.
EvalResultsPtr withPlaceholder(AsmEntry entry) {
  // The node is copied before the entry is moved into the list; the other way round it would be
  // read from a moved-from entry.
  auto results = std::make_shared<EvalResults>();
  results->node = entry.node;
  results->asmList.push_back(std::move(entry));
  return results;
}

}  // namespace

void CustomFunctions::bindTimingBuiltins() {
  bindMember("now", &CustomFunctions::now);
  bindMember("at", &CustomFunctions::at);
  bindMember("sync", &CustomFunctions::sync);
  bindMember("setRate", &CustomFunctions::setRate);
  bindMember("setPrecompClear", &CustomFunctions::setPrecompClear);
  bindMember("resetRTLoggerTimestamp", &CustomFunctions::resetRTLoggerTimestamp);
  bindMember("lock", &CustomFunctions::lock);
  bindMember("unlock", &CustomFunctions::unlock);
}

EvalResultsPtr CustomFunctions::now(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("now", 5);
  if (!args.empty()) refuse(63, "now");
  auto results = std::make_shared<EvalResults>();
  // Register 0 is the operand that the addi loads use as their zero base, so the store needs no
  // register of its own.
  results->asmList.push_back(asmCommands_->suser(0, kTimeNowAddress));
  return results;
}

EvalResultsPtr CustomFunctions::at(const Arguments& args, const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("at", 5);
  if (args.size() != 1) refuse(64, "at");
  const EvalResultValue& cycles = args[0];
  // A truth value only earns a warning; compilation goes on and its number is used as the cycle
  // count.
  if (cycles.tag == eTAG_BOOL) {
    warningCallback_(formatMessageC(51, "at"));
  }
  if (cycles.varType != eVAR && !isCompileTimeNumber(cycles)) refuse(64, "at");
  auto results = std::make_shared<EvalResults>();
  AsmCommands::AsmList& list = results->asmList;
  // A variable already sits in a register and is stored directly. A constant has to be loaded into
  // a fresh one first.
  if (cycles.varType == eVAR) {
    list.push_back(asmCommands_->suser(cycles.reg, kTimeAtAddress));
  } else {
    const int32_t reg = loadFreshRegister(list, cycles.value);
    list.push_back(asmCommands_->suser(reg, kTimeAtAddress));
  }
  // The wait must come after the store of the time: in the other order the core would wait for a
  // trigger whose time has not been set yet.
  appendMaskWait(list, intConstant(resources, "AWG_TIME_TRIGGER"));
  return results;
}

EvalResultsPtr CustomFunctions::sync(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("sync", 55);
  if (!args.empty()) refuse(63, "sync");
  // appendCoreSync takes over the result and hands it back, so an empty one is enough when the
  // sync is all there is to emit.
  return appendCoreSync(makeEvalResults(eVOID));
}

EvalResultsPtr CustomFunctions::setRate(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("setRate", 55);
  if (args.size() != 1) refuse(188);
  // The placeholder holds a plain number and not a register, so a run-time variable cannot be
  // accepted. The count is tested first, since args[0] does not exist in an empty list.
  if (!isCompileTimeNumber(args[0])) refuse(187);
  return withPlaceholder(asmCommands_->ratePlaceholder(args[0].value.toInt()));
}

EvalResultsPtr CustomFunctions::setPrecompClear(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("setPrecompClear", 2);
  if (args.size() != 1) refuse(190);
  if (!isCompileTimeNumber(args[0])) refuse(189);
  // Any non-zero number counts as on, so 5 reaches the placeholder as 1.
  return withPlaceholder(asmCommands_->setPrecompPlaceholder(args[0].value.toInt() != 0 ? 1 : 0));
}

EvalResultsPtr CustomFunctions::resetRTLoggerTimestamp(const Arguments& args,
                                                       const std::shared_ptr<Resources>&) {
  checkDeviceSupport("resetRTLoggerTimestamp", 54);
  if (!args.empty()) refuse(63, "resetRTLoggerTimestamp");
  EvalResultsPtr results = makeEvalResults(eVOID);
  // Register 0 is stored here as in now(); only the address depends on the device. The st takes
  // the register first and the address second.
  results->asmList.push_back(
      asmCommands_->st(0, config_.deviceType == eVRXQA ? kLoggerResetVRXQA : kLoggerReset));
  return results;
}

EvalResultsPtr CustomFunctions::lock(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("lock", 5);
  // The device check stays in the caller so that its message names lock or unlock; lockCommon
  // itself makes no such check.
  return lockCommon(args, true);
}

EvalResultsPtr CustomFunctions::unlock(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("unlock", 5);
  return lockCommon(args, false);
}

// The flag picks the error codes and the placeholder together, so lock and unlock accept exactly
// the same arguments and differ only in messages and in the entry emitted.
EvalResultsPtr CustomFunctions::lockCommon(const Arguments& args, bool locking) {
  if (args.size() != 1) refuse(locking ? 118 : 214);
  if (args[0].varType != eWAVE) refuse(locking ? 119 : 215);
  // A wave argument carries its name as the value, and the wavetable turns the name into the
  // waveform the placeholder needs. A name the table does not know ends in an exception, so no
  // placeholder is made with a null waveform.
  const std::string name = args[0].value.toString();
  const WaveformPtr waveform = wavetable_->getWaveform(name);
  if (!waveform) {
    OX_THROW(CustomFunctionsValueException(formatMessageS(221, name), 0));
  }
  return withPlaceholder(locking ? asmCommands_->lockPlaceholder(waveform)
                                 : asmCommands_->unlockPlaceholder(waveform));
}

}  // namespace orvex::awg
