#pragma once
// Compiling a sequencer program for an instrument type without any device
// connection: the keyword arguments of the C interface are read here and
// nowhere else, turned into a compiler configuration, and the compiler is run
// over the waveform files and the program.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// Everything a compile needs besides the program, as read from the device
// type, its options and the keyword arguments.
struct SeqcCompileJob {
  awg::AWGCompilerConfig config;
  // Recorded in the image.
  std::string fileName = "output";
  // Files and folders handed to the compiler's waveform loading, in order.
  std::vector<std::string> waveforms;
  // The largest image the instrument takes, reported beside the messages.
  uint32_t maxElfSize = 0;
};

struct CompileSeqcResult {
  // The image, padded with zero bytes to a multiple of 4.
  std::vector<uint8_t> elf;
  // {"messages":"...","maxelfsize":N}, without white space.
  std::string resultJson;
};

// Checks the keyword arguments (a JSON object text) against the device type
// name and options (any letter case; options one per line). Throws
// OXException with code 0x801F for arguments that are not JSON objects, a
// member of the wrong kind and a type and sequencer no AWG serves.
SeqcCompileJob prepareSeqcCompile(std::string deviceTypeName, std::string deviceOptions, uint32_t awgIndex,
                                  const std::string& keywordArguments);

// The image as handed out: the written bytes followed by zero bytes up to a
// multiple of 4, the unit in which instruments take it.
std::vector<uint8_t> paddedImage(const std::string& written);

// prepareSeqcCompile, then loads the waveforms, compiles and writes the
// image. A compiler failure throws OXAWGCompilerException "Compilation
// failed: " with the compiler's messages (its own text when there are none);
// other failures pass through. Never returns a partial result.
CompileSeqcResult compileSeqc(const std::string& program, std::string deviceTypeName,
                              std::string deviceOptions, uint32_t awgIndex,
                              const std::string& keywordArguments);

}  // namespace orvex
