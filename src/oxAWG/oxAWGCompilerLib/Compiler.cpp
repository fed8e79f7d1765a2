#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "logging/logging.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/Node.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <utility>

namespace orvex::awg {

Compiler::Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                   std::shared_ptr<Wavetable> wavetable)
    : config_(config),
      deviceConstants_(deviceConstants),
      wavetable_(std::move(wavetable)),
      asmCommands_(std::make_shared<AsmCommands>(config.deviceType, lineWarningReporter())),
      waveformGenerator_(std::make_shared<WaveformGenerator>(wavetable_, lineWarningReporter())),
      customFunctions_(std::make_shared<CustomFunctions>(
          config, deviceConstants, wavetable_, waveformGenerator_, asmCommands_, lineWarningReporter())),
      flowGraph_(deviceConstants) {
  if (wavetable_) {
    // The wavetable may outlive this object and keep the reporter; once the
    // compiler is gone its warnings go to the log, as without a compiler.
    wavetable_->setWarningCallback(
        [this, alive = std::weak_ptr<bool>(alive_)](const std::string& text, int32_t line) {
          if (alive.expired()) {
            OX_LOG(logging::Severity::warning) << "Warning not tracked: " << text;
            return;
          }
          reportWarning(text, line);
        });
  }
  // Parse errors are recorded without the error flag: the parse step ends
  // the compile on the tracker's own flag.
  tracker_.setReporter([this](int32_t line, const std::string& text) {
    addMessage(eERROR, line, text);
    tracker_.setError();
  });
}

Compiler::~Compiler() = default;

void Compiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = std::move(callback);
  if (waveformGenerator_) waveformGenerator_->setCancelCallback(cancelCallback_);
}

void Compiler::addMessage(MessageKind kind, int32_t line, const std::string& text) {
  messages_.add(kind, line, text);
}

void Compiler::reportError(const std::string& text, int32_t line) {
  addMessage(eERROR, line < 0 ? currentLine_ : line, text);
  errorFlag_ = true;
}

void Compiler::reportWarning(const std::string& text, int32_t line) {
  addMessage(eWARNING, line < 0 ? currentLine_ : line, text);
}

void Compiler::reportInfo(const std::string& text, int32_t line) {
  addMessage(eINFO, line < 0 ? currentLine_ : line, text);
}

Compiler::LineWarning Compiler::lineWarningReporter() {
  return [this](const std::string& text) { reportWarning(text, -1); };
}

void Compiler::setCurrentLine(int32_t line) {
  currentLine_ = line;
  // The builders keep the line's bit pattern; the parser gives no node a
  // negative line.
  asmCommands_->setLine(static_cast<uint32_t>(line));
  if (wavetable_) wavetable_->setCurrentLine(line);
}

int32_t Compiler::lineOf(const Expression* node) const {
  return node != nullptr && node->line >= 0 ? node->line : currentLine_;
}

void Compiler::error(int32_t line, const std::string& text) {
  addMessage(eERROR, line, text);
  errorFlag_ = true;
}

}  // namespace orvex::awg
