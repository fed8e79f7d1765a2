/*
 * Turns one whole TRQ shot into one history entry. process() refuses a shot that cannot be split,
 * then processData() copies its bytes into typed samples, cuts them into equal segments and hands
 * these to the processor for the sample type, in time or spectrum form. toScopeWave() moves the
 * resulting floats into a wave laid out as a single closing block, and store() appends it to the
 * history. The averager lives inside the processor, so its state lasts from shot to shot until a
 * change of sample type replaces the processor.
 */
#include "modules/scope/trq_data_processor.hpp"

#include "logging/throttled_log.hpp"
#include "modules/scope/scope_fft_scaling.hpp"
#include "oxInterface/oxCore/signals/FftwPlan.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

namespace orvex::scope {

namespace {

using logging::Severity;

// shotSampleCount() and processData() must handle the same types: one known only to processData()
// would pass the segment check whatever the shot holds.
constexpr uint32_t kElementDouble = 5;
constexpr uint32_t kElementComplexDouble = 8;
// The TRQ instruments count time in ticks of 0.25 ns.
constexpr double kTrqTicksPerSecond = 4.0e9;

// Shared by the scope modules of the process, each on its own thread.
std::atomic<uint32_t> sequenceCounter{0};

// The segments point into `values` and own nothing, so the vector must outlive them. `segments` is
// a divisor and must not be 0. A remainder is left out: 10 values in 3 segments give lengths of 3,
// and the last value is unused.
template <class V>
std::vector<ScopeShotSegment<V>> splitShot(const std::vector<V>& values, uint32_t segments) {
  std::vector<ScopeShotSegment<V>> out;
  const std::size_t length = values.size() / segments;
  out.reserve(segments);
  for (uint32_t s = 0; s < segments; ++s) out.push_back({values.data() + s * length, length});
  return out;
}

// Copying into a vector of V gives aligned samples whatever the address of the bytes. A missing
// buffer gives no values, and bytes short of a whole value are left out: 20 bytes make 2 doubles.
template <class V>
std::vector<V> shotValues(const TrqScopeVectorData& element) {
  std::vector<V> values;
  if (!element.data()) return values;
  const VectorBytes& bytes = *element.data();
  values.resize(bytes.size() / sizeof(V));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(V));
  return values;
}

// Samples of a shot by its element type; the types the processors do not
// take are refused when the shot is processed, whatever it holds.
uint64_t shotSampleCount(const TrqScopeVectorData& element) {
  const uint64_t bytes = element.data() ? element.data()->size() : 0;
  switch (element.elementType()) {
    case kElementComplexDouble:
      return bytes / sizeof(std::complex<double>);
    case kElementDouble:
      return bytes / sizeof(double);
    default:
      return std::numeric_limits<uint64_t>::max();
  }
}

// splitShot() gives every segment the same length, so the first stands for all.
std::size_t firstLength(const std::vector<ScopeShotSegment<double>>& s) {
  return s.empty() ? 0 : s.front().count;
}
std::size_t firstLength(const ComplexShotSegments& s) { return s.empty() ? 0 : s.front().count; }

class RealTimeProcessor final : public TrqRealScopeDataProcessor {
 public:
  using TrqRealScopeDataProcessor::TrqRealScopeDataProcessor;
  ScopeDataResult process(const RealShotSegments& segments, double) override {
    const std::size_t n = segments.size() * firstLength(segments);
    averager_.prepare(settings_->averagerWeight, settings_->averagerRestart, n);
    ScopeDataResult result;
    result.kind = ScopeDataResult::realTime;
    result.values.reserve(n);
    // The index runs on across the segments, so each position in the shot has its own place in the
    // averager.
    std::size_t index = 0;
    for (const auto& segment : segments) {
      for (std::size_t k = 0; k < segment.count; ++k)
        result.values.push_back(averager_.update(index++, static_cast<float>(segment.data[k])));
    }
    return result;
  }
};

class ComplexTimeProcessor final : public ComplexScopeDataProcessor {
 public:
  using ComplexScopeDataProcessor::ComplexScopeDataProcessor;
  ScopeDataResult process(const ComplexShotSegments& segments, double) override {
    // One value for each part of a sample: 2 segments of 3 samples give 12 values, real parts at 0
    // to 5 and imaginary parts at 6 to 11. toScopeWave() relies on this order when it declares two
    // channels.
    const std::size_t n = 2 * segments.size() * firstLength(segments);
    averager_.prepare(settings_->averagerWeight, settings_->averagerRestart, n);
    ScopeDataResult result;
    result.kind = ScopeDataResult::complexTime;
    result.values.reserve(n);
    std::size_t index = 0;
    for (const bool imaginary : {false, true}) {
      for (const auto& segment : segments) {
        for (std::size_t k = 0; k < segment.count; ++k) {
          const std::complex<double>& z = segment.data[k];
          result.values.push_back(
              averager_.update(index++, static_cast<float>(imaginary ? z.imag() : z.real())));
        }
      }
    }
    return result;
  }
};

class RealFftProcessor final : public TrqRealScopeDataProcessor {
 public:
  using TrqRealScopeDataProcessor::TrqRealScopeDataProcessor;
  ScopeDataResult process(const RealShotSegments& segments, double dt) override {
    const uint64_t bins = halfFloorPowerOfTwo(firstLength(segments));
    ScopeDataResult result;
    result.kind = ScopeDataResult::realSpectrum;
    // Zeros are laid out first because the loop below can skip a segment: its bins then stay 0 and
    // later segments keep their places.
    result.values.assign(static_cast<std::size_t>(segments.size() * bins), 0.0f);
    averager_.prepare(settings_->averagerWeight, settings_->averagerRestart, result.values.size());
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const uint64_t length = floorPowerOfTwo(segments[s].count);
      if (length < 2) continue;
      fft_.resize(length);
      if (fft_.size() != length) continue;
      const FftWindow& window = windows_.select(settings_->fftWindow, length);
      const float* w = windows_.data();
      for (std::size_t k = 0; k < length; ++k)
        fft_.setInput(k, w[k] * static_cast<float>(segments[s].data[k]));
      fft_.execute();
      const ScopeSpectrumScaling scaling(window, length, dt, *settings_);
      const uint64_t base = s * bins;
      // Bin length / 2 is left out: a transform of 8 points writes at most bins 0 to 3. The
      // minimum keeps the writes inside this segment's share of the result.
      const uint64_t written = std::min<uint64_t>(length / 2, bins);
      const std::complex<float>* out = fft_.output();
      for (uint64_t k = 0; k < written; ++k) {
        const float m = binModulus(out[k]);
        // Bin 0 has no mirror image at a negative frequency, so it is not doubled. The doubling
        // comes before the scaling, so in power form it counts fourfold.
        const float a = scaling.value(k == 0 ? m : 2.0f * m);
        result.values[base + k] = averager_.update(static_cast<std::size_t>(base + k), a);
      }
    }
    return result;
  }

