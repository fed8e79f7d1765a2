// The sixteen user registers that program and host share, and the sweep
// length the host leaves in the same I/O space. A register write is
// announced to the firmware by an event code, the register number and a
// trap.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <utility>

namespace orvex::awg {

namespace {

// The registers sit at I/O addresses 0 to 15, equal to their numbers. The event code and event
// register follow directly at 16 and 17, so raising the count would make user registers overlap
// them.
constexpr uint32_t kUserRegisterCount = 16;
constexpr int32_t kUserRegisterWriteEvent = 11;
constexpr uint32_t kEventCodeAddress = 16;
constexpr uint32_t kEventRegisterAddress = 17;
constexpr uint32_t kReadNotifyAddress = 105;

bool isCompileTimeNumber(const EvalResultValue& value) {
  return value.varType == eCONST || value.varType == eCVAR;
}

// 0 to 15 pass, -1 and 16 are refused. An argument tagged eTAG_ARG is let through whatever its
// number is.
bool outsideUserRegisters(const EvalResultValue& argument, int32_t number) {
  return argument.tag != eTAG_ARG && (number < 0 || static_cast<uint32_t>(number) >= kUserRegisterCount);
}

void append(AsmCommands::AsmList& list, AsmCommands::AsmList&& entries) {
  for (AsmEntry& entry : entries) {
    list.push_back(std::move(entry));
  }
}

}  // namespace

void CustomFunctions::bindUserRegisterBuiltins() {
  bindMember("setUserReg", &CustomFunctions::setUserReg);
  // The short names share the implementation of the long ones, so the messages speak of setUserReg
  // and getUserReg in either case.
  bindMember("setUser", &CustomFunctions::setUserReg);
  bindMember("getUserReg", &CustomFunctions::getUserReg);
  bindMember("getUser", &CustomFunctions::getUserReg);
  bindMember("getSweeperLength", &CustomFunctions::getSweeperLength);
}

EvalResultsPtr CustomFunctions::setUserReg(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("setUserReg", 63);
  if (args.size() != 2) OX_THROW(CustomFunctionsException(catalogueText(195)));
  // The number becomes the address inside the suser instruction, so it has to be known now. The
  // value, checked further down, may also come from a run-time register.
  if (!isCompileTimeNumber(args[0])) OX_THROW(CustomFunctionsException(catalogueText(193)));
  const int32_t number = args[0].value.toInt();
  if (outsideUserRegisters(args[0], number)) {
    OX_THROW(CustomFunctionsValueException(catalogueText(194), 1));
  }
  const EvalResultValue& value = args[1];
  if (value.varType != eVAR && !isCompileTimeNumber(value)) {
    OX_THROW(CustomFunctionsException(catalogueText(196)));
  }
  EvalResultsPtr results = makeEvalResults(eVOID);
  AsmCommands::AsmList& list = results->asmList;
  // Needed on both paths: even when the value comes from a variable, the event code and the
  // register number below are loaded through this register.
  const int32_t reg = newRegister();
  if (value.varType == eVAR) {
    // The variable's register is only read, never reloaded, so the variable keeps its value for
    // the rest of the program.
    list.push_back(asmCommands_->suser(value.reg, static_cast<uint32_t>(number)));
  } else {
    append(list, asmCommands_->addi(reg, 0, value.value.toInt()));
    list.push_back(asmCommands_->suser(reg, static_cast<uint32_t>(number)));
  }
  // The value is in place before the write is announced. setUserReg(3, 7) stores 7 at address 3,
  // then 11 at 16 and 3 at 17, and traps last. A trap any earlier would come before the details of
  // the event are complete.
  append(list, asmCommands_->addi(reg, 0, kUserRegisterWriteEvent));
  list.push_back(asmCommands_->suser(reg, kEventCodeAddress));
  append(list, asmCommands_->addi(reg, 0, number));
  list.push_back(asmCommands_->suser(reg, kEventRegisterAddress));
  // On ePXAWG, I/O address 0 is read and written back as read between the announcement and the
  // trap. A register of its own holds the value, so the announcement's register is not involved.
  if (config_.deviceType == ePXAWG) {
    const int32_t readBack = newRegister();
    list.push_back(asmCommands_->luser(readBack, 0));
    list.push_back(asmCommands_->suser(readBack, 0));
  }
  list.push_back(asmCommands_->trap());
  // In a group of two or more the sync follows the trap, so it closes the whole write sequence.
  // The result is moved into appendCoreSync and must not be used here afterwards.
  if (config_.groupSize >= 2) {
    return appendCoreSync(std::move(results));
  }
  return results;
}

EvalResultsPtr CustomFunctions::getUserReg(const Arguments& args, const std::shared_ptr<Resources>&) {
  checkDeviceSupport("getUserReg", 63);
  if (args.size() != 1) OX_THROW(CustomFunctionsException(catalogueText(101)));
  if (!isCompileTimeNumber(args[0])) OX_THROW(CustomFunctionsException(formatMessageC(59, "getUserReg")));
  const int32_t number = args[0].value.toInt();
  if (outsideUserRegisters(args[0], number)) {
    OX_THROW(CustomFunctionsValueException(catalogueText(102), 1));
  }
  auto results = std::make_shared<EvalResults>();
  const int32_t reg = newRegister();
  results->asmList.push_back(asmCommands_->luser(reg, static_cast<uint32_t>(number)));
  // Set before the sync is appended, because the result is moved away there. The register holds
  // the value read above and is separate from the one used for the notification.
  results->setRegisterValue(eVAR, reg);
  // On ePXAWG a read is reported as well: after the luser, the device's user register address is
  // stored at the notify address. The order matters, as the report follows the read it belongs to.
  if (config_.deviceType == ePXAWG) {
    const int32_t notify = newRegister();
    append(results->asmList,
           asmCommands_->addi(notify, 0, static_cast<int32_t>(deviceConstants_.userRegisterAddress)));
    results->asmList.push_back(asmCommands_->suser(notify, kReadNotifyAddress));
  }
  if (config_.groupSize >= 2) {
    return appendCoreSync(std::move(results));
  }
  return results;
}

EvalResultsPtr CustomFunctions::getSweeperLength(const Arguments& args,
                                                 const std::shared_ptr<Resources>& resources) {
  checkDeviceSupport("getSweeperLength", 5);
  if (args.size() != 1) OX_THROW(CustomFunctionsException(catalogueText(105)));
  if (!isCompileTimeNumber(args[0]))
    OX_THROW(CustomFunctionsException(formatMessageC(59, "getSweeperLength")));
  const int32_t sweep = args[0].value.toInt();
  // Only 1 is accepted from an ordinary argument; a number tagged eTAG_ARG passes unchecked.
  if (sweep != 1 && args[0].tag != eTAG_ARG) {
    OX_THROW(CustomFunctionsValueException(catalogueText(106), 1));
  }
  // The program counts from one and the constants from zero: 1 reads the address in
  // AWG_USERREG_SWEEP_COUNT0 and 2 the one in AWG_USERREG_SWEEP_COUNT1. Because of the check
  // above, 2 gets here only with the eTAG_ARG tag.
  const char* constant = sweep == 2 ? "AWG_USERREG_SWEEP_COUNT1" : "AWG_USERREG_SWEEP_COUNT0";
  // The constant gives an address and not the length itself; the length is read from there at run
  // time, so the result is an eVAR.
  const auto address = static_cast<uint32_t>(intConstant(resources, constant));
  const int32_t reg = newRegister();
  auto results = std::make_shared<EvalResults>();
  results->asmList.push_back(asmCommands_->luser(reg, address));
  results->setRegisterValue(eVAR, reg);
  return results;
}

}  // namespace orvex::awg
