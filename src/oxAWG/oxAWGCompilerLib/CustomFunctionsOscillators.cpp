// Built-ins on the phase of the sine generators and oscillators and on the
// frequency and sweep of the TRQ oscillators. They store straight to the
// core's I/O addresses; the phase and frequency nodes they change are
// recorded so that the image lists them among the written registers.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/NodeValueWords.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace orvex::awg {

namespace {

// On ePXAWG sinePhaseStore adds 1 for the second sine, so 113 and 115 are in use too and must not
// be given to another register.
constexpr uint32_t kSetPhaseAddress = 112;
constexpr uint32_t kIncrementPhaseAddress = 114;
constexpr uint32_t kWaitTimerAddress = 105;
constexpr uint32_t kQAPhaseResetAddress = 95;
constexpr uint32_t kOscResetMaskAddress = 120;
constexpr uint32_t kTRQQAPhaseResetAddress = 122;
constexpr uint32_t kOscResetSyncAddress = 123;
constexpr uint32_t kOscillatorAddress = 140;
constexpr uint32_t kSweepStepAddress = 141;
constexpr uint32_t kStartFrequencyLow = 142;
constexpr uint32_t kStartFrequencyHigh = 143;
constexpr uint32_t kStepFrequencyLow = 144;
constexpr uint32_t kStepFrequencyHigh = 145;
// The sweep unit's settling time after an oscillator select.
constexpr uint32_t kSweepWaitCycles = 10;
// Upper bound, itself allowed, on the absolute start and step frequencies that configFreqSweep
// accepts.
constexpr double kMaxSweepFrequency = 1e9;

// True when the value itself is known during compilation. An eVAR lives in a register at run time,
// and a string or wave has no number, so both give false.
bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

bool isSignalGenerator(uint32_t deviceType) { return deviceType == eTRQSG || deviceType == eTRQQC_SG; }

[[noreturn]] void refuse(int32_t code, const char* name) {
  OX_THROW(CustomFunctionsException(formatMessageC(code, name)));
}

// The frequency and sweep built-ins name the argument in the text and
// carry 0 as the exception's argument index, whichever argument it was.
[[noreturn]] void refuseArgument(const char* name, uint32_t argument) {
  OX_THROW(CustomFunctionsValueException(formatMessageUC(107, argument, name), 0));
}

[[noreturn]] void refusePhase(const char* name, uint32_t argument) {
  OX_THROW(CustomFunctionsValueException(formatMessageUC(107, argument, name), argument));
}

// Needed for addi, which returns a list of entries, whereas suser and st return a single entry
// that callers push directly.
void append(AsmCommands::AsmList& list, AsmCommands::AsmList&& entries) {
  list.insert(list.end(), entries.begin(), entries.end());
}

}  // namespace

void CustomFunctions::bindOscillatorBuiltins() {
  bindMember("setSinePhase", &CustomFunctions::setSinePhase);
  bindMember("incrementSinePhase", &CustomFunctions::incrementSinePhase);
  bindMember("resetOscPhase", &CustomFunctions::resetOscPhase);
  bindMember("configFreqSweep", &CustomFunctions::configFreqSweep);
  bindMember("setSweepStep", &CustomFunctions::setSweepStep);
  bindMember("setOscFreq", &CustomFunctions::setOscFreq);
}

// Callers reach this after their checks have passed and the stores are in the list, so a failed
// lookup drops just the record and leaves the emitted code as it is.
void CustomFunctions::recordNodeWriteIfKnown(const std::string& path) {
  // The record only lists the node in the image; a device table without
  // the node must not fail the program.
  try {
    const NodeRegister reg = lookupNodeRegister(path);
    recordNodeWrite(reg.address, reg.wordCount());
  } catch (const std::exception&) {
  }
}

EvalResultsPtr CustomFunctions::setSinePhase(const Arguments& args, const std::shared_ptr<Resources>&) {
  return sinePhaseStore("setSinePhase", kSetPhaseAddress, args);
}

EvalResultsPtr CustomFunctions::incrementSinePhase(const Arguments& args, const std::shared_ptr<Resources>&) {
  return sinePhaseStore("incrementSinePhase", kIncrementPhaseAddress, args);
}