 private:
  RealToComplexFloatFft fft_;
  ScopeWindowCoefficients windows_;
};

class ComplexFftProcessor final : public ComplexScopeDataProcessor {
 public:
  using ComplexScopeDataProcessor::ComplexScopeDataProcessor;
  ScopeDataResult process(const ComplexShotSegments& segments, double dt) override {
    const uint64_t length = floorPowerOfTwo(firstLength(segments));
    ScopeDataResult result;
    result.kind = ScopeDataResult::complexSpectrum;
    const std::size_t n = static_cast<std::size_t>(segments.size() * length);
    averager_.prepare(settings_->averagerWeight, settings_->averagerRestart, n);
    if (length == 0) return result;
    fft_.resize(length);
    if (fft_.size() != length) return result;
    const FftWindow& window = windows_.select(settings_->fftWindow, length);
    const float* w = windows_.data();
    const ScopeSpectrumScaling scaling(window, length, dt, *settings_);
    result.values.reserve(n);
    std::size_t index = 0;
    for (const auto& segment : segments) {
      for (std::size_t k = 0; k < length; ++k) {
        fft_.setInput(k, static_cast<float>(segment.data[k].real()) * w[k],
                      static_cast<float>(segment.data[k].imag()) * w[k]);
      }
      fft_.execute();
      for (std::size_t k = 0; k < length; ++k) {
        // Puts the negative frequencies first: for 8 points the bins are read in the order 4, 5,
        // 6, 7, 0, 1, 2, 3, so frequency zero lands at index 4.
        const std::size_t bin = (length / 2 + k) % length;
        result.values.push_back(averager_.update(index++, scaling.value(binModulus(fft_.output()[bin]))));
      }
    }
    return result;
  }

