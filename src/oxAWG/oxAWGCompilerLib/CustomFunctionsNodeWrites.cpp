// Node writes from a sequencer program (setInt, setDouble and the reset of
// the oscillator phases), the device sample rate that frequency values are
// scaled by, and the core synchronisation that follows a general write on
// multi-core programs.
//
// A general write hands the firmware a request in user registers 0x10 to
// 0x14 and traps; a dedicated write puts its value words and a target word
// into 0x16 to 0x19, which the hardware picks up without a trap.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/NodeValueWords.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "utils/numeric/numeric.hpp"
#include "utils/text/regex.hpp"

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <utility>

namespace orvex::awg {

namespace {

constexpr uint32_t kFormatAddress = 0x10;
constexpr uint32_t kNodeAddress = 0x11;
constexpr uint32_t kValueLowAddress = 0x12;
constexpr uint32_t kValueHighAddress = 0x13;
constexpr uint32_t kFactorAddress = 0x14;
constexpr uint32_t kDedicatedTargetAddress = 0x16;
constexpr uint32_t kDedicatedLowAddress = 0x17;
constexpr uint32_t kDedicatedWideTargetAddress = 0x18;
constexpr uint32_t kDedicatedHighAddress = 0x19;
// The argument the value of setInt and setDouble stands at.
constexpr uint32_t kValueArgument = 1;

bool isWide(uint32_t valueType) {
  return valueType == eNODE_INT64 || valueType == eNODE_FLOAT64 || valueType == eNODE_OSC_FREQUENCY;
}

uint32_t formatWord(uint32_t valueType, bool fromRegister) {
  static constexpr uint32_t compileTime[] = {1, 2, 3, 4, 2, 3};
  static constexpr uint32_t runTime[] = {1, 2, 0xc, 0xd, 0, 0};
  return fromRegister ? runTime[valueType] : compileTime[valueType];
}

const std::regex& corePrefixPattern() {
  static const std::regex& pattern =
      utils::lastingRegex<std::regex>("/([0-9]+)/([\\w/]+[\\w])", std::regex::ECMAScript);
  return pattern;
}

const std::regex& oscSelectPattern() {
  static const std::regex& pattern =
      utils::lastingRegex<std::regex>("sines/[0-9]+/oscselect", std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

[[noreturn]] void refuseValue(const char* caller) {
  OX_THROW(CustomFunctionsValueException(formatMessageUC(107, kValueArgument, caller), kValueArgument));
}

bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

}  // namespace

double CustomFunctions::deviceSampleRate(const std::shared_ptr<Resources>& resources) const {
  if (resources && resources->isDefined(kDeviceSampleRate)) {
    return resources->readConst(kDeviceSampleRate, 1).value.toDouble();
  }
  return deviceConstants_.defaultSampleRate;
}

EvalResultsPtr CustomFunctions::appendCoreSync(EvalResultsPtr results) const {
  if (config_.deviceType == ePXAWG) {
    results->asmList.push_back(asmCommands_->stZeroAt110());
  } else if (config_.deviceType == eVRXLI) {
    AsmEntry entry = asmCommands_->syncPlaceholder();
    results->node = entry.node;
    results->asmList.push_back(std::move(entry));
  }
  return results;
}

EvalResultsPtr CustomFunctions::writeNode(const EvalResultValue& path, const EvalResultValue& value,
                                          const EvalResultValue& factor,
                                          const std::shared_ptr<Resources>& resources, const char* caller) {
  auto results = std::make_shared<EvalResults>();
  if (path.tag == eTAG_ARG) {
    return results;
  }
  const std::string given = path.value.toString();
  std::string nodePath = given;
  std::smatch prefix;
  if (std::regex_match(given, prefix, corePrefixPattern())) {
    if (static_cast<uint32_t>(std::stoul(prefix[1].str())) == config_.groupIndex) {
      return results;
    }
    nodePath = prefix[2].str();
  }
  const NodeRegister reg = lookupNodeRegister(nodePath);
  if (std::regex_match(nodePath, oscSelectPattern()) && !hasOption("NP")) {
    OX_THROW(CustomFunctionsValueException(formatMessageS(129, nodePath), 0));
  }

  const bool fromRegister = value.varType == eVAR;
  const uint32_t type = reg.valueType;
  if (fromRegister) {
    const bool refused124 =
        reg.dedicated ? (type == eNODE_FLOAT32 || type == eNODE_FLOAT64) : type == eNODE_OSC_FREQUENCY;
    if (refused124) OX_THROW(CustomFunctionsException(formatMessageS(124, given)));
    if (reg.dedicated && type == eNODE_OSC_FREQUENCY)
      OX_THROW(CustomFunctionsException(formatMessageS(126, given)));
    if (type == eNODE_PHASE_DEGREES) OX_THROW(CustomFunctionsException(formatMessageS(127, given)));
  }

  // The value words, low first; a register value has none.
  uint32_t words[2] = {0, 0};
  if (!fromRegister) {
    const double v = value.value.toDouble();
    switch (type) {
      case eNODE_INT32:
        if (!doubleEquals(v, value.value.toInt())) {
          warningCallback_(formatMessageSC(125, given, "integer"));
        }
        break;
      case eNODE_INT64: {
        if (!fitsInt64(v)) refuseValue(caller);
        const auto n = static_cast<int64_t>(v);
        if (!doubleEquals(v, static_cast<double>(n))) {
          warningCallback_(formatMessageSC(125, given, "long"));
        }
        splitWords(static_cast<uint64_t>(n), words);
        break;
      }
      case eNODE_FLOAT32:
        words[0] = floatBits(v);
        break;
      case eNODE_FLOAT64: {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        splitWords(bits, words);
        break;
      }
      case eNODE_OSC_FREQUENCY: {
        int64_t n = 0;
        if (!frequencyWord(v, deviceSampleRate(resources), n)) refuseValue(caller);
        splitWords(static_cast<uint64_t>(n), words);
        break;
      }
      default: {
        uint32_t word = 0;
        if (!phaseWord(v, word)) refuseValue(caller);
        words[0] = word;
        break;
      }
    }
  }

  const int32_t scratch = newRegister();
  AsmCommands::AsmList& list = results->asmList;
  // The 32-bit integer word is the one addi makes of the value itself.
  auto storeLowWord = [&](uint32_t address) {
    if (fromRegister) {
      list.push_back(asmCommands_->suser(value.reg, address));
    } else if (type == eNODE_INT32) {
      AsmCommands::AsmList load = asmCommands_->addi(scratch, 0, value.value);
      list.insert(list.end(), load.begin(), load.end());
      list.push_back(asmCommands_->suser(scratch, address));
    } else {
      appendConstantStore(list, scratch, words[0], address);
    }
  };
  auto storeHighWord = [&](uint32_t address) {
    if (fromRegister) {
      list.push_back(asmCommands_->suser(0, address));
    } else {
      appendConstantStore(list, scratch, words[1], address);
    }
  };
  const bool wide = isWide(type);
  const bool highWordDue = fromRegister ? type == eNODE_INT64 : wide;

  if (reg.dedicated) {
    storeLowWord(kDedicatedLowAddress);
    if (highWordDue) storeHighWord(kDedicatedHighAddress);
    appendConstantStore(list, scratch, reg.target,
                        wide ? kDedicatedWideTargetAddress : kDedicatedTargetAddress);
    recordNodeWrite(reg.address, reg.wordCount());
    return results;
  }

  appendConstantStore(list, scratch, formatWord(type, fromRegister), kFormatAddress);
  appendConstantStore(list, scratch, reg.address, kNodeAddress);
  storeLowWord(kValueLowAddress);
  if (highWordDue) storeHighWord(kValueHighAddress);
  if (type <= eNODE_FLOAT64) {
    const double scale = factor.value.toDouble();
    if (!doubleEquals(scale, factor.value.toInt())) {
      warningCallback_(formatMessageSC(125, given, "integer"));
    }
    appendConstantStore(list, scratch, floatBits(scale), kFactorAddress);
  }
  if (config_.deviceType == ePXAWG) {
    // Reading user register 0 back holds the core until the firmware has
    // taken the request.
    const int32_t readBack = newRegister();
    list.push_back(asmCommands_->luser(readBack, 0));
    list.push_back(asmCommands_->suser(readBack, 0));
  }
  list.push_back(asmCommands_->trap());
  recordNodeWrite(reg.address, reg.wordCount());
  if (config_.groupSize >= 2) {
    return appendCoreSync(std::move(results));
  }
  return results;
}

void CustomFunctions::bindNodeWriteBuiltins() {
  bindMember("setInt", &CustomFunctions::setInt);
  bindMember("setDouble", &CustomFunctions::setDouble);
}

EvalResultsPtr CustomFunctions::setInt(const Arguments& args, const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("setInt", 7);
  if (args.size() != 2) {
    OX_THROW(CustomFunctionsException(catalogueText(184)));
  }
  if (args[0].varType != eSTRING) {
    OX_THROW(CustomFunctionsException(formatMessageS(185, varTypeToString(args[0].varType))));
  }
  if (args[1].varType != eVAR && !isCompileTimeNumber(args[1])) {
    OX_THROW(CustomFunctionsException(formatMessageS(186, varTypeToString(args[1].varType))));
  }
  const EvalResultValue unit{eCONST, eTAG_NONE, Value(1.0), -1};
  return writeNode(args[0], args[1], unit, resources, "setInt");
}

EvalResultsPtr CustomFunctions::setDouble(const Arguments& args,
                                          const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("setDouble", 7);
  if (args.size() != 2 && args.size() != 3) {
    OX_THROW(CustomFunctionsException(catalogueText(180)));
  }
  const EvalResultValue factor =
      args.size() == 3 ? args[2] : EvalResultValue{eCONST, eTAG_NONE, Value(1.0), -1};
  if (args[0].varType != eSTRING) {
    OX_THROW(CustomFunctionsException(formatMessageS(181, varTypeToString(args[0].varType))));
  }
  if (args[1].varType != eVAR && !isCompileTimeNumber(args[1])) {
    OX_THROW(CustomFunctionsException(formatMessageS(182, varTypeToString(args[1].varType))));
  }
  if (!isCompileTimeNumber(factor)) {
    OX_THROW(CustomFunctionsException(formatMessageS(183, varTypeToString(factor.varType))));
  }
  return writeNode(args[0], args[1], factor, resources, "setDouble");
}

}  // namespace orvex::awg
