#pragma once
// What the generated scanner does on its fatal conditions. The generator's
// default prints and ends the process; a library never ends its host, so
// memory exhaustion becomes std::bad_alloc and every internal fault
// CompilerException "Lexer error while parsing sequence".

namespace orvex::awg {

[[noreturn]] void scannerFault(const char* message);

}  // namespace orvex::awg