// Shared body of setSinePhase and incrementSinePhase, which differ only in name and base address.
// ePXAWG takes a sine index and a phase, the other devices take the phase alone. Arguments are
// checked before a register is taken, and phaseWord turns the phase into the word that is loaded
// and stored.
EvalResultsPtr CustomFunctions::sinePhaseStore(const char* name, uint32_t baseAddress,
                                               const Arguments& args) {
  checkDeviceSupport(name, ePXAWG | eTRQSG | eTRQQC_SG);
  EvalResultsPtr results = makeEvalResults(eVOID);
  std::string path;
  uint32_t word = 0;
  if (config_.deviceType == ePXAWG) {
    if (args.size() != 2) refuse(204, name);
    if (!isCompileTimeNumber(args[0]) || !isCompileTimeNumber(args[1])) refuse(59, name);
    const int32_t sine = args[0].value.toInt();
    if (sine < 0 || sine >= 2) refuse(205, name);
    // The phase is argument 1 here but argument 0 in the other branch; the index goes into the
    // exception, so it has to follow the argument layout of the device.
    if (!phaseWord(args[1].value.toDouble(), word)) refusePhase(name, 1);
    const int32_t reg = newRegister();
    append(results->asmList, asmCommands_->addi(reg, 0, static_cast<int32_t>(word)));
    results->asmList.push_back(asmCommands_->suser(reg, baseAddress + (sine != 0 ? 1 : 0)));
    // Numbers the generators across the whole device, two per core. With awgIndex 1, groupSize 2,
    // groupIndex 1 and sine 0 this gives 2 * (1 * 2 + 1) + 0 = 6, hence the path
    // sines/6/phaseshift.
    const uint64_t generator = 2 * (config_.awgIndex * config_.groupSize + config_.groupIndex) + sine;
    path = "sines/" + std::to_string(generator) + "/phaseshift";
  } else {
    if (args.size() != 1) {
      OX_THROW(CustomFunctionsException(formatMessageCUZ(65, name, 1, args.size())));
    }
    if (!isCompileTimeNumber(args[0])) refuse(59, name);
    if (!phaseWord(args[0].value.toDouble(), word)) refusePhase(name, 0);
    const int32_t reg = newRegister();
    append(results->asmList, asmCommands_->addi(reg, 0, static_cast<int32_t>(word)));
    results->asmList.push_back(asmCommands_->suser(reg, baseAddress));
    path = "sgchannels/" + std::to_string(config_.awgIndex) + "/sines/0/phaseshift";
  }
  recordNodeWriteIfKnown(path);
  return results;
}

// Each device family has its own way to reset. The signal generators store a mask, the QA devices
// store a trigger value and return at once, and ePXAWG goes through a node write. The first and
// the last then leave the switch for the common wait at the end.
EvalResultsPtr CustomFunctions::resetOscPhase(const Arguments& args,
                                              const std::shared_ptr<Resources>& resources) {
  static const char* const name = "resetOscPhase";
  checkDeviceSupport(name, ePXAWG | eVRXQA | eTRQQA | eTRQSG | eTRQQC_SG);
  const uint32_t waitCycles = deviceConstants_.oscPhaseResetParam;
  EvalResultsPtr results;
  switch (config_.deviceType) {
    case eTRQSG:
    case eTRQQC_SG: {
      if (args.size() > 2) OX_THROW(CustomFunctionsException(catalogueText(198)));
      bool flag = false;
      // The optional second argument is read before the mask, so when both are not compile-time
      // numbers the call is refused for this one.
      if (args.size() == 2) {
        if (!isCompileTimeNumber(args[1])) refuse(59, name);
        flag = args[1].value.toBool();
      }
      // Without arguments the low eight bits are set, which selects oscillators 0 to 7.
      uint32_t mask = 255;
      if (!args.empty()) {
        if (!isCompileTimeNumber(args[0])) refuse(59, name);
        mask = args[0].value.toUint();
        // Refuses a mask with a bit at or above the oscillator count. With 8 oscillators, 255 >> 8
        // is 0 and passes, while 256 >> 8 is 1 and is refused. The modulo keeps the shift below
        // 32, beyond which it would be undefined.
        if ((mask >> (deviceConstants_.oscillatorCount % 32)) != 0) {
          OX_THROW(CustomFunctionsException(catalogueText(197)));
        }
      }
      results = std::make_shared<EvalResults>();
      // The flag adds one store ahead of the mask store; the mask is written the same way with or
      // without it.
      if (flag) results->asmList.push_back(asmCommands_->st(0, kOscResetSyncAddress));
      const int32_t reg = newRegister();
      append(results->asmList, asmCommands_->addi(reg, 0, static_cast<int32_t>(mask)));
      results->asmList.push_back(asmCommands_->st(reg, kOscResetMaskAddress));
      break;
    }
    case eTRQQA:
    case eVRXQA: {
      if (!args.empty()) refuse(63, name);
      results = std::make_shared<EvalResults>();
      const int32_t reg = newRegister();
      append(results->asmList, asmCommands_->addi(reg, 0, 1));
      // eTRQQA needs a single store of 1. Returning here also bypasses the wait after the switch.
      if (config_.deviceType == eTRQQA) {
        results->asmList.push_back(asmCommands_->st(reg, kTRQQAPhaseResetAddress));
        return results;
      }
      // On eVRXQA the 1 is followed by a store of register 0 to the same address, so the value
      // does not stay set. The two stores must keep this order.
      results->asmList.push_back(asmCommands_->st(reg, kQAPhaseResetAddress));
      results->asmList.push_back(asmCommands_->st(0, kQAPhaseResetAddress));
      return results;
    }
    // Of the devices admitted by the support check, only ePXAWG is left for this branch.
    default: {
      if (args.size() >= 2) OX_THROW(CustomFunctionsException(catalogueText(198)));
      // The default covers what oscillatorMask() yields for this configuration; a mask given by
      // the program replaces it but must first pass isOscillatorMaskAllowed.
      EvalResultValue mask{eCONST, eTAG_NONE, Value(oscillatorMask()), -1};
      if (args.size() == 1) {
        if (!isCompileTimeNumber(args[0])) refuse(59, name);
        mask = args[0];
        if (!isOscillatorMaskAllowed(args[0].value.toUint())) {
          OX_THROW(CustomFunctionsException(catalogueText(197)));
        }
      }
      const EvalResultValue path{eSTRING, eTAG_NONE, Value(std::string("oscs/phasereset")), -1};
      const EvalResultValue unit{eCONST, eTAG_NONE, Value(1.0), -1};
      // writeNode builds the result list itself, which is why results is not created beforehand as
      // in the other branches.
      results = writeNode(path, mask, unit, resources, name);
      break;
    }
  }
  // Appended after the reset so that the wait follows it in the program. A device constant of 0
  // emits nothing.
  if (waitCycles > 0) {
    const int32_t reg = newRegister();
    append(results->asmList, asmCommands_->addi(reg, 0, static_cast<int32_t>(waitCycles)));
    results->asmList.push_back(asmCommands_->suser(reg, kWaitTimerAddress));
  }
  return results;
}

