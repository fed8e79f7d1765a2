#include "modules/zoom-fft/zoom_fft_module.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/last_event_value.hpp"
#include "modules/common/module_param_table.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/FftWindow.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"
#include "utils/text/text_utils.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace orvex {

using logging::Severity;
using zoomfft::BinaryFFT;
using zoomfft::DemodulatorRecord;

namespace {

constexpr auto kPollTimeout = std::chrono::milliseconds(500);
constexpr uint32_t kDemodValueType = 3;

const boost::regex& demodSamplePattern() {
  static const boost::regex& pattern = orvex::utils::lastingRegex(
      "(\\/dev[0-9]+\\/demods\\/([0-9]+)\\/)sample$", boost::regex::perl | boost::regex::icase);
  return pattern;
}

}  // namespace

ZoomFFTModule::ZoomFFTModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                             const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("zoomFFT", std::move(handler), session, directory, subDirectory),
      event_(std::make_shared<OXEvent>()),
      demods_(8) {
  using M = ZoomFFTModule;
  const auto reset = [this] { resetIfNotFinished(); };
  makeModuleParams(
      paramFactory(),
      {
          stringParam("device", "").bind(device_).hook(this, &M::onDeviceChanged).into(deviceParam_),
          intParam("bit", 15, kAnyInt).bind(bit_).hook(this, &M::onBitChanged).into(bitParam_),
          doubleParam("overlap", 0.0, kAnyDoubleOrInfinity)
              .bind(overlap_)
              .hook(this, &M::onOverlapChanged)
              .into(overlapParam_),
          intParam("mode", 0, kAnyInt).bind(mode_).hook(reset).into(modeParam_),
          intParam("loopcount", 1, kAnyInt).bind(loopCount_).into(loopCountParam_),
          intParam("endless", 0, kAnyInt).bind(endless_).into(endlessParam_),
          intParam("absolute", 0, kAnyInt).bind(absolute_).hook(reset).into(absoluteParam_),
          doubleParam("settling/time", 0.0, kAnyDoubleOrInfinity)
              .bind(settlingTime_)
              .hook(reset)
              .into(settlingTimeParam_),
          doubleParam("settling/tc", 0.0, kAnyDoubleOrInfinity)
              .bind(settlingTc_)
              .hook(reset)
              .into(settlingTcParam_),
          intParam("window", 1, kAnyInt).bind(window_).hook(this, &M::onWindowChanged).into(windowParam_),
      });
  makeModuleSave("zoomFFT", "zoomFFT");
}

void ZoomFFTModule::onStart() {
  setPriority(2);
  moduleSave()->attachSaveThread(*this);
}

void ZoomFFTModule::onDeviceChanged() {
  if (device_.empty()) {
    OX_LOG(Severity::warning) << "No device available. Will use default value.";
  } else {
    // Devices are addressed in lower case, whatever case the client wrote.
    const std::string device = toLowerCopy(device_);
    timeBase_ = session().getTimeBase(expandPlaceholders(PathPlaceholders("device", device), "/$device$/"));
    deviceType_ = LazyDeviceType(getDeviceType(device));
  }
  resetIfNotFinished();
}

void ZoomFFTModule::onBitChanged() {
  // The ring holds 2^bit samples: the bound keeps it within memory and the
  // shifts within 64 bits.
  if (bit_ < 0) {
    bit_ = 0;
    bitParam_->setInt(0);
  } else if (bit_ > kMaxBit) {
    bit_ = kMaxBit;
    bitParam_->setInt(kMaxBit);
  }
  resetIfNotFinished();
}

void ZoomFFTModule::onOverlapChanged() {
  if (overlap_ < 0) {
    overlap_ = 0;
    overlapParam_->setDouble(0);
  } else if (overlap_ > 0.99) {
    overlap_ = 0.99;
    overlapParam_->setDouble(0.99);
  }
  resetIfNotFinished();
}

void ZoomFFTModule::onWindowChanged() {
  // A window that the factory refuses would fail every transform and end
  // the module thread: the previous one stays.
  try {
    if (window_ < 0 || window_ > std::numeric_limits<int32_t>::max()) {
      OX_THROW(OXAPIException("Unknown FFT window function."));
    }
    makeFftWindow(static_cast<uint32_t>(window_), 16);
    acceptedWindow_ = window_;
  } catch (const OXException& e) {
    OX_LOG(Severity::warning) << "Window " << window_ << " refused (" << e.what() << "); keeping window "
                              << acceptedWindow_ << ".";
    window_ = acceptedWindow_;
    windowParam_->setInt(acceptedWindow_);
    return;
  }
  resetIfNotFinished();
}

void ZoomFFTModule::flush(const std::string& /*path*/, bool /*internal*/) {
  try {
    session().sync();
  } catch (const OXAPIException&) {
    OX_LOG(Severity::warning) << "Flush command failed.";
  }
}

