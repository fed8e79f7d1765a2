#pragma once
// The zoom-FFT module: for every subscribed demodulator sample node of one
// device, windowed spectra of x+iy, the amplitude, the phase, the frequency
// or the phase derivative over 2^bit samples, refined while samples arrive,
// counted until the loop count is reached (or forever in endless mode).
// Everything but the read hand-over runs on the module thread.

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/history_bytes.hpp"
#include "modules/common/memory_bound.hpp"
#include "modules/zoom-fft/binary_fft.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
class ClientSession;
}  // namespace orvex

namespace orvex::zoomfft {

// What the module knows of one demodulator index.
struct DemodulatorRecord {
  bool subscribed = false;
  int64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace orvex::zoomfft

namespace orvex {

class ZoomFFTModule : public BasicCoreModule, public SharedMaker<ZoomFFTModule> {
 public:
  static constexpr int64_t kMaxBit = 24;

  // The module keeps its own sub-folder, "zoomFFT", whatever the second
  // text says.
  ZoomFFTModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                const std::string& directory, const std::string& subDirectory);

 protected:
  void onStart() override;
  void run() override;
  // Without a device the run step never polls.
  bool takesPolledData() override { return !finished_ && !device_.empty(); }
  double doProgress() override { return progress_; }
  bool doHasUpdate(uint64_t& lastTimestamp) override { return checkUpdate(lastTimestamp, lastTimestamp_); }
  void readSpecifics(CoreNodeTree& tree) override;
  bool handOverCutRun(CoreNodeTree& results, DeviceType& deviceType) override;
  void flush(const std::string& path, bool internal) override;
  std::pair<bool, std::shared_ptr<ModuleSigInfo>> onSubscribe(const PathSignalPair& pair,
                                                              bool internal) override;
  void onUnsubscribe(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>& handler,
                     bool internal) override;
  void resetState() override;
  void restartKeepingResults() override;
  void keepWithinSharedBound() override;

 private:
  void onDeviceChanged();
  void onBitChanged();
  void onOverlapChanged();
  void onWindowChanged();
  // The lower-cased path of the polled event. A stream's events come from
  // a few paths, many per second: the last one is kept.
  const std::string& eventPath(const OXEvent& event);
  void processDemodEvent(const std::string& path);
  void processSettingsEvent(const std::string& path);
  void handOver();
  // At the module's memory bound the oldest complete spectra of every node
  // go, `spectra` (the node just filled) counting them.
  void keepWithinMemoryBound(const oxData<CoreSpectrumWave>& spectra);

  std::atomic<double> progress_{0.0};
  bool newChunkPending_ = true;
  // A restart kept the finished spectra: the next transform, complete or
  // not, opens a chunk of its own rather than refine the last of them.
  bool keptSpectra_ = false;
  std::shared_ptr<OXEvent> event_;
  std::string lastRawPath_;
  std::string lastPath_;
  double timeBase_ = 1.0 / 210e6;
  CoreNodeTree results_;
  HistoryBytes heldBytes_{&memoryShare()};
  MemoryBoundNotice boundNotice_;
  uint64_t loopCounter_ = 0;
  std::string demodBasePath_;
  std::map<std::string, std::shared_ptr<zoomfft::BinaryFFT>> engines_;
  std::string device_;
  long long bit_ = 15;
  long long mode_ = 0;
  long long loopCount_ = 1;
  bool endless_ = false;
  bool absolute_ = false;
  double overlap_ = 0.0;
  double settlingTime_ = 0.0;
  double settlingTc_ = 0.0;
  long long window_ = 1;
  // The window last accepted, put back when a set names one that the
  // window factory refuses.
  long long acceptedWindow_ = 1;
  std::vector<zoomfft::DemodulatorRecord> demods_;
  std::atomic<uint64_t> lastTimestamp_{0};
  // Of the device named by "device", for the saves; kept from one device
  // change to the next rather than copied for every run step.
  LazyDeviceType deviceType_{DeviceType()};
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> bitParam_;
  std::shared_ptr<ModuleParamDouble> overlapParam_;
  std::shared_ptr<ModuleParamInt> modeParam_;
  std::shared_ptr<ModuleParamInt> loopCountParam_;
  std::shared_ptr<ModuleParamInt> endlessParam_;
  std::shared_ptr<ModuleParamInt> absoluteParam_;
  std::shared_ptr<ModuleParamDouble> settlingTimeParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamInt> windowParam_;
};

}  // namespace orvex
