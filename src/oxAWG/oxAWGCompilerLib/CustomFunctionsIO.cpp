// Built-ins that move values between program registers and the core's I/O:
// DIO, ID and trigger outputs, DIO and trigger inputs, counters, data that
// arrives over KSync or from the QA path, and the execution of table
// entries. The KSync and QA data types are the program's predefined
// constants, compared by value.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/NodeRegister.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <string>
#include <utility>

namespace orvex::awg {

namespace {

// Where KSync and QA data is read from, beside the latched trigger data
// that the generation's ldiotrig reads.
constexpr uint32_t kTRQQAFeedback = 0x6A;
constexpr uint32_t kCtrxDecoder = 0x6B;
constexpr uint32_t kCtrxRegister = 0x6C;
constexpr uint32_t kQADataRaw = 0xC0;
constexpr uint32_t kQADataProcessed = 0xC1;

// Const and cvar values are known while compiling and can be loaded as immediates; an eVAR value
// exists only in its register at run time.
bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

// Being noreturn, it lets callers use args[0] straight after a failed count check without an else
// branch. It suits only messages whose single parameter is the built-in's name.
[[noreturn]] void refuse(int32_t code, const char* name) {
  OX_THROW(CustomFunctionsException(formatMessageC(code, name)));
}

// `word` becomes the trigger input word AND `maskValue`, through `mask`.
void appendMaskedTriggerRead(const AsmCommands& commands, AsmCommands::AsmList& list, int32_t word,
                             int32_t mask, int32_t maskValue) {
  // addi yields a list of entries, so all of them are moved across before the read. `word` and
  // `mask` must be different registers, or ltrig would overwrite the mask that andr needs.
  for (AsmEntry& entry : commands.addi(mask, 0, maskValue)) {
    list.push_back(std::move(entry));
  }
  list.push_back(commands.ltrig(word));
  // The result stays in `word`; `mask` is scratch from here on.
  list.push_back(commands.andr(word, mask));
}

// A result that yields nothing until a register value is set.
EvalResultsPtr emptyResults() { return std::make_shared<EvalResults>(); }

}  // namespace

// Maps the names a program writes to the members that implement them. A built-in of this group
// that is not bound here cannot be reached through this table of names.
void CustomFunctions::bindIOBuiltins() {
  bindMember("setDIO", &CustomFunctions::setDIO);
  bindMember("getDIO", &CustomFunctions::getDIO);
  bindMember("getDIOTriggered", &CustomFunctions::getDIOTriggered);
  // One implementation under three names; it names itself setID.
  bindMember("setID", &CustomFunctions::setID);
  bindMember("setReadoutRegisterAddress", &CustomFunctions::setID);
  bindMember("setSeqIndex", &CustomFunctions::setID);
  bindMember("setTrigger", &CustomFunctions::setTrigger);
  bindMember("getTrigger", &CustomFunctions::getTrigger);
  bindMember("getAnaTrigger", &CustomFunctions::getAnaTrigger);
  bindMember("getDigTrigger", &CustomFunctions::getDigTrigger);
  bindMember("getCnt", &CustomFunctions::getCnt);
  bindMember("getKSyncData", &CustomFunctions::getKSyncData);
  bindMember("getFeedback", &CustomFunctions::getFeedback);
  bindMember("executeTableEntry", &CustomFunctions::executeTableEntry);
}

// Appends the instructions that hand one argument to `store`, a member pointer that picks the
// output instruction. On false nothing has been appended, and the caller chooses the error text,
// since the built-ins report a bad argument with different messages.
bool CustomFunctions::appendArgumentStore(AsmCommands::AsmList& list, const EvalResultValue& argument,
                                          AsmEntry (AsmCommands::*store)(int32_t) const) const {
  if (argument.varType == eVAR) {
    // A variable is stored straight from its own register, without a copy. get() is needed because
    // standard smart pointers have no ->* operator.
    list.push_back((asmCommands_.get()->*store)(argument.reg));
    return true;
  }
  if (!isCompileTimeNumber(argument)) {
    return false;
  }
  // The load has to enter the list before the store that reads the register. A fresh register
  // keeps the program's variables untouched.
  const int32_t reg = loadFreshRegister(list, argument.value);
  list.push_back((asmCommands_.get()->*store)(reg));
  return true;
}

EvalResultsPtr CustomFunctions::setDIO(const Arguments& args, const std::shared_ptr<Resources>&) {
  // Claimed before the arguments are looked at, so a program already bound to another source is
  // refused with that error first.
  setExternalTriggerSource(1);
  if (args.size() != 1) refuse(64, "setDIO");
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (!appendArgumentStore(results->asmList, args[0], &AsmCommands::sdio)) refuse(64, "setDIO");
  // The image names the DIO output node as written where the device has one;
  // a device type without it (or without a table) records nothing.
  try {
    const NodeRegister node = lookupNodeRegister("__setDIO/dios/0/output");
    // The pair holds the node's address and its word count, not the value sent to the DIO.
    // recordNodeWrite skips a known address, so repeated setDIO calls leave one pair.
    recordNodeWrite(node.address, node.wordCount());
  } catch (const CustomFunctionsValueException&) {
  } catch (const CustomFunctionsException&) {
  }
  return results;
}

EvalResultsPtr CustomFunctions::getDIO(const Arguments& args, const std::shared_ptr<Resources>&) {
  return readDIO("getDIO", &AsmCommands::ldio, args);
}

EvalResultsPtr CustomFunctions::getDIOTriggered(const Arguments& args, const std::shared_ptr<Resources>&) {
  return readDIO("getDIOTriggered", &AsmCommands::ldiotrig, args);
}

// Shared body of getDIO and getDIOTriggered, which differ only in the load instruction passed in.
// The value is not known while compiling: the result is an eVAR naming the fresh register that the
// load fills at run time.
EvalResultsPtr CustomFunctions::readDIO(const char* name, AsmEntry (AsmCommands::*load)(int32_t) const,
                                        const Arguments& args) {
  setExternalTriggerSource(1);
  if (!args.empty()) refuse(63, name);
  EvalResultsPtr results = emptyResults();
  const int32_t reg = newRegister();
  results->asmList.push_back((asmCommands_.get()->*load)(reg));
  results->setRegisterValue(eVAR, reg);
  return results;
}

EvalResultsPtr CustomFunctions::setID(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("setID", eVRXLI | ePXAWG | eVRXQA | eTRQSG | eTRQQC_SG);
  if (args.size() != 1) refuse(64, "setID");
  // Unlike the other writes, it yields no value at all.
  EvalResultsPtr results = emptyResults();
  // The argument may be a variable, const or cvar; other kinds append nothing and are refused with
  // the same text as a wrong count.
  if (!appendArgumentStore(results->asmList, args[0], &AsmCommands::sdi)) refuse(64, "setID");
  return results;
}

// A wrong count and an unusable argument give the same message, 203. Unlike setDIO, it claims no
// trigger source and records no node.
EvalResultsPtr CustomFunctions::setTrigger(const Arguments& args, const std::shared_ptr<Resources>&) {
  if (args.size() != 1) OX_THROW(CustomFunctionsException(catalogueText(203)));
  EvalResultsPtr results = makeEvalResults(eVOID);
  if (!appendArgumentStore(results->asmList, args[0], &AsmCommands::strig)) {
    OX_THROW(CustomFunctionsException(catalogueText(203)));
  }
  return results;
}

// Yields the masked bits in place, not 0 or 1: a trigger word of 10 with mask 6 gives 2. The mask
// must be a compile-time number, because it is loaded as an immediate.
EvalResultsPtr CustomFunctions::getTrigger(const Arguments& args, const std::shared_ptr<Resources>&) {
  if (args.size() != 1 || !isCompileTimeNumber(args[0])) refuse(59, "getTrigger");
  const int32_t word = newRegister();
  const int32_t mask = newRegister();
  EvalResultsPtr results = emptyResults();
  appendMaskedTriggerRead(*asmCommands_, results->asmList, word, mask, args[0].value.toInt());
  results->setRegisterValue(eVAR, word);
  return results;
}

EvalResultsPtr CustomFunctions::getAnaTrigger(const Arguments& args,
                                              const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("getAnaTrigger", eVRXLI | eVRXQA);
  return readTriggerBit("getAnaTrigger", "AWG_ANA_TRIGGER", "atzero", args, resources);
}

EvalResultsPtr CustomFunctions::getDigTrigger(const Arguments& args,
                                              const std::shared_ptr<Resources>& resources) {
  // Unlike getAnaTrigger, this places no limit on the device type.
  return readTriggerBit("getDigTrigger", "AWG_DIG_TRIGGER", "dtzero", args, resources);
}

EvalResultsPtr CustomFunctions::readTriggerBit(const char* name, const char* maskPrefix,
                                               const char* labelPrefix, const Arguments& args,
                                               const std::shared_ptr<Resources>& resources) {
  if (args.size() != 1 || !isCompileTimeNumber(args[0])) refuse(59, name);
  // Only the two inputs that have a mask constant can be read: a further
  // index would read a mask of 0 and always yield 0.
  const int32_t input = args[0].value.toInt();
  if (input != 1 && input != 2) {
    OX_THROW(CustomFunctionsException(formatMessageCC(209, name, "1 or 2")));
  }
  // The constant's name is the prefix followed by the index: input 2 of getAnaTrigger looks up
  // AWG_ANA_TRIGGER2.
  const int32_t maskValue = intConstant(resources, maskPrefix + std::to_string(input));
  const int32_t word = newRegister();
  const int32_t mask = newRegister();
  EvalResultsPtr results = emptyResults();
  appendMaskedTriggerRead(*asmCommands_, results->asmList, word, mask, maskValue);
  // A set bit of any weight becomes 1.
  const std::string zero = Resources::newLabel(labelPrefix);
  // A masked word of 0 jumps over the next instruction and stays 0; any other value, such as 8,
  // falls through and is set to 1. The label must therefore come right after setRegisterOne.
  results->asmList.push_back(asmCommands_->brz(word, zero));
  results->asmList.push_back(asmCommands_->setRegisterOne(word));
  results->asmList.push_back(asmCommands_->label(zero));
  results->setRegisterValue(eVAR, word);
  return results;
}

EvalResultsPtr CustomFunctions::getCnt(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("getCnt", ePXAWG);
  if (args.size() != 1) refuse(64, "getCnt");
  EvalResultsPtr results = emptyResults();
  if (!isCompileTimeNumber(args[0])) refuse(59, "getCnt");
  const int32_t counter = args[0].value.toInt();
  // Negative indices wrap to large unsigned ones and are refused with them.
  const auto wide = static_cast<uint64_t>(static_cast<int64_t>(counter));
  // With a counterParam of 2, indices 0 and 1 pass and 2 is refused. The exception carries
  // position 0, so the error can point at the argument. An argument tagged eTAG_ARG is not held to
  // this limit.
  if (wide >= deviceConstants_.counterParam && args[0].tag != eTAG_ARG) {
    OX_THROW(CustomFunctionsValueException(catalogueText(104), 0));
  }
  const int32_t reg = newRegister();
  results->asmList.push_back(asmCommands_->lcnt(reg, static_cast<uint32_t>(counter)));
  results->setRegisterValue(eVAR, reg);
  return results;
}

EvalResultsPtr CustomFunctions::getKSyncData(const Arguments& args,
                                             const std::shared_ptr<Resources>& resources) {
  return readFeedbackData("getKSyncData", false, args, resources);
}

EvalResultsPtr CustomFunctions::getFeedback(const Arguments& args,
                                            const std::shared_ptr<Resources>& resources) {
  return readFeedbackData("getFeedback", true, args, resources);
}

// Body of getKSyncData and getFeedback. The data type is settled while compiling, so exactly one
// read instruction is emitted. `acceptsQAData` admits the QA constants, on eTRQQC_SG only, and
// also selects the error text.
EvalResultsPtr CustomFunctions::readFeedbackData(const char* name, bool acceptsQAData, const Arguments& args,
                                                 const std::shared_ptr<Resources>& resources) {
  // The device check comes before the claim on the trigger source, so an unsupported device leaves
  // the source unset.
  checkDeviceSupport(name, ePXAWG | eVRXQA | eTRQQA | eTRQSG | eTRQQC_SG);
  setExternalTriggerSource(2);
  const uint32_t type = config_.deviceType;
  // This type takes the data type alone; the others may add a second argument. Both branches
  // ensure that args[0] exists before it is read below.
  if (type == eVRXQA) {
    if (args.size() != 1) OX_THROW(CustomFunctionsException(formatMessageCUZ(88, name, 1, args.size())));
  } else if (args.empty() || args.size() > 2) {
    OX_THROW(CustomFunctionsException(formatMessageCIIZ(89, name, 1, 2, args.size())));
  }
  if (args[0].varType != eCONST) refuse(59, name);

  const int32_t dataType = args[0].value.toInt();
  auto is = [&](const char* constant) { return dataType == intConstant(resources, constant); };
  const bool ctrx = (type & (ePXAWG | eTRQSG | eTRQQC_SG)) != 0;
  const bool qa = acceptsQAData && type == eTRQQC_SG;
  // For eVRXQA and eTRQQA both `ctrx` and `qa` are false, so only KSYNC_DATA_RAW is accepted
  // there.
  const bool accepted = is("KSYNC_DATA_RAW") ||
                        (ctrx && (is("KSYNC_DATA_CTRX_REGISTER") || is("KSYNC_DATA_CTRX_DECODER"))) ||
                        (qa && (is("QA_DATA_RAW") || is("QA_DATA_PROCESSED")));
  if (!accepted) {
    OX_THROW(CustomFunctionsException(catalogueText(acceptsQAData ? 115 : 114)));
  }

  // The second argument's store goes into the list first, so it runs before the read that follows.
  EvalResultsPtr results = storeOptionalSecondArgument(args, emptyResults());
  const int32_t reg = newRegister();
  // Tested ahead of the data types: this device reads KSYNC_DATA_RAW from an address of its own
  // instead of through ldiotrig.
  if (type == eTRQQA) {
    results->asmList.push_back(asmCommands_->ld(reg, kTRQQAFeedback));
  } else if (is("KSYNC_DATA_RAW")) {
    results->asmList.push_back(asmCommands_->ldiotrig(reg));
  } else if (is("KSYNC_DATA_CTRX_REGISTER")) {
    results->asmList.push_back(asmCommands_->ld(reg, kCtrxRegister));
  } else if (is("KSYNC_DATA_CTRX_DECODER")) {
    results->asmList.push_back(asmCommands_->ld(reg, kCtrxDecoder));
  } else if (is("QA_DATA_RAW")) {
    results->asmList.push_back(asmCommands_->ld(reg, kQADataRaw));
  } else {
    // Only QA_DATA_PROCESSED can arrive here, because the check on `accepted` has thrown for any
    // unknown type. A newly accepted type needs its own branch above, or it would be read from
    // this address.
    results->asmList.push_back(asmCommands_->ld(reg, kQADataProcessed));
  }
  results->setRegisterValue(eVAR, reg);
  return results;
}

EvalResultsPtr CustomFunctions::executeTableEntry(const Arguments& args,
                                                  const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("executeTableEntry", ePXAWG | eTRQSG | eTRQQC_SG);
  if (args.empty()) OX_THROW(CustomFunctionsException(formatMessageCUZ(58, "executeTableEntry", 1, 0)));
  EvalResultsPtr results = storeOptionalSecondArgument(args, makeEvalResults(eVOID));
  // The low tableIndexBits bits of the wvft operand hold the entry index and the bits above them
  // select where the index comes from. With a shift of 10, 1U << shift is 1024, just past the
  // largest index, 1023.
  const uint32_t shift = deviceConstants_.tableIndexBits;
  const EvalResultValue& selection = args[0];
  if (selection.varType == eVAR) {
    // The entry is known only at run time, so the register is passed along and no range check is
    // possible here.
    results->asmList.push_back(asmCommands_->wvft(selection.reg, 2U << shift));
    return results;
  }
  if (!isCompileTimeNumber(selection)) OX_THROW(CustomFunctionsException(catalogueText(44)));
  const int32_t number = selection.value.toInt();
  // Only a const names a data type; a cvar is always an index.
  if (selection.varType == eCONST) {
    // Data types are matched before the range check, so a const equal to one of these constants
    // selects that data and not the entry with the same number.
    auto is = [&](const char* constant) { return number == intConstant(resources, constant); };
    if (is("KSYNC_DATA_RAW")) {
      results->asmList.push_back(asmCommands_->wvft(0, 1U << shift));
      return results;
    }
    if (is("KSYNC_DATA_CTRX_REGISTER") || is("KSYNC_DATA_CTRX_DECODER")) {
      results->asmList.push_back(asmCommands_->wvft(0, 9U << shift));
      return results;
    }
    // The QA constants are compared on this type only; elsewhere a const with such a value goes on
    // as a plain index.
    if (config_.deviceType == eTRQQC_SG) {
      if (is("QA_DATA_RAW")) OX_THROW(CustomFunctionsException(catalogueText(45)));
      if (is("QA_DATA_PROCESSED")) {
        results->asmList.push_back(asmCommands_->wvft(0, 16U << shift));
        return results;
      }
    }
  }
  // The sign is tested first, as the cast would turn -1 into 4294967295. With a shift of 10, 0 to
  // 1023 pass; 1024 would spill into the select bits.
  if (number < 0 || static_cast<uint32_t>(number) > (1U << shift) - 1) {
    OX_THROW(CustomFunctionsException(catalogueText(46)));
  }
  // With the select bits at zero, the operand is the index itself.
  results->asmList.push_back(asmCommands_->wvft(0, static_cast<uint32_t>(number)));
  return results;
}

}  // namespace orvex::awg
