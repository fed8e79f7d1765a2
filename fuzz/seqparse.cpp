// The sequencer language's scanner and parser: any byte string must end in a
// tree or in compiler messages, never in a crash, a leak or a hang.
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/ProgramParser.hpp"
#include "oxAWG/oxAWGCompilerLib/Scanner.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex::awg;
  const std::string program(reinterpret_cast<const char*>(data), size);

  MessageTracker tracker;
  size_t reports = 0;
  tracker.setReporter([&](int32_t, const std::string&) {
    ++reports;
    tracker.setError();
  });
  {
    Scanner scanner(tracker, program);
    TokenValue value;
    while (scanner.next(value) != 0) {
    }
  }

  reports = 0;
  std::vector<std::string> lines;
  try {
    std::shared_ptr<Expression> tree = parseProgram(program, tracker, lines);
    if (reports != 0) std::abort();  // a reported error must fail the parse
    const std::shared_ptr<Expression> copy = deepCopy(tree);
    size_t original = 0;
    size_t copied = 0;
    walkPreOrder(tree, [&](const Expression&, size_t) { ++original; });
    walkPreOrder(copy, [&](const Expression&, size_t) { ++copied; });
    if (original != copied) std::abort();
  } catch (const CompilerException&) {
    if (!tracker.hasError()) std::abort();  // thrown without a reported error
    if (!lines.empty()) std::abort();
  }
  return 0;
}