 private:
  ComplexToComplexFloatFft fft_;
  ScopeWindowCoefficients windows_;
};

}  // namespace

// The mode is read when a processor is made and not again in its process(), which does read the
// averaging settings anew at each shot.
std::unique_ptr<TrqRealScopeDataProcessor> TrqRealScopeDataProcessor::make(ScopeSettings* settings) {
  if (settings->mode == 3) return std::make_unique<RealFftProcessor>(settings);
  return std::make_unique<RealTimeProcessor>(settings);
}

std::unique_ptr<ComplexScopeDataProcessor> ComplexScopeDataProcessor::make(ScopeSettings* settings) {
  if (settings->mode == 3) return std::make_unique<ComplexFftProcessor>(settings);
  return std::make_unique<ComplexTimeProcessor>(settings);
}

TrqDataProcessor::TrqDataProcessor(std::shared_ptr<ScopeHistoryNode> history, ScopeSettings* settings,
                                   std::shared_ptr<ChunkNameGenerator> names)
    : processor_(ComplexScopeDataProcessor::make(settings)),
      history_(std::move(history)),
      settings_(settings),
      names_(std::move(names)),
      ledger_(settings != nullptr ? &settings->memory : nullptr) {}

bool TrqDataProcessor::process(const TrqScopeVectorData& element, double clockBase) {
  // Stays 0 when the shot is refused or its processing throws; records_ likewise counts only
  // stored shots.
  progress_ = 0.0;
  if (element.segmentCount == 0) {
    logging::ThrottledLog(Severity::error, 5)
        << "Scope shot without segments dropped: its samples cannot be split.";
    return false;
  }
  // The split makes one entry per segment before it looks at the samples:
  // a count from the shot's header beyond its samples would size that list
  // from the header alone.
  const uint64_t samples = shotSampleCount(element);
  // A shot of a supported type that passes has at least one sample per segment: 4 segments need 4
  // samples, and 3 are refused.
  if (element.segmentCount > samples) {
    logging::ThrottledLog(Severity::error, 5)
        << "Scope shot of " << element.segmentCount << " segments dropped: its " << samples
        << " samples cannot fill them.";
    return false;
  }
  const double dt = element.sampleIntervalTicks * clockBase;
  ScopeDataResult result = processData(element, dt);
  store(toScopeWave(result, element, clockBase));
  ++records_;
  progress_ = 1.0;
  return true;
}

ScopeDataResult TrqDataProcessor::processData(const TrqScopeVectorData& element, double dt) {
  switch (element.elementType()) {
    case kElementComplexDouble: {
      const auto values = shotValues<std::complex<double>>(element);
      auto* processor = std::get_if<std::unique_ptr<ComplexScopeDataProcessor>>(&processor_);
      // Null means that the variant holds the other kind. The assignment below destroys that
      // processor with its averager, so a change of sample type starts a new average.
      if (processor == nullptr) {
        processor_ = ComplexScopeDataProcessor::make(settings_);
        processor = std::get_if<std::unique_ptr<ComplexScopeDataProcessor>>(&processor_);
      }
      return (*processor)->process(splitShot(values, element.segmentCount), dt);
    }
    case kElementDouble: {
      const auto values = shotValues<double>(element);
      auto* processor = std::get_if<std::unique_ptr<TrqRealScopeDataProcessor>>(&processor_);
      if (processor == nullptr) {
        processor_ = TrqRealScopeDataProcessor::make(settings_);
        processor = std::get_if<std::unique_ptr<TrqRealScopeDataProcessor>>(&processor_);
      }
      return (*processor)->process(splitShot(values, element.segmentCount), dt);
    }
    default:
      OX_THROW(OXException("Unsupported data element type in TrqDataProcessor."));
  }
}

