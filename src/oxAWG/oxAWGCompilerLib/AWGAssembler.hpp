#pragma once
// Turns the finished instruction list of one AWG core program into the
// 32-bit program words of its sequencer: labels resolved to word addresses
// and a zero (end) word appended. Every fault of a program is collected
// before the assembly fails once.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

class AWGAssemblerImpl;

class AWGAssembler {
 public:
  // The constants must outlive the assembler.
  explicit AWGAssembler(const DeviceConstants& constants);
  ~AWGAssembler();
  AWGAssembler(const AWGAssembler&) = delete;
  AWGAssembler& operator=(const AWGAssembler&) = delete;

  // On errors the error text is printed on standard output and
  // OXAWGCompilerException is thrown; the words are then meaningless.
  void assemble(const std::vector<Assembler>& records);
  const std::vector<uint32_t>& getMachineCode() const;
  // One "Assembler Error (line: N): text" line per error; line N counts the
  // records from 1, labels included.
  std::string getErrors() const;
  // The words of the last assembly with their listing lines, on standard
  // output.
  void printMachineCode(uint32_t startAddress) const;

 private:
  std::unique_ptr<AWGAssemblerImpl> impl_;
};

}  // namespace orvex::awg
