#pragma once
// The one entry point of the sequencer compiler: configure it for one AWG
// core, optionally give it a cancel callback, load the waveform files of the
// wave folders, compile a program file or text, write the ELF image and
// read every message of the job as one text (also after a failure).
//
// One object per compile job, used by one thread at a time. Failures are
// OXAWGCompilerException; an exception of the cancel callback and
// OXInterruptException "Compiler interrupted." for a cancelled job reach the
// caller unchanged.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "threading/cancel_callback.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvex::awg {

class AWGCompilerImpl;

class AWGCompiler {
 public:
  // The compiler keeps a reference to `config`: it must outlive the
  // compiler and stay unchanged. Throws OXAWGCompilerException for an
  // unsupported device type.
  explicit AWGCompiler(const AWGCompilerConfig& config);
  ~AWGCompiler();
  AWGCompiler(const AWGCompiler&) = delete;
  AWGCompiler& operator=(const AWGCompiler&) = delete;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  // Folders (walked recursively, the wave cache folder passed over) and
  // single files; missing paths are warned about on standard error.
  void loadWaveformFiles(const std::vector<std::string>& paths);
  void compileFile(const std::string& path);
  void compileString(const std::string& text);
  // `fileName` names the image inside it and in messages; nothing is
  // opened by that name.
  void writeElf(std::ostream& out, const std::string& fileName);
  void writeElfFile(const std::string& fileName);
  // The image that writeElf writes, padded with zero bytes to a multiple of
  // `multiple`. The waveforms' samples are let go as they are encoded, so
  // that the compile never holds them beside the whole image: after this
  // the compiler writes no other image (it fails as a compile without
  // program does).
  std::vector<uint8_t> takeElfImage(const std::string& fileName, std::size_t multiple);
  // One line per message of the last compile, then the assembler's errors.
  std::string getMessages() const;
  // Whether those lines hold an error (and not warnings alone).
  bool messagesHoldAnError() const;

 private:
  std::unique_ptr<AWGCompilerImpl> impl_;
};

}  // namespace orvex::awg
