#pragma once
// The stages behind the compiler facade and the driver that runs them: the
// device constants, the wavetable, the compiler object and the assembler,
// the waveform file loading, the compile of a file or text with the device
// limits, the ELF image and the joined message text.
//
// The wavetable, the compiler and the assembler keep references to the
// configuration and to the device constants held here, so an object is
// never copied or moved.

#include "oxAWG/oxAWGCompilerLib/AWGAssembler.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerMessage.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Signal.hpp"
#include "threading/cancel_callback.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace orvex::awg {

class Compiler;
class ElfWriter;
class Wavetable;

class AWGCompilerImpl {
 public:
  // The largest binary waveform file that is read: the largest image an
  // instrument takes.
  static constexpr uint64_t kMaxBinaryWaveFileBytes = uint64_t{1} << 31;

  explicit AWGCompilerImpl(const AWGCompilerConfig& config);
  ~AWGCompilerImpl();
  AWGCompilerImpl(const AWGCompilerImpl&) = delete;
  AWGCompilerImpl& operator=(const AWGCompilerImpl&) = delete;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void loadWaveformFiles(const std::vector<std::string>& paths);
  void compileFile(const std::string& path);
  void compileString(const std::string& text);
  void writeElf(std::ostream& out, const std::string& fileName);
  void writeElfFile(const std::string& fileName);
  std::vector<uint8_t> takeElfImage(const std::string& fileName, std::size_t multiple);
  std::string getMessages() const;
  bool messagesHoldAnError() const;

  // --- The pieces of the driver and of the image, each on its own. ---

  // One zlib stream at level 9; OXAWGCompilerException (message 30 naming
  // `fileName`) when the compressor fails.
  static std::string compressSection(const std::string& text, const std::string& fileName);
  // A label shares its line with the next instruction, padded to 8
  // characters; other instructions are indented by 8 spaces.
  static std::string makeListing(const std::vector<Assembler>& records);
  // "Compiler Error", "Warning" or "Info", the line part when the line is 1
  // or more, and the text; no line feed.
  static std::string formatMessageLine(const CompilerMessage& message);
  // Four words (word, word, listing line, source line) per program word.
  static std::vector<uint32_t> makeLineTable(const std::vector<AsmEntry>& entries);
  // Compact property-tree JSON followed by a line feed.
  static std::string makeArgumentsJson(const std::string& destination, const std::string& source,
                                       const std::vector<std::string>& waves);
  static std::string makeVersionJson(const DeviceConstants& constants, int32_t externalTriggerSource,
                                     const std::set<std::string>& requiredOptions);
  static std::array<uint32_t, 4> makeVersionWords(const DeviceConstants& constants);
  // The samples and marker bits of a binary waveform file; throws
  // OXAWGCompilerException for a file that cannot be opened or is larger
  // than kMaxBinaryWaveFileBytes.
  static Signal readBinaryWaveFile(const std::string& path);
  // Appends the files of a folder (recursively, not entering the cache
  // folder) or the path itself; warnings on standard error for a missing
  // path or a file-system error.
  static void collectWaveFiles(const std::string& path, const std::string& cacheDirectory,
                               std::vector<std::string>& files);

  // --- State, read by tests. ---

  const AWGCompilerConfig& config() const { return config_; }
  const DeviceConstants& deviceConstants() const { return deviceConstants_; }
  const std::shared_ptr<Wavetable>& wavetable() const { return wavetable_; }
  Compiler& compiler() { return *compiler_; }
  const std::string& sourcePath() const { return sourcePath_; }
  const std::string& sourceText() const { return sourceText_; }
  const std::string& listing() const { return listing_; }
  const std::vector<CompilerMessage>& messages() const { return messages_; }
  const std::vector<std::string>& wavePaths() const { return wavePaths_; }
  const std::vector<uint32_t>& machineCode() const { return assembler_.getMachineCode(); }

 private:
  void appendCompilerMessages();
  // Adds an error without line and fails the compile.
  [[noreturn]] void failDeviceLimit(const std::string& text);
  // Every section of the image, ready to be saved; throws before anything
  // is written when there is no program to write.
  // With `release`, each waveform's samples are let go once encoded, and
  // those of the waveforms the image leaves out before any is.
  ElfWriter buildImage(const std::string& fileName, bool release = false);
  void addWaveformSections(ElfWriter& writer, bool release) const;

  const AWGCompilerConfig& config_;
  const DeviceConstants deviceConstants_;
  std::shared_ptr<Wavetable> wavetable_;
  std::unique_ptr<Compiler> compiler_;
  std::string sourcePath_;
  std::string sourceText_;
  std::string listing_;
  std::vector<CompilerMessage> messages_;
  AWGAssembler assembler_;
  std::vector<std::string> wavePaths_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  // Set by a compile that ran to its end, cleared when the next one starts:
  // the image is never written from a failed compile, nor from the words of
  // an earlier one.
  bool compiled_ = false;
};

}  // namespace orvex::awg
