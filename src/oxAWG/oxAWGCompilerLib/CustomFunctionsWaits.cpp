// Built-ins that stop the AWG core: fixed and run-time delays, the queue
// waits, the trigger waits and the oscillator-phase and demodulator-sample
// waits. Trigger masks and bit indices are the program's predefined
// constants, read by name, so that a device's constant table stays the one
// place that knows them.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <string>
#include <utility>

namespace orvex::awg {

namespace {

// The wait timer takes its count here; the VRX cores then wait on the
// timer's trigger bit, the others block on the store itself.
constexpr uint32_t kWaitTimerVestra = 26;
constexpr uint32_t kWaitTimerBelmar = 105;

// Cores that wait on a trigger bit by a store to 64 + its index rather than
// by a wtrig on a mask.
bool waitsByIndex(uint32_t deviceType) { return (deviceType & (ePXAWG | eTRQQA | eTRQSG | eTRQQC_SG)) != 0; }

bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

void append(AsmCommands::AsmList& list, AsmCommands::AsmList&& entries) {
  for (AsmEntry& entry : entries) {
    list.push_back(std::move(entry));
  }
}

// The function never returns, so callers can use the arguments right after a check without an else
// branch.
[[noreturn]] void refuse(int32_t code, const char* name) {
  OX_THROW(CustomFunctionsException(formatMessageC(code, name)));
}

// Same message as refuseIndexValue but another exception type: this one throws the plain
// exception, the other the value exception with an argument index. Swapping them in a built-in
// changes what its callers can catch.
[[noreturn]] void refuseIndex(const char* name, const char* range) {
  OX_THROW(CustomFunctionsException(formatMessageCC(209, name, range)));
}

[[noreturn]] void refuseIndexValue(const char* name, const char* range) {
  OX_THROW(CustomFunctionsValueException(formatMessageCC(209, name, range), 0));
}

}  // namespace

// The lambda keeps a bare this pointer, so the bound functions may only be called while this
// object lives. The same member may be bound under several names.
void CustomFunctions::bindMember(const std::string& name, BuiltinMember member) {
  bind(name, [this, member](const Arguments& args, std::shared_ptr<Resources> resources) {
    return (this->*member)(args, resources);
  });
}

void CustomFunctions::bindWaitBuiltins() {
  bindMember("wait", &CustomFunctions::wait);
  bindMember("waitWave", &CustomFunctions::waitWave);
  bindMember("waitPlayQueueEmpty", &CustomFunctions::waitPlayQueueEmpty);
  bindMember("waitTrigger", &CustomFunctions::waitTrigger);
  bindMember("waitAnaTrigger", &CustomFunctions::waitAnaTrigger);
  bindMember("waitDigTrigger", &CustomFunctions::waitDigTrigger);
  bindMember("waitDIOTrigger", &CustomFunctions::waitDIOTrigger);
  bindMember("waitKSyncTrigger", &CustomFunctions::waitKSyncTrigger);
  bindMember("waitCntTrigger", &CustomFunctions::waitCntTrigger);
  bindMember("waitQAResultTrigger", &CustomFunctions::waitQAResultTrigger);
  // One implementation under both names; it names itself after the newer.
  bindMember("waitOscPhaseOfDemod", &CustomFunctions::waitDemodOscPhase);
  bindMember("waitDemodOscPhase", &CustomFunctions::waitDemodOscPhase);
  bindMember("waitSineOscPhase", &CustomFunctions::waitSineOscPhase);
  bindMember("waitDemodSample", &CustomFunctions::waitDemodSample);
}

// Adding the value to register 0 is how a constant gets into a register. Each call takes a new
// register, so earlier loads in the same sequence stay intact.
int32_t CustomFunctions::loadFreshRegister(AsmCommands::AsmList& list, int32_t value) const {
  const int32_t reg = newRegister();
  append(list, asmCommands_->addi(reg, 0, value));
  return reg;
}

// Differs from the int32_t form only in converting the value first; a fraction is not kept.
int32_t CustomFunctions::loadFreshRegister(AsmCommands::AsmList& list, const Value& value) const {
  const int32_t reg = newRegister();
  append(list, asmCommands_->addi(reg, 0, value.toInt()));
  return reg;
}

// Many callers put the name together from a prefix, a number and a suffix. A misspelt one is not
// noticed when this file is built, only when a program uses the built-in.
int32_t CustomFunctions::intConstant(const std::shared_ptr<Resources>& resources, const std::string& name) {
  return resources->readConst(name, 1).value.toInt();
}

// Using one register as mask and as value asks for the masked bits to be set. Waiting for a low
// level needs a separate value, as in waitAnaTrigger.
void CustomFunctions::appendMaskWait(AsmCommands::AsmList& list, int32_t mask) const {
  const int32_t reg = loadFreshRegister(list, mask);
  list.push_back(asmCommands_->wtrig(reg, reg));
}

// The constant is passed on as a bare index, without the offset of 64 being added here. The mask
// constants used by appendMaskWait have different names and must not be mixed up with the ones
// ending in _INDEX.
void CustomFunctions::appendIndexWait(AsmCommands::AsmList& list, const std::shared_ptr<Resources>& resources,
                                      const std::string& indexName) const {
  list.push_back(asmCommands_->stZero(static_cast<uint32_t>(intConstant(resources, indexName))));
}

EvalResultsPtr CustomFunctions::wait(const Arguments& args, const std::shared_ptr<Resources>& resources) {
  if (args.size() != 1) refuse(64, "wait");
  EvalResultsPtr results = makeEvalResults(eVOID);
  const EvalResultValue& cycles = args[0];
  // Returned before the type and range checks, so a tagged argument gives an empty result,
  // whatever it holds.
  if (cycles.tag == eTAG_ARG) {
    return results;
  }
  if (cycles.tag == eTAG_BOOL) {
    warningCallback_(formatMessageC(51, "wait"));
  }
  const bool indexed = waitsByIndex(config_.deviceType);
  if (isCompileTimeNumber(cycles)) {
    // Read as a double because a count from 2^31 on looks negative as an int32_t: 3000000000 must
    // not be taken for a negative delay by the test below.
    const double count = cycles.value.toDouble();
    if (count < 0) {
      OX_THROW(CustomFunctionsValueException(catalogueText(220), 0));
    }
    // These cores get the full count, with no overhead taken off and no trigger wait afterwards,
    // since the store itself blocks.
    if (indexed) {
      const int32_t reg = loadFreshRegister(results->asmList, cycles.value.toInt());
      results->asmList.push_back(asmCommands_->suser(reg, kWaitTimerBelmar));
      return results;
    }
    // Short delays are cheaper unrolled than the timer with its fixed cost.
    const uint32_t overhead = deviceConstants_.waitCycles;
    // One nop per cycle. With an overhead of 5, wait(5) becomes five nops and wait(6) is the first
    // to use the timer, with a count of 1. wait(0) emits nothing. Counts equal to the overhead
    // belong here, so the timer is never started with 0.
    if (count <= static_cast<double>(overhead)) {
      for (int32_t i = cycles.value.toInt(); i > 0; --i) {
        results->asmList.push_back(asmCommands_->nop());
      }
      return results;
    }
    // The mask is loaded before the timer starts so that the timer store and the wtrig stay next
    // to each other. An instruction put between them would change the fixed cost that the overhead
    // stands for.
    const int32_t mask = loadFreshRegister(results->asmList, intConstant(resources, "AWG_WAIT_TRIGGER"));
    // Counts from 2^31 on arrive as negative ints with the count's bits;
    // unsigned arithmetic keeps those bits.
    const auto remaining = static_cast<uint32_t>(cycles.value.toInt()) - overhead;
    // With count 3000000000 and overhead 5, the remainder 2999999995 is passed as -1294967301,
    // which has the same 32 bits. The subtraction cannot wrap, because smaller counts were handled
    // by the nops.
    const int32_t reg = loadFreshRegister(results->asmList, static_cast<int32_t>(remaining));
    results->asmList.push_back(asmCommands_->suser(reg, kWaitTimerVestra));
    results->asmList.push_back(asmCommands_->wtrig(mask, mask));
    return results;
  }
  // Compile-time numbers have returned by now, so what is refused here is whatever has neither a
  // known value nor a register to read, such as a string or a wave.
  if (cycles.varType != eVAR) refuse(64, "wait");
  if (indexed) {
    results->asmList.push_back(asmCommands_->suser(cycles.reg, kWaitTimerBelmar));
    return results;
  }
  // A run-time count goes to the timer as it is: subtracting the overhead
  // would cost instructions of its own.
  const int32_t mask = loadFreshRegister(results->asmList, intConstant(resources, "AWG_WAIT_TRIGGER"));
  // With an overhead of 5, wait(100) hands 95 to the timer, while a variable holding 100 hands
  // over 100. The variable's register is only read and can be used again after the wait.
  results->asmList.push_back(asmCommands_->suser(cycles.reg, kWaitTimerVestra));
  results->asmList.push_back(asmCommands_->wtrig(mask, mask));
  return results;
}

EvalResultsPtr CustomFunctions::waitWave(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("waitWave", eVRXLI | ePXAWG | eVRXQA | eTRQSG | eTRQQC_SG);
  if (!args.empty()) refuse(63, "waitWave");
  EvalResultsPtr results = makeEvalResults(eVOID);
  // The wait is a single instruction without operands, so neither registers nor trigger constants
  // are involved. waitPlayQueueEmpty works in the same way with wwvfq.
  results->asmList.push_back(asmCommands_->wwvf());
  return results;
}

EvalResultsPtr CustomFunctions::waitPlayQueueEmpty(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("waitPlayQueueEmpty", ePXAWG);
  if (!args.empty()) refuse(63, "waitPlayQueueEmpty");
  EvalResultsPtr results = makeEvalResults(eVOID);
  results->asmList.push_back(asmCommands_->wwvfq());
  return results;
}

EvalResultsPtr CustomFunctions::waitTrigger(const Arguments& args, const std::shared_ptr<Resources>&) {
  // The count is tested first, so the two element accesses are reached only when both arguments
  // exist.
  if (args.size() != 2 || !isCompileTimeNumber(args[0]) || !isCompileTimeNumber(args[1])) {
    refuse(60, "waitTrigger");
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t mask = args[0].value.toInt();
  const int32_t maskReg = loadFreshRegister(results->asmList, mask);
  const int32_t value = args[1].value.toInt();
  // waitTrigger(3, 3) waits with a single register in both places. waitTrigger(3, 1) loads two and
  // waits for bit 0 set and bit 1 clear. Sharing is possible because wtrig only reads its
  // operands.
  const int32_t valueReg = value == mask ? maskReg : loadFreshRegister(results->asmList, value);
  results->asmList.push_back(asmCommands_->wtrig(maskReg, valueReg));
  return results;
}

EvalResultsPtr CustomFunctions::waitAnaTrigger(const Arguments& args,
                                               const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitAnaTrigger", eVRXLI | eVRXQA);
  if (args.size() != 2 || !isCompileTimeNumber(args[0]) || !isCompileTimeNumber(args[1])) {
    refuse(60, "waitAnaTrigger");
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t input = args[0].value.toInt();
  // An input outside 1 and 2 is an error unless it is tagged eTAG_ARG; then the result stays
  // empty. Either way no constant name is built from a bad number.
  if (input != 1 && input != 2) {
    if (args[0].tag == eTAG_ARG) {
      return results;
    }
    refuseIndex("waitAnaTrigger", "1 or 2");
  }
  const int32_t mask = intConstant(resources, "AWG_ANA_TRIGGER" + std::to_string(input));
  // The second argument is a level and not a bit pattern: any true value waits for the trigger bit
  // to be set, false waits for it to be clear. The mask covers the bit in both cases.
  const int32_t value = args[1].value.toBool() ? mask : 0;
  const int32_t maskReg = loadFreshRegister(results->asmList, mask);
  const int32_t valueReg = loadFreshRegister(results->asmList, value);
  results->asmList.push_back(asmCommands_->wtrig(maskReg, valueReg));
  return results;
}

EvalResultsPtr CustomFunctions::waitDigTrigger(const Arguments& args,
                                               const std::shared_ptr<Resources>& resources) {
  // Cores that wait by index take the input alone, because a store to an index has no place for a
  // level; the others need the level as a second argument. Both counts are checked before args[0]
  // is read.
  const bool indexed = waitsByIndex(config_.deviceType);
  if (indexed && args.size() != 1) refuse(59, "waitDigTrigger");
  if (!indexed && args.size() != 2) refuse(60, "waitDigTrigger");
  if (!isCompileTimeNumber(args[0])) refuse(60, "waitDigTrigger");
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t input = args[0].value.toInt();
  if (indexed) {
    if (input != 1 && input != 2) refuseIndex("waitDigTrigger", "either 1 or 2");
    // Input 2 reads AWG_DIG_TRIGGER2_INDEX here, while the mask path below reads AWG_DIG_TRIGGER2.
    appendIndexWait(results->asmList, resources, "AWG_DIG_TRIGGER" + std::to_string(input) + "_INDEX");
    return results;
  }
  // Can only be tested after the indexed cores have returned, since their call has no second
  // argument.
  if (!isCompileTimeNumber(args[1])) refuse(60, "waitDigTrigger");
  if (input != 1 && input != 2) refuseIndex("waitDigTrigger", "1 or 2");
  const int32_t mask =
      loadFreshRegister(results->asmList, intConstant(resources, "AWG_DIG_TRIGGER" + std::to_string(input)));
  // Here mask is a register number and not the mask itself, so the 0 chosen for a low level is
  // register 0 and saves a load. waitAnaTrigger makes the same choice on values and loads the
  // zero.
  results->asmList.push_back(asmCommands_->wtrig(mask, args[1].value.toBool() ? mask : 0));
  return results;
}

EvalResultsPtr CustomFunctions::waitDIOTrigger(const Arguments& args,
                                               const std::shared_ptr<Resources>& resources) {
  // The source is passed on before the argument check and without emitting an instruction.
  // waitKSyncTrigger passes 2 in the same place.
  setExternalTriggerSource(1);
  if (!args.empty()) refuse(63, "waitDIOTrigger");
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (waitsByIndex(config_.deviceType)) {
    appendIndexWait(results->asmList, resources, "AWG_MAP_TRIGGER_INDEX");
    return results;
  }
  appendMaskWait(results->asmList, intConstant(resources, "AWG_MAP_TRIGGER"));
  return results;
}

EvalResultsPtr CustomFunctions::waitKSyncTrigger(const Arguments& args,
                                                 const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitKSyncTrigger", ePXAWG | eVRXQA | eTRQQA | eTRQSG | eTRQQC_SG);
  // Comes after the device check, so a device without KSync support is turned away before the
  // trigger source is touched.
  setExternalTriggerSource(2);
  if (!args.empty()) refuse(63, "waitKSyncTrigger");
  EvalResultsPtr results = makeEvalResults(eVOID);
  // The PXAWG sees KSync data through the same map trigger as DIO data; the
  // TRQ cores have a trigger bit of its own for it.
  if (config_.deviceType == ePXAWG) {
    appendIndexWait(results->asmList, resources, "AWG_MAP_TRIGGER_INDEX");
  } else if (waitsByIndex(config_.deviceType)) {
    // ePXAWG also satisfies waitsByIndex, so it has to be tested first; with the branches swapped
    // it would ask for the KSync constant instead of the map trigger.
    appendIndexWait(results->asmList, resources, "AWG_KSYNC_TRIGGER_INDEX");
  } else {
    // Of the devices admitted above, only eVRXQA gets here: it waits by mask and, like ePXAWG,
    // uses the map trigger.
    appendMaskWait(results->asmList, intConstant(resources, "AWG_MAP_TRIGGER"));
  }
  return results;
}

EvalResultsPtr CustomFunctions::waitCntTrigger(const Arguments& args,
                                               const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitCntTrigger", ePXAWG);
  if (args.size() != 1) refuse(64, "waitCntTrigger");
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (!isCompileTimeNumber(args[0])) refuse(60, "waitCntTrigger");
  const int32_t counter = args[0].value.toInt();
  // The unsigned cast covers both ends in one comparison: -1 becomes 4294967295 and is refused
  // together with 2 and above.
  if (static_cast<uint32_t>(counter) > 1) refuseIndex("waitCntTrigger", "either 0 or 1");
  const int32_t index = intConstant(resources, "AWG_CNT_TRIGGER" + std::to_string(counter) + "_INDEX");
  // The counter triggers have no fixed store address: the planner places
  // the wait once it knows the prefetches around it.
  AsmEntry entry = asmCommands_->wtrigPlaceholder(static_cast<uint32_t>(index));
  // The result must carry the node of the placeholder for the planner, and it has to be copied out
  // before the entry is moved.
  results->node = entry.node;
  results->asmList.push_back(std::move(entry));
  return results;
}

EvalResultsPtr CustomFunctions::waitQAResultTrigger(const Arguments& args,
                                                    const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitQAResultTrigger", eVRXQA);
  if (!args.empty()) refuse(63, "waitQAResultTrigger");
  EvalResultsPtr results = makeEvalResults(eVOID);
  // The constant has the same name as the one waitDemodOscPhase builds for demodulator 2, but that
  // built-in is for eVRXLI and this one for eVRXQA.
  appendMaskWait(results->asmList, intConstant(resources, "AWG_DEMOD_TRIGGER2"));
  return results;
}

EvalResultsPtr CustomFunctions::waitDemodOscPhase(const Arguments& args,
                                                  const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitDemodOscPhase", eVRXLI);
  // Two arguments are still accepted; the second is not even checked for its type. No arguments,
  // or more than two, are refused.
  if (args.size() == 2) {
    warningCallback_("second argument to waitDemodOscPhase is deprecated and will be ignored");
  } else if (args.size() != 1) {
    refuse(59, "waitDemodOscPhase");
  }
  if (!isCompileTimeNumber(args[0])) refuse(59, "waitDemodOscPhase");
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t demod = args[0].value.toInt();
  // Numbers outside 1 to 8 are refused, except that an eTAG_ARG argument gives an empty result.
  // The return comes before the constant is looked up, so no name such as AWG_DEMOD_TRIGGER0 is
  // ever asked for.
  if (demod < 1 || demod > 8) {
    if (args[0].tag == eTAG_ARG) {
      return results;
    }
    refuseIndexValue("waitDemodOscPhase", "between 1 and 8");
  }
  appendMaskWait(results->asmList, intConstant(resources, "AWG_DEMOD_TRIGGER" + std::to_string(demod)));
  return results;
}

EvalResultsPtr CustomFunctions::waitSineOscPhase(const Arguments& args,
                                                 const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitSineOscPhase", ePXAWG | eTRQSG | eTRQQC_SG);
  // The wait is refused as soon as cores are grouped, before the arguments are examined, and the
  // message names the grouping in use.
  if (config_.groupSize >= 2) {
    OX_THROW(
        CustomFunctionsException(formatMessageCS(216, "waitSineOscPhase", channelGroupingName(config_))));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  // The value for the TRQ cores, which take no argument. On ePXAWG it is replaced below by the
  // index of the chosen oscillator.
  std::string indexName = "AWG_DEMOD_TRIGGER1_INDEX";
  // Only ePXAWG takes an oscillator number, and there it is required: 2 leads to
  // AWG_DEMOD_TRIGGER2_INDEX. An argument on another core is an error rather than ignored.
  if (config_.deviceType == ePXAWG) {
    if (args.size() != 1 || !isCompileTimeNumber(args[0])) refuse(59, "waitSineOscPhase");
    const int32_t oscillator = args[0].value.toInt();
    if (oscillator != 1 && oscillator != 2) {
      if (args[0].tag == eTAG_ARG) {
        return results;
      }
      refuseIndexValue("waitSineOscPhase", "1 or 2");
    }
    indexName = "AWG_DEMOD_TRIGGER" + std::to_string(oscillator) + "_INDEX";
  } else if (!args.empty()) {
    refuse(63, "waitSineOscPhase");
  }
  appendIndexWait(results->asmList, resources, indexName);
  return results;
}

EvalResultsPtr CustomFunctions::waitDemodSample(const Arguments& args,
                                                const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("waitDemodSample", eVRXLI);
  if (args.size() != 1 || !isCompileTimeNumber(args[0])) refuse(59, "waitDemodSample");
  EvalResultsPtr results = makeEvalResults(eVOID);
  const int32_t demod = args[0].value.toInt();
  if (demod < 1 || demod > 8) {
    if (args[0].tag == eTAG_ARG) {
      return results;
    }
    refuseIndexValue("waitDemodSample", "between 1 and 8");
  }
  // The rate triggers have constants of their own: demodulator 3 reads AWG_DEMODRATE_TRIGGER3 here
  // and AWG_DEMOD_TRIGGER3 in waitDemodOscPhase.
  const int32_t mask = intConstant(resources, "AWG_DEMODRATE_TRIGGER" + std::to_string(demod));
  // One sample is one rising and one falling edge of the rate trigger.
  const int32_t maskReg = loadFreshRegister(results->asmList, mask);
  // All three registers are loaded before the first wtrig, so that no load stands between the two
  // waits and delays the second while the trigger may already be falling.
  const int32_t highReg = loadFreshRegister(results->asmList, mask);
  const int32_t lowReg = loadFreshRegister(results->asmList, 0);
  // The high level has to be awaited first. In the other order, a trigger that is low at the start
  // would satisfy the first wait at once, and the pair would end on the rising edge.
  results->asmList.push_back(asmCommands_->wtrig(maskReg, highReg));
  results->asmList.push_back(asmCommands_->wtrig(maskReg, lowReg));
  return results;
}

}  // namespace orvex::awg