CoreScopeWave TrqDataProcessor::toScopeWave(ScopeDataResult& result, const TrqScopeVectorData& element,
                                            double clockBase) const {
  CoreScopeWave wave(clockBase);
  const auto input = static_cast<uint8_t>(element.auxWord0 & 0xFF);
  wave.channelScaling.fill(0.0f);
  wave.channelOffset.fill(0.0);
  const auto enable = [&](uint32_t channel, uint8_t math) {
    wave.channelEnable[channel] = 1;
    wave.channelInput[channel] = input;
    wave.channelMath[channel] = math;
    wave.channelScaling[channel] = 1.0f;
    ++wave.enabledChannelCount;
  };
  switch (result.kind) {
    case ScopeDataResult::realTime:
      enable(0, 0);
      break;
    case ScopeDataResult::realSpectrum:
      enable(2, 2);
      break;
    case ScopeDataResult::complexTime:
      enable(0, 0);
      enable(1, 0);
      break;
    case ScopeDataResult::complexSpectrum:
      enable(2, 6);
      break;
  }
  // Each kind above enables at least one channel, so the divisor is not 0. Taken before the values
  // are moved out: 12 complex time values over two channels give 6 each.
  const uint64_t perChannel = result.values.size() / wave.enabledChannelCount;
  wave.timestamp = element.firstTimestamp + uint64_t{element.sampleIntervalTicks} * perChannel;
  wave.startTimestamp = element.firstTimestamp;
  wave.triggerTimestamp = element.triggerTimestamp;
  wave.dt = element.sampleIntervalTicks / kTrqTicksPerSecond;
  // Relaxed order is enough: the counter only has to hand out distinct numbers, and no other data
  // is published through it.
  wave.sequenceNumber = sequenceCounter.fetch_add(1, std::memory_order_relaxed);
  wave.segmentNumber = 0;
  wave.totalSegments = element.segmentCount;
  wave.blockNumber = 0;
  wave.totalSamples = perChannel;
  wave.dataTransferMode = 0;
  // A marker other than 0 also closes a segment in ScopeSegmentAssembler, so block 0 is both the
  // first and the last here.
  wave.blockMarker = 1;
  wave.flags = 8;
  wave.sampleFormat = 2;
  wave.sampleCount = 0;
  wave.referenceValue = element.referenceValue;
  wave.samplesFloat = std::move(result.values);
  return wave;
}

void TrqDataProcessor::store(CoreScopeWave wave) {
  auto header = std::make_shared<ChunkHeader>(wave.startTimestamp, names_->name(wave.startTimestamp));
  header->gridRows = wave.totalSegments;
  // The wave holds its segments end to end, so a row is one segment: 6 values per channel in 2
  // segments give 3 columns.
  header->gridCols = static_cast<uint32_t>(wave.totalSamples / wave.totalSegments);
  header->setFlag(ChunkHeader::finishedFlag, true);
  // A shot comes whole: its entry lays out nothing it has not received.
  const std::shared_ptr<ScopeChunk> chunk = appendHistoryEntry(
      *history_, settings_->historyLength, header, 0, ledger_, settings_->unfilledBound, &settings_->memory);
  chunk->timing.lastTimestamp = wave.timestamp;
  chunk->data.push_back(std::move(wave));
  // Measured on the stored wave, as the local one has been moved from.
  header->chunkSizeBytes = chunk->data.back().memorySize();
}

}  // namespace orvex::scope
