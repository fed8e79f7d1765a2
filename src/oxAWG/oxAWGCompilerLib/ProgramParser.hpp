#pragma once
// The parse driver: scanner and parser over one program text. The compiler
// object owns the tracker and the list of source lines and calls this for
// every compile.

#include "oxAWG/oxAWGCompilerLib/Expression.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvex::awg {

// Returns the root of the syntax tree, empty for a program without
// declarations and statements. Resets the tracker first. Any lexical or
// syntax error (already reported through the tracker) throws
// CompilerException "Syntax error while parsing sequence" and adds no source
// lines; a scanner that cannot be set up throws "Lexer error while parsing
// sequence". On success the program's lines are appended to `sourceLines`.
std::shared_ptr<Expression> parseProgram(const std::string& program, MessageTracker& tracker,
                                         std::vector<std::string>& sourceLines);

// The program's lines, split at each newline; a last line without newline
// counts, a final newline makes no empty line.
std::vector<std::string> splitSourceLines(const std::string& program);

}  // namespace orvex::awg