std::pair<bool, std::shared_ptr<ModuleSigInfo>> ZoomFFTModule::onSubscribe(const PathSignalPair& pair,
                                                                           bool internal) {
  if (internal) return {true, nullptr};
  PathPlaceholders placeholders("device", extractDeviceId(pair.path));
  boost::smatch match;
  if (!boost::regex_match(pair.path, match, demodSamplePattern())) return {true, nullptr};
  OX_LOG(Severity::status) << "what1: " << match[1].str() << ", what2: " << match[2].str();
  const auto index = boost::lexical_cast<uint64_t>(match[2].str());
  if (index >= demods_.size()) demods_.resize(index + 1);
  demods_[index].subscribed = true;
  placeholders.set("demod", std::to_string(index));
  subscribeImpl(expandPlaceholders(placeholders, "/$device$/demods/$demod$/order"), true);
  subscribeImpl(expandPlaceholders(placeholders, "/$device$/demods/$demod$/timeconstant"), true);
  return {true, nullptr};
}

void ZoomFFTModule::onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& /*handler*/,
                                  bool internal) {
  if (internal) return;
  if (isMatchAll(joinPathSignal(pair))) return;
  PathPlaceholders placeholders("device", extractDeviceId(pair.path));
  boost::smatch match;
  if (!boost::regex_match(pair.path, match, demodSamplePattern())) return;
  const auto index = boost::lexical_cast<uint64_t>(match[2].str());
  if (index < demods_.size()) demods_[index].subscribed = false;
  placeholders.set("demod", std::to_string(index));
  unsubscribeImpl(expandPlaceholders(placeholders, "/$device$/demods/$demod$/order"), true);
  unsubscribeImpl(expandPlaceholders(placeholders, "/$device$/demods/$demod$/timeconstant"), true);
}

void ZoomFFTModule::resetState() {
  progress_ = 0.0;
  boundNotice_.newRun();
  heldBytes_.forget();
  engines_.clear();
  if (device_.empty()) {
    results_.clear();
    loopCounter_ = 0;
    return;
  }
  PathPlaceholders placeholders("device", toLowerCopy(device_));
  for (std::size_t u = 0; u < demods_.size(); ++u) {
    placeholders.set("demod", std::to_string(u));
    DemodulatorRecord& record = demods_[u];
    if (!record.subscribed) continue;
    record.timeConstant = session().getDouble(
        NodePath(expandPlaceholders(placeholders, "/$device$/demods/$demod$/timeconstant")));
    record.order =
        session().getInt(NodePath(expandPlaceholders(placeholders, "/$device$/demods/$demod$/order")));
    engines_.emplace(
        expandPlaceholders(placeholders, "/$device$/demods/$demod$/sample"),
        std::make_shared<BinaryFFT>(static_cast<uint64_t>(bit_), static_cast<uint64_t>(mode_), absolute_,
                                    overlap_, u, record.timeConstant, static_cast<uint64_t>(record.order),
                                    timeBase_, static_cast<int32_t>(window_)));
    OX_LOG(Severity::debug) << "Will execute zoomFFT on following demodulator " << u;
  }
  demodBasePath_ = expandPlaceholders(placeholders, "/$device$/demods");
  results_.clear();
  loopCounter_ = 0;
}

void ZoomFFTModule::restartKeepingResults() {
  // The finished spectra stay for the next read or save (which a new save
  // name is set for); the one being refined goes with the run it belonged
  // to, and the next transform opens a chunk of its own.
  const bool refining = !newChunkPending_;
  newChunkPending_ = true;
  keptSpectra_ = true;
  resetKeeping(results_, [refining](const OxNode&) { return refining; });
}