namespace {

// The common first steps of the frequency and sweep built-ins up to the
// oscillator index, which they return.
int32_t checkOscillatorIndex(const char* name, const EvalResultValue& argument, uint32_t oscillatorCount) {
  // The range is tested on the double, before conversion, so a fraction cannot slip past the end.
  // With 8 oscillators 7 passes and 7.5 is refused. The count must be at least 1, because the
  // unsigned subtraction would wrap at 0.
  const double index = argument.value.toDouble();
  // NaN is refused with the out-of-range indices, not converted.
  if (!(index >= 0 && index <= static_cast<double>(oscillatorCount - 1))) refuseArgument(name, 0);
  return argument.value.toInt();
}

// Checks the device before the argument count. Callers index args without further tests, so this
// has to run first.
void checkSweepCall(const CustomFunctions& registry, const char* name, const CustomFunctions::Arguments& args,
                    uint32_t expected) {
  registry.checkDeviceSupport(name, eTRQQA | eTRQSG | eTRQQC_SG);
  if (args.size() != expected) {
    OX_THROW(CustomFunctionsException(formatMessageCUZ(65, name, expected, args.size())));
  }
}

// For example, "sgchannels/" with channel 2 and oscillator 3 gives sgchannels/2/oscs/3/freq.
std::string frequencyNodePath(const char* channels, uint64_t channel, int32_t oscillator) {
  return std::string(channels) + std::to_string(channel) + "/oscs/" + std::to_string(oscillator) + "/freq";
}

// Converts a frequency to the core's word at the given sample rate, and refuses it under its
// argument position if frequencyWord cannot represent it. The word is signed; the cast keeps its
// bit pattern, so a negative frequency can be split over a low and a high register.
uint64_t frequencyArgument(const char* name, const EvalResultValue& argument, uint32_t position,
                           double rate) {
  int64_t word = 0;
  if (!frequencyWord(argument.value.toDouble(), rate, word)) refuseArgument(name, position);
  return static_cast<uint64_t>(word);
}

}  // namespace

// Ends each of the three frequency and sweep built-ins: it stores the oscillator index and then
// adds the sweep command with its wait. Callers put their parameter stores in the list first. The
// pointer shares the caller's result, so the entries land in the caller's list, and the returned
// register still holds the index.
int32_t CustomFunctions::appendOscillatorSelect(EvalResultsPtr results, int32_t oscillator) const {
  const int32_t reg = newRegister();
  append(results->asmList, asmCommands_->addi(reg, 0, oscillator));
  results->asmList.push_back(asmCommands_->suser(reg, kOscillatorAddress));
  storeSweepCommand(kSweepWaitCycles, std::move(results));
  return reg;
}

