/*
 * Keeps the list of waveforms and finds them by name or by the function call that made them. New
 * waveforms pass through insertWaveform, which appends them to the list and enters their position
 * in two indexes that the lookups use. Generated names and line records take their line from
 * setCurrentLine, which therefore has to be called before the waveforms of that line are made.
 * Text-file waveforms enter without samples and get them from the CSV parser through
 * loadWaveformData, so that call must come before their signal is used.
 */
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "logging/logging.hpp"
#include "oxAWG/oxAWGCompilerLib/CsvException.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvex::awg {

// The three addresses start out equal. Clamping maxWaveforms before the cast keeps a limit above
// the int32_t range from turning negative.
Wavetable::Wavetable(const DeviceConstants& deviceConstants, uint32_t startAddress, uint64_t cacheSizeLimit,
                     const std::string& cacheFolder)
    : deviceConstants_(deviceConstants),
      nextAddress_(startAddress),
      baseAddress_(startAddress),
      memoryStart_(startAddress),
      cachedParser_(cacheSizeLimit, cacheFolder),
      indexLimit_(static_cast<int32_t>(
          std::min<uint64_t>(deviceConstants.maxWaveforms, std::numeric_limits<int32_t>::max()))),
      warningCallback_([](const std::string& message, int32_t) {
        OX_LOG(logging::Severity::warning) << "Warning not tracked: " << message;
      }) {
  nameIndex_.max_load_factor(1.0f);
}

void Wavetable::setWarningCallback(WarningCallback callback) { warningCallback_ = std::move(callback); }

void Wavetable::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = std::move(callback);
}

void Wavetable::setCurrentLine(int32_t line) { currentLine_ = line; }

std::string Wavetable::makeWaveformName(const std::string& prefix) {
  return "__" + prefix + "_" + std::to_string(currentLine_) + "_" + std::to_string(nameCounter_++);
}

void Wavetable::insertWaveform(const WaveformPtr& waveform) {
  waveforms_.push_back(waveform);
  // The first waveform of a name stays the one every lookup finds.
  nameIndex_.emplace(waveform->name, waveforms_.size() - 1);
  // Both indexes hold positions, so erasing or reordering elements of waveforms_ would break them.
  // The function name has to be set before insertion, as a later change does not reach this index.
  functionIndex_[waveform->functionName].push_back(waveforms_.size() - 1);
}

WaveformPtr Wavetable::makeFileWaveform(const std::string& name, const std::string& path, uint32_t origin) {
  auto waveform = std::make_shared<Waveform>(name, origin, deviceConstants_);
  waveform->file = std::make_shared<Waveform::File>(path);
  // The lookup runs before the caller inserts the new waveform, which would otherwise find itself.
  // Both the first holder of a repeated name and the new one are marked.
  const auto existing = nameIndex_.find(name);
  if (existing != nameIndex_.end()) {
    waveforms_[existing->second]->notUnique = true;
    waveform->notUnique = true;
  }
  return waveform;
}

WaveformPtr Wavetable::addTextFileWaveform(const std::string& name, const std::string& path,
                                           uint32_t origin) {
  auto waveform = makeFileWaveform(name, path, origin);
  insertWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::addBinaryFileWaveform(const std::string& name, const Signal& signal,
                                             const std::string& path, uint32_t origin) {
  auto waveform = makeFileWaveform(name, path, origin);
  waveform->signal = signal;
  waveform->address = nextAddress_;
  insertWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::newWaveform(const std::string& prefix) {
  auto waveform = std::make_shared<Waveform>(makeWaveformName(prefix), Waveform::generated, deviceConstants_);
  insertWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::makeGeneratedWaveform(const std::string& name, Signal signal,
                                             const std::string& functionName,
                                             const std::vector<Value>& arguments) {
  auto waveform = std::make_shared<Waveform>(name, Waveform::generated, deviceConstants_);
  waveform->signal = std::move(signal);
  waveform->functionName = functionName;
  waveform->arguments = arguments;
  waveform->line = currentLine_;
  insertWaveform(waveform);
  return waveform;
}

WaveformPtr Wavetable::addGeneratedWaveform(const std::string& functionName, Signal signal,
                                            const std::vector<Value>& arguments) {
  return makeGeneratedWaveform(makeWaveformName(functionName), std::move(signal), functionName, arguments);
}

WaveformPtr Wavetable::copyWaveform(const WaveformPtr& source) {
  auto copy = std::make_shared<Waveform>(*source);
  copy->name = makeWaveformName(source->name);
  copy->useCount = 1;
  copy->modified = false;
  copy->playConfig = 0;
  copy->minLength = deviceConstants_.minWaveformLength;
  insertWaveform(copy);
  return copy;
}

WaveformPtr Wavetable::getWaveform(const std::string& name) const {
  const auto found = nameIndex_.find(name);
  return found == nameIndex_.end() ? nullptr : waveforms_[found->second];
}

bool Wavetable::hasWaveform(const std::string& name) const { return nameIndex_.count(name) != 0; }

WaveformPtr Wavetable::findGeneratedWaveform(const std::string& functionName,
                                             const std::vector<Value>& arguments) const {
  const auto candidates = functionIndex_.find(functionName);
  if (candidates == functionIndex_.end()) return nullptr;
  for (const std::size_t position : candidates->second) {
    const WaveformPtr& waveform = waveforms_[position];
    // A modified waveform may no longer hold what its call would produce, so it is passed over.
    // Sizes are compared first because std::equal reads as many stored arguments as were given.
    if (waveform->origin == Waveform::generated && !waveform->modified &&
        waveform->functionName == functionName && waveform->arguments.size() == arguments.size() &&
        std::equal(arguments.begin(), arguments.end(), waveform->arguments.begin())) {
      return waveform;
    }
  }
  return nullptr;
}

void Wavetable::checkWaveformDefined(const WaveformPtr& waveform, const std::string& name) const {
  if (!waveform) OX_THROW(WavetableException(formatMessageS(227, name)));
  // A waveform that exists but has neither a file nor a function behind it counts as undefined,
  // with a different message from an unknown name.
  if (waveform->file || !waveform->functionName.empty()) return;
  OX_THROW(WavetableException(catalogueText(228)));
}

void Wavetable::checkWaveform(const std::string& name) const {
  checkWaveformDefined(getWaveform(name), name);
}

uint32_t Wavetable::getWaveformLength(const std::string& name) const {
  // Throws for an unknown name, so the pointer below is not null. Nothing is loaded here: a
  // text-file waveform reports the length its signal holds now.
  checkWaveform(name);
  return static_cast<uint32_t>(getWaveform(name)->signal.length);
}

void Wavetable::loadWaveformData(const WaveformPtr& waveform) {
  if (waveform->origin != Waveform::textFile) return;
  waveform->signal.fillPlaceholder();
  // Samples already present end the call, so a loaded file is not parsed again.
  if (!waveform->signal.samples.empty()) return;
  try {
    cachedParser_.parseCsv(waveform, deviceConstants_.deviceType);
  } catch (const CsvException& e) {
    OX_THROW(WavetableException(e.what()));
  }
}

}  // namespace orvex::awg
