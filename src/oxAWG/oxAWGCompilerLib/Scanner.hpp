#pragma once
// The scanner of the sequencer language: a longest-match scanner generated
// from Scanner.l. Comments are not removed by patterns but by the comment
// state of the message tracker, which makes every token rule drop its match
// while a comment is open.

#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"
#include "oxAWG/oxAWGCompilerLib/Tokens.hpp"

#include <string>

namespace orvex::awg {

class Scanner {
 public:
  // Scans a copy of `text` up to its first NUL byte. Throws CompilerException
  // "Lexer error while parsing sequence" when no scanner can be set up.
  Scanner(MessageTracker& tracker, const std::string& text);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The next token code (0 at the end); fills `value` for CONSTANT,
  // IDENTIFIER and STRING_LITERAL. Lexical errors are reported through the
  // tracker and scanning goes on. The generator's internal faults throw
  // CompilerException, memory exhaustion std::bad_alloc: a library never
  // ends its host process.
  int next(TokenValue& value);

 private:
  void* scanner_ = nullptr;
  void* buffer_ = nullptr;
};

}  // namespace orvex::awg
