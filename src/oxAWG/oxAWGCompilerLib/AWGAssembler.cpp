/*
 * Forwards each call to the AWGAssemblerImpl it owns, which keeps label tables and encoding out of
 * the public header. Call assemble first: the words, errors and printout read afterwards are those
 * of its latest run.
 */
#include "oxAWG/oxAWGCompilerLib/AWGAssembler.hpp"

#include "oxAWG/oxAWGCompilerLib/AWGAssemblerImpl.hpp"

#include <iostream>

namespace orvex::awg {

AWGAssembler::AWGAssembler(const DeviceConstants& constants)
    : impl_(std::make_unique<AWGAssemblerImpl>(constants)) {}

AWGAssembler::~AWGAssembler() = default;

void AWGAssembler::assemble(const std::vector<Assembler>& records) { impl_->assembleAsmList(records); }

const std::vector<uint32_t>& AWGAssembler::getMachineCode() const { return impl_->getMachineCode(); }

std::string AWGAssembler::getErrors() const { return impl_->getErrors(); }

void AWGAssembler::printMachineCode(uint32_t startAddress) const {
  impl_->printMachineCode(std::cout, startAddress);
}

}  // namespace orvex::awg
