/*
 * Hands each call on to the AWGCompilerImpl it owns and adds no checks or state of its own. A job
 * sets the callback, loads waveforms, compiles, then writes or takes the image.
 */
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"

#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"

#include <utility>

namespace orvex::awg {

AWGCompiler::AWGCompiler(const AWGCompilerConfig& config)
    : impl_(std::make_unique<AWGCompilerImpl>(config)) {}

// Defined here because unique_ptr needs the complete AWGCompilerImpl type to delete it.
AWGCompiler::~AWGCompiler() = default;

// The weak pointer does not keep the callback alive; its owner must do that.
void AWGCompiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  impl_->setCancelCallback(std::move(callback));
}

void AWGCompiler::loadWaveformFiles(const std::vector<std::string>& paths) {
  impl_->loadWaveformFiles(paths);
}

void AWGCompiler::compileFile(const std::string& path) { impl_->compileFile(path); }

void AWGCompiler::compileString(const std::string& text) { impl_->compileString(text); }

void AWGCompiler::writeElf(std::ostream& out, const std::string& fileName) { impl_->writeElf(out, fileName); }

void AWGCompiler::writeElfFile(const std::string& fileName) { impl_->writeElfFile(fileName); }

std::vector<uint8_t> AWGCompiler::takeElfImage(const std::string& fileName, std::size_t multiple) {
  return impl_->takeElfImage(fileName, multiple);
}

std::string AWGCompiler::getMessages() const { return impl_->getMessages(); }

bool AWGCompiler::messagesHoldAnError() const { return impl_->messagesHoldAnError(); }

}  // namespace orvex::awg