void ZoomFFTModule::run() {
  processCommands();
  if (finished_ || device_.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    OXEvent& event = *event_;
    session().poll(event, kPollTimeout);
    if (event.count != 0) {
      const std::string& path = eventPath(event);
      if (event.valueType == kDemodValueType) {
        processDemodEvent(path);
      } else {
        processSettingsEvent(path);
      }
    }
    if (event.valueType == 0 || event.count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  handOver();
}

const std::string& ZoomFFTModule::eventPath(const OXEvent& event) {
  const auto* raw = reinterpret_cast<const char*>(event.path);
  const std::size_t length = strnlen(raw, sizeof event.path);
  if (lastRawPath_.size() != length || lastRawPath_.compare(0, length, raw, length) != 0) {
    lastRawPath_.assign(raw, length);
    lastPath_ = toLowerCopy(lastRawPath_);
  }
  return lastPath_;
}

void ZoomFFTModule::processDemodEvent(const std::string& path) {
  const auto found = engines_.find(path);
  if (found == engines_.end()) return;
  BinaryFFT& engine = *found->second;
  const OXEvent& event = *event_;
  engine.append(event);
  if (!engine.transformDue()) return;
  engine.doFFT();

  auto node = results_.find(path);
  if (node == results_.end()) {
    auto made = std::make_shared<oxData<CoreSpectrumWave>>(true);
    made->setModuleNodeFlag(true);
    made->setEquisampled(true);
    made->setTimebase(timeBase_);
    node = results_.insert(path, made).first;
    newChunkPending_ = false;
  } else if ((engine.complete() && newChunkPending_) || keptSpectra_) {
    results_.addChunk();
    newChunkPending_ = false;
  }
  keptSpectra_ = false;
  auto& spectra = static_cast<oxData<CoreSpectrumWave>&>(*node->second);
  if (spectra.chunkCount() == 0) spectra.growBy(1);
  auto& data = spectra.lastChunk().data;
  // Sized by fillSpectrum: a full-length wave made first would only be cut.
  if (data.empty()) data.emplace_back(1, 0);
  engine.fillSpectrum(data.back());
  const uint64_t last = static_cast<const OXDemodSample*>(event.value)[event.count - 1].timeStamp;
  lastTimestamp_ = last;
  spectra.setLastTimestamp(last);
  keepWithinMemoryBound(spectra);
  progress_ = static_cast<double>(engine.points()) / static_cast<double>(engine.fullLength());
  // Last: a reader that sees the module finished reads the results at once.
  if (engine.complete()) {
    ++loopCounter_;
    newChunkPending_ = true;
    if (!endless_ && loopCounter_ >= static_cast<uint64_t>(loopCount_)) {
      finished_.exchange(true);
      OX_LOG(Severity::status) << "Finished loop " << loopCounter_ << " out of " << loopCount_;
    }
  }
}

void ZoomFFTModule::keepWithinMemoryBound(const oxData<CoreSpectrumWave>& spectra) {
  heldBytes_.follow(spectra);
  const std::size_t count = heldBytes_.toLetGo(spectra.chunkCount(), heldBytes_.allowance());
  if (count == 0) return;
  // Every node drops the same spectra, so that they keep the same loops.
  for (const auto& [path, node] : results_) {
    auto& each = static_cast<oxData<CoreSpectrumWave>&>(*node);
    each.eraseChunks(0, std::min(count, each.chunkCount() - std::min<std::size_t>(1, each.chunkCount())));
    heldBytes_.follow(each);
  }
  boundNotice_.reached(name(), "finished spectra", moduleMemoryBound());
}

void ZoomFFTModule::keepWithinSharedBound() {
  if (results_.empty()) return;
  if (const auto* spectra = dynamic_cast<const oxData<CoreSpectrumWave>*>(results_.begin()->second.get()))
    keepWithinMemoryBound(*spectra);
}

void ZoomFFTModule::processSettingsEvent(const std::string& path) {
  if (demodBasePath_.empty() || path.compare(0, demodBasePath_.size(), demodBasePath_) != 0) return;
  std::vector<std::string> parts;
  boost::split(parts, path, boost::is_any_of("/"), boost::token_compress_on);
  if (parts.size() != 5) return;
  PathPlaceholders placeholders("demodpath", demodBasePath_);
  placeholders.set("demod", parts[3]);
  const auto found = engines_.find(expandPlaceholders(placeholders, "$demodpath$/$demod$/sample"));
  if (found == engines_.end()) return;
  BinaryFFT& engine = *found->second;
  const OXEvent& event = *event_;
  if (parts[4] == "timeconstant") {
    if (const auto value = lastEventValue<CoreDouble>(event)) engine.timeConstant = *value;
    engine.restart();
  } else if (parts[4] == "order") {
    if (const auto value = lastEventValue<CoreInteger>(event)) engine.order = static_cast<uint64_t>(*value);
    engine.restart();
  } else if (parts[4] == "rate") {
    engine.restart();
  }
}

void ZoomFFTModule::handOver() {
  moduleSave()->saveIfRequested(results_, deviceType_);
  if (!readHandOverPending()) return;
  moduleSave()->saveOnReadIfRequested(results_, deviceType_);
  serveReadHandOver([this](CoreNodeTree& transfer) {
    if (finished_) {
      for (const auto& entry : results_) transfer.insert(entry.first, entry.second);
      return;
    }
    results_.swap(transfer);
    results_.clear();
    heldBytes_.forget();
    if (!newChunkPending_) {
      // The reader gets the nodes; the spectrum being refined goes on in
      // copies of their last chunks.
      for (const auto& entry : transfer) results_.insert(entry.first, entry.second->cloneWithLastChunk());
    }
  });
}

bool ZoomFFTModule::handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) {
  // A copy: the spectra stay the module's history, which every read of the
  // finished module gives; a save of the cut run writes the same.
  std::lock_guard<std::mutex> lock(moduleMutex_);
  results_.copyTo(results);
  if (const DeviceType* known = deviceType_.known()) deviceType = *known;
  return true;
}

void ZoomFFTModule::readSpecifics(CoreNodeTree& tree) {
  // A finished module's read goes through the hand-over too while the
  // thread runs: the thread alone saves, so a read with save/saveonread 1
  // is saved there before the reader takes the spectra. The hand-over
  // gives a finished module's reader its history, as the read below does.
  if (finished_ && !running()) {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    if (&tree == &results_) return;
    // The tree then holds the results alone, as after a hand-over: added to
    // what it held from the read before, a node of that read would keep its
    // path, and a read after the next run would hand out the spectra of the
    // run before.
    CoreNodeTree now;
    for (const auto& entry : results_) now.insert(entry.first, entry.second);
    tree.swap(now);
    return;
  }
  // A read that times out leaves the results with the module for the next.
  requestReadHandOver(tree, "zoom FFT");
}

}  // namespace orvex
