// Whole sequencer programs through the compiler facade, for every device
// type: any text must end in a compiled program whose image can be written,
// or in OXAWGCompilerException (or the interruption of the cancel callback),
// never in a crash, a leak, a hang or another exception.
//
// A compile that passes writes an image, or refuses an empty program, and
// compiling the text again gives the same image.
//
// The first byte chooses the device type (its low three bits, modulo the six
// types) and two options (bit 3 source-line comments, bit 4 the timing
// analysis); the rest is the program, cut at kMaxProgram bytes. The work of
// one input is bounded: loops unroll at most kUnrollLimit times, and a
// cancel callback stops the compile after kCancelQueries queries (the
// evaluator asks it once per node it evaluates), so that exponential
// programs of nested loops and recursive calls end in an interruption.
// The memory of one compile is bounded too (see whole_compile.hpp).

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"

#include "fuzz_support.hpp"
#include "whole_compile.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace orvex::awg;

using orvex::fuzz::kCancelQueries;
using orvex::fuzz::kMaxProgram;

AWGCompilerConfig configFor(uint8_t options) {
  AWGCompilerConfig config = orvex::fuzz::boundedConfig(options);
  config.sourceLineComments = (options & 0x08) != 0;
  config.timingAnalysis = (options & 0x10) != 0;
  return config;
}

}  // namespace

namespace {

int compileInput(const uint8_t* data, size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint8_t choice = input.u8();
  const std::string program = input.take(kMaxProgram);
  const AWGCompilerConfig config = configFor(choice);

  AWGCompiler compiler(config);
  const auto budget = std::make_shared<orvex::fuzz::QueryBudget>(kCancelQueries);
  compiler.setCancelCallback(budget);
  if (!orvex::fuzz::compiled(compiler, [&] { compiler.compileString(program); })) return 0;
  const std::optional<std::string> image = orvex::fuzz::writtenImage(compiler);
  if (!image) return 0;

  // The same text compiles to the same image again on this thread: the
  // numbering restarts with each compile. (The timing section names
  // flow-graph elements, whose numbers run on, so it is left out.)
  if (!config.timingAnalysis) {
    AWGCompiler again(config);
    again.setCancelCallback(std::make_shared<orvex::fuzz::QueryBudget>(kCancelQueries));
    again.compileString(program);
    std::ostringstream second;
    again.writeElf(second, "fuzz.elf");
    OX_FUZZ_CHECK(second.str() == *image);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orvex::fuzz::CompileBudget memory;
  try {
    return compileInput(data, size);
  } catch (const std::bad_alloc&) {
    // Running out of memory (here: of the budget) outside evaluation reaches
    // the caller as it is.
    return 0;
  }
}
