/*
 * Picks the exception for a fatal scanner condition by searching its message text; a null message
 * counts as an internal fault.
 */
#include "oxAWG/oxAWGCompilerLib/ScannerFault.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"

#include <cstring>
#include <new>

namespace orvex::awg {

void scannerFault(const char* message) {
  if (message != nullptr && std::strstr(message, "out of dynamic memory") != nullptr) throw std::bad_alloc();
  OX_THROW(CompilerException("Lexer error while parsing sequence"));
}

}  // namespace orvex::awg
