#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/Parser.hpp"
#include "oxAWG/oxAWGCompilerLib/Scanner.hpp"
#include "oxAWG/oxAWGCompilerLib/TreeBuilder.hpp"

namespace orvex::awg {

std::shared_ptr<Expression> parseProgram(const std::string& program, MessageTracker& tracker,
                                         std::vector<std::string>& sourceLines) {
  tracker.reset();
  // Declared first so that it outlives the scanner: a failed parse releases
  // its nodes when the builder goes.
  TreeBuilder builder(tracker);
  Expression* root = nullptr;
  {
    Scanner scanner(tracker, program);
    ParseState state{scanner, builder, tracker, nullptr};
    // The result code adds nothing: every failure has been reported through
    // the tracker, which is what decides.
    (void)oxawg_yyparse(state);
    root = state.result;
  }
  if (tracker.hasError()) OX_THROW(CompilerException("Syntax error while parsing sequence"));
  std::vector<std::string> lines = splitSourceLines(program);
  sourceLines.insert(sourceLines.end(), std::make_move_iterator(lines.begin()),
                     std::make_move_iterator(lines.end()));
  return builder.finish(root);
}

std::vector<std::string> splitSourceLines(const std::string& program) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < program.size()) {
    const size_t end = program.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(program.substr(start));
      break;
    }
    lines.push_back(program.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace orvex::awg