EvalResultsPtr CustomFunctions::configFreqSweep(const Arguments& args,
                                                const std::shared_ptr<Resources>& resources) {
  static const char* const name = "configFreqSweep";
  checkSweepCall(*this, name, args, 3);
  EvalResultsPtr results = makeEvalResults(eVOID);
  // Run-time variables are turned away before any value is read, since their number is not known
  // here.
  for (const EvalResultValue& argument : args) {
    if (argument.varType == eVAR) refuse(62, name);
  }
  const int32_t oscillator = checkOscillatorIndex(name, args[0], deviceConstants_.oscillatorCount);
  for (uint32_t position = 1; position <= 2; ++position) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well. Negative frequencies down to the same magnitude pass.
    if (!(std::fabs(args[position].value.toDouble()) <= kMaxSweepFrequency)) refuseArgument(name, position);
  }
  const double rate = deviceSampleRate(resources);
  // Both words are computed before the first store, so a refused step leaves no half-written sweep
  // in the list.
  const uint64_t start = frequencyArgument(name, args[1], 1, rate);
  const uint64_t step = frequencyArgument(name, args[2], 2, rate);
  storeRegisterPair(start, kStartFrequencyLow, kStartFrequencyHigh, results);
  storeRegisterPair(step, kStepFrequencyLow, kStepFrequencyHigh, results);
  appendOscillatorSelect(results, oscillator);
  if (isSignalGenerator(config_.deviceType)) {
    recordNodeWriteIfKnown(frequencyNodePath("sgchannels/", config_.awgIndex, oscillator));
  }
  return results;
}

// Only the step may be a run-time variable. The oscillator index must be known now, because it is
// range checked and becomes part of the node path.
EvalResultsPtr CustomFunctions::setSweepStep(const Arguments& args, const std::shared_ptr<Resources>&) {
  static const char* const name = "setSweepStep";
  checkSweepCall(*this, name, args, 2);
  EvalResultsPtr results = makeEvalResults(eVOID);
  // A step that is no number at all (a string, a wave) would store nothing
  // and leave the previous step in place unnoticed.
  if (args[0].varType == eVAR || (args[1].varType != eVAR && !isCompileTimeNumber(args[1]))) refuse(61, name);
  const int32_t oscillator = checkOscillatorIndex(name, args[0], deviceConstants_.oscillatorCount);
  // A run-time step is stored straight from its own register, with no range check at this point.
  if (args[1].varType == eVAR) {
    results->asmList.push_back(asmCommands_->suser(args[1].reg, kSweepStepAddress));
  } else {
    // Refuses negative steps and NaN; 0 is allowed.
    if (!(args[1].value.toDouble() >= 0)) refuseArgument(name, 1);
    const int32_t reg = newRegister();
    append(results->asmList, asmCommands_->addi(reg, 0, args[1].value.toInt()));
    results->asmList.push_back(asmCommands_->suser(reg, kSweepStepAddress));
  }
  const int32_t reg = appendOscillatorSelect(results, oscillator);
  // The call yields a run-time value, the register that was loaded with the oscillator index, in
  // place of the void result it began with.
  results->setRegisterValue(eVAR, reg);
  recordNodeWriteIfKnown(frequencyNodePath(config_.deviceType == eTRQQA ? "qachannels/" : "sgchannels/",
                                           config_.awgIndex, oscillator));
  return results;
}

// Sets a fixed frequency by way of the sweep unit: the step number is set to 0 and the frequency
// is written as the start frequency. The step frequency registers are left alone.
EvalResultsPtr CustomFunctions::setOscFreq(const Arguments& args,
                                           const std::shared_ptr<Resources>& resources) {
  static const char* const name = "setOscFreq";
  checkSweepCall(*this, name, args, 2);
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (args[0].varType == eVAR || args[1].varType == eVAR) refuse(60, name);
  const int32_t oscillator = checkOscillatorIndex(name, args[0], deviceConstants_.oscillatorCount);
  // Converted ahead of the stores, so that a frequency that does not fit is refused before
  // anything is emitted.
  const uint64_t frequency = frequencyArgument(name, args[1], 1, deviceSampleRate(resources));
  const int32_t reg = newRegister();
  append(results->asmList, asmCommands_->addi(reg, 0, 0));
  results->asmList.push_back(asmCommands_->suser(reg, kSweepStepAddress));
  storeRegisterPair(frequency, kStartFrequencyLow, kStartFrequencyHigh, results);
  appendOscillatorSelect(results, oscillator);
  recordNodeWriteIfKnown(frequencyNodePath(config_.deviceType == eTRQQA ? "qachannels/" : "sgchannels/",
                                           config_.awgIndex, oscillator));
  return results;
}

}  // namespace orvex::awg
