// Waveform files of a wave folder, read by a whole compile: the file a user
// leaves in the folder (".csv" or ".txt" text, ".bin" or ".wave" sample
// words) is loaded with the folder and played by the program. Loading and
// compiling must end in a compiled program whose image can be written, or
// in OXAWGCompilerException (or the interruption of the cancel callback),
// never in a crash, a leak, a hang or another exception.
//
// The first byte chooses the device type (its low three bits, modulo the six
// types) and the file's extension (bits 3 and 4); a 16-bit length and the
// file's bytes follow, and the rest is the program, cut at kMaxProgram
// bytes. The file is named "w" before its extension, as programs call it.
// The work and memory of one compile are bounded as for whole programs.

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"

#include "fuzz_support.hpp"
#include "whole_compile.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

using namespace orvex::awg;

constexpr std::array<const char*, 4> kExtensions = {".csv", ".wave", ".bin", ".txt"};

// This process's own wave folder, made once; each input leaves one file in it.
const std::string& waveFolder() { return orvex::fuzz::scratchFolder("waves"); }

void writeWaveFile(const std::string& bytes, const char* extension) {
  for (const char* other : kExtensions) (void)std::remove((waveFolder() + "/w" + other).c_str());
  orvex::fuzz::writeFileBytes(waveFolder() + "/w" + extension, bytes.data(), bytes.size());
}

int compileInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint8_t choice = input.u8();
  const std::string file = input.take(input.u16());
  const std::string program = input.take(orvex::fuzz::kMaxProgram);
  writeWaveFile(file, kExtensions[(choice >> 3) & 3]);

  const AWGCompilerConfig config = orvex::fuzz::boundedConfig(choice);
  AWGCompiler compiler(config);
  compiler.setCancelCallback(std::make_shared<orvex::fuzz::QueryBudget>(orvex::fuzz::kCancelQueries));
  if (!orvex::fuzz::compiled(compiler, [&] {
        compiler.loadWaveformFiles({waveFolder()});
        compiler.compileString(program);
      })) {
    return 0;
  }
  (void)orvex::fuzz::writtenImage(compiler);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const orvex::fuzz::CompileBudget memory;
  try {
    return compileInput(data, size);
  } catch (const std::bad_alloc&) {
    // Running out of memory (here: of the budget) outside evaluation reaches
    // the caller as it is.
    return 0;
  }
}
