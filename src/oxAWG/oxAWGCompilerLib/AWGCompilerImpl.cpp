/*
 * Runs one compile job from program text to checked machine words. compileString passes the text
 * through the compiler, renders the listing, assembles the records and then checks the device
 * limits; compiled_ turns true only at the end, and buildImage refuses to work without it.
 * Compiler and wavetable share one Wavetable object, while messages_ collects what getMessages
 * later joins with the assembler's errors.
 */
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

namespace orvex::awg {

namespace {

constexpr uint64_t kPrintMachineCode = 0x20;
constexpr std::size_t kListingLabelWidth = 8;
const char* const kAssemblyFailed = "Compiler error while generating assembly";

// The whole file, or OXAWGCompilerException naming it when it cannot be
// read: an unreadable program must not compile as an empty one. Only
// regular files are opened: a folder reads as nothing, and a pipe would
// block the compile until someone writes to it.
std::string readProgramFile(const std::string& path) {
  const auto refuse = [&path]() {
    OX_THROW(OXAWGCompilerException("Input file '" + path + "' cannot be read"));
  };
  if (!boost::filesystem::is_regular_file(path)) refuse();
  std::ifstream file(path, std::ios::binary);
  if (!file) refuse();
  std::string text;
  char buffer[65536];
  // The last, short read fails but still delivers bytes, hence the gcount test: 70000 bytes arrive
  // as 65536, then 4464, then 0, which ends the loop.
  while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) refuse();
  return text;
}

}  // namespace

// The assembler keeps a pointer to deviceConstants_, so it must be given the member, which lives
// as long as it does, and not a temporary.
AWGCompilerImpl::AWGCompilerImpl(const AWGCompilerConfig& config)
    : config_(config),
      deviceConstants_(getDeviceConstants(config.deviceType)),
      wavetable_(std::make_shared<Wavetable>(deviceConstants_, config.waveformMemoryBase,
                                             config.waveCacheLimit, config.waveCacheDirectory)),
      compiler_(std::make_unique<Compiler>(config_, deviceConstants_, wavetable_)),
      assembler_(deviceConstants_) {}

AWGCompilerImpl::~AWGCompilerImpl() = default;

void AWGCompilerImpl::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = std::move(callback);
  compiler_->setCancelCallback(cancelCallback_);
  wavetable_->setCancelCallback(cancelCallback_);
}

void AWGCompilerImpl::compileFile(const std::string& path) {
  if (!boost::filesystem::exists(path)) OX_THROW(OXAWGCompilerException(formatMessageS(110, path)));
  const std::string text = readProgramFile(path);
  // Set only once the file has been read; it becomes the "source" entry of the image's arguments
  // section.
  sourcePath_ = path;
  compileString(text);
}

void AWGCompilerImpl::compileString(const std::string& text) {
  // The play mode must match the device in both directions. A mismatch throws before anything of
  // an earlier compile is reset.
  const bool required = deviceConstants_.fifoRequired != 0;
  if (required && !config_.fifoPlayMode) {
    OX_THROW(OXAWGCompilerException(formatMessageS(213, deviceTypeName(config_.deviceType))));
  }
  if (!required && config_.fifoPlayMode) {
    OX_THROW(OXAWGCompilerException(formatMessageS(212, deviceTypeName(config_.deviceType))));
  }
  // From here until the last check has passed, a throw leaves the job without an image.
  compiled_ = false;
  sourceText_ = text;
  messages_.clear();
  listing_.clear();

  std::vector<Assembler> program;
  try {
    program = compiler_->compile(text);
  } catch (const CompilerException& e) {
    // Collected before the throw, so that the caller can still read them through getMessages.
    appendCompilerMessages();
    const std::string reason = e.what();
    OX_THROW(OXAWGCompilerException(reason.empty() ? "Compiler Exception" : reason));
  }
  listing_ = makeListing(program);
  // Must precede assemble, which throws on errors and would otherwise lose the compiler's
  // warnings.
  appendCompilerMessages();

  assembler_.assemble(program);
  const std::vector<uint32_t>& words = assembler_.getMachineCode();
  if ((config_.debugFlags & kPrintMachineCode) != 0) {
    std::cout << "Generated machine code:\n"
              << "-----------------------------------------------\n";
    // The program starts at the wavetable's next address, the same one buildImage sets before it
    // writes the words.
    assembler_.printMachineCode(wavetable_->nextAddress());
  }
  // The count includes the appended end word: with a limit of 1000, 999 instructions plus that
  // word pass, and 1000 plus it fail.
  if (words.size() > deviceConstants_.maxProgramWords) {
    failDeviceLimit(formatMessage(12, uint64_t{words.size()}, deviceConstants_.maxProgramWords));
  }
  uint64_t waveformsInUse = 0;
  // The same condition decides in addWaveformSections which waveforms are written in address
  // order.
  for (const auto& waveform : wavetable_->waveforms()) {
    if (waveform->markedForLoad && waveform->signal.length != 0) ++waveformsInUse;
  }
  if (waveformsInUse > deviceConstants_.maxWaveforms) {
    failDeviceLimit(formatMessage(235, waveformsInUse, deviceConstants_.maxWaveforms));
  }
  compiled_ = true;
}

void AWGCompilerImpl::appendCompilerMessages() {
  const auto compilerMessages = compiler_->getMessages();
  messages_.insert(messages_.end(), compilerMessages.begin(), compilerMessages.end());
}

void AWGCompilerImpl::failDeviceLimit(const std::string& text) {
  messages_.push_back(CompilerMessage{eERROR, 0, text});
  OX_THROW(OXAWGCompilerException(kAssemblyFailed));
}

// Labels share a line with the instruction after them. A label text of 5 characters gets 3 spaces,
// so that instructions start in column 8; a longer one pushes its instruction to the right.
std::string AWGCompilerImpl::makeListing(const std::vector<Assembler>& records) {
  std::string listing;
  bool afterLabel = false;
  for (const auto& record : records) {
    if (record.opcode == op::noInstruction) continue;
    if (record.opcode == op::labelRecord) {
      const std::size_t start = listing.size();
      record.appendTo(listing);
      const std::size_t width = listing.size() - start;
      if (width < kListingLabelWidth) listing.append(kListingLabelWidth - width, ' ');
      afterLabel = true;
      continue;
    }
    if (!afterLabel) listing.append(kListingLabelWidth, ' ');
    afterLabel = false;
    record.appendTo(listing);
    listing += '\n';
  }
  return listing;
}

std::string AWGCompilerImpl::formatMessageLine(const CompilerMessage& message) {
  std::string line;
  switch (message.kind) {
    case eERROR:
      line = "Compiler Error";
      break;
    case eWARNING:
      line = "Warning";
      break;
    case eINFO:
      line = "Info";
      break;
  }
  if (message.line >= 1) {
    line += " (line: " + std::to_string(message.line) + "): ";
  } else {
    line += ": ";
  }
  return line + message.text;
}

// Assembler errors are never copied into messages_, so both places have to be asked.
bool AWGCompilerImpl::messagesHoldAnError() const {
  return !assembler_.getErrors().empty() ||
         std::any_of(messages_.begin(), messages_.end(),
                     [](const CompilerMessage& message) { return message.kind == eERROR; });
}

std::string AWGCompilerImpl::getMessages() const {
  std::ostringstream text;
  for (const auto& message : messages_) text << formatMessageLine(message) << '\n';
  text << assembler_.getErrors();
  return text.str();
}

}  // namespace orvex::awg
