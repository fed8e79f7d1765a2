/*
 * Turns accepted segments into spectrum bins in the record's shared entry. finishSegment derives
 * the number of bins from the segment's length, has the base class open an entry laid out for that
 * many, and passes the enabled channels by sample type to transformChannel, which windows,
 * transforms, scales and averages them. The transform plan and the window are members that the
 * channels share, so they are handled one after the other.
 */
#include "modules/scope/real_fft_scope_processor.hpp"

#include "modules/scope/scope_fft_scaling.hpp"
#include "modules/scope/scope_resampling.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>

namespace orvex::scope {

void RealFftScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending_ = true;
}

void RealFftScopeProcessor::finishSegment(ScopeChunk& segment) {
  const CoreScopeWave& s = segment.data.back();
  // A segment of 1000 samples uses 512 of them and yields 256 bins.
  const uint64_t bins = halfFloorPowerOfTwo(s.totalSamples);
  if (!acceptSegment(segment, bins)) return;
  forEachChannel(s, entryWave(), bins);
  // An exception from forEachChannel skips this line, so the restart is still due at the next
  // segment.
  restartPending_ = false;
  completeSegment(segment);
}

void RealFftScopeProcessor::forEachChannel(const CoreScopeWave& s, CoreScopeWave& e, uint64_t bins) {
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (s.channelEnable[ch] == 0) continue;
    switch (s.sampleFormat) {
      // Formats 0 and 4 hold the same sample type; scopeChannelPlace works out their layout.
      case 0:
      case 4:
        transformChannel(s.samplesInt16, s, e, ch, bins);
        break;
      case 1:
      case 5:
        transformChannel(s.samplesInt32, s, e, ch, bins);
        break;
      case 2:
      case 6:
        transformChannel(s.samplesFloat, s, e, ch, bins);
        break;
      default:
        OX_THROW(OXException("Unknown scope sample format."));
    }
  }
}

template <class T>
void RealFftScopeProcessor::transformChannel(const AlignedSamples<T>& samples, const CoreScopeWave& s,
                                             CoreScopeWave& e, uint32_t ch, uint64_t bins) {
  const float scale = scopeChannelScale(s, ch);
  const auto offset = static_cast<float>(s.channelOffset[ch]);
  ScopeAverager& averager = averagers_[ch];
  averager.prepare(settings_->averagerWeight, settings_->averagerRestart || restartPending_,
                   static_cast<std::size_t>(uint64_t{s.totalSegments} * bins));
  e.channelScaling[ch] = 1.0f;
  e.channelOffset[ch] = 0.0;
  // Gives 2 for a plain spectrum and 3 for an averaged one.
  e.channelMath[ch] = static_cast<uint8_t>(2 | (averager.enabled() ? 1 : 0));

  const auto n = static_cast<std::size_t>(s.samplesPerChannel());
  ScopeChannelPlace place;
  if (!scopeChannelPlace(s, ch, n, samples.size(), place)) return;
  const std::size_t entryPosition = e.enabledChannelIndex(ch);
  if (entryPosition >= e.enabledChannelCount || (entryPosition + 1) * e.totalSamples > e.samplesFloat.size())
    return;
  const uint64_t length = floorPowerOfTwo(n);
  if (length < 2) return;
  fft_.resize(length);
  if (fft_.size() != length) return;
  const FftWindow& window = windows_.select(settings_->fftWindow, length);
  const float* w = windows_.data();
  const ScopeChannelReader<T> y{samples.data() + place.first, place.stride, n};
  for (std::size_t k = 0; k < length; ++k) fft_.setInput(k, w[k] * (y[k] * scale + offset));
  fft_.execute();

  const ScopeSpectrumScaling scaling(window, length, s.dt, *settings_);
  const uint64_t base = uint64_t{s.segmentNumber} * bins;
  float* out = e.samplesFloat.data() + entryPosition * e.totalSamples;
  // With 256 bins and 4 segments, segment 3 starts at 768 and the 1024 positions leave room for
  // exactly 256.
  const uint64_t written =
      base < e.totalSamples ? std::min<uint64_t>({length / 2, bins, e.totalSamples - base}) : 0;
  scaling.oneSided(fft_.output(), out + base, static_cast<std::size_t>(written));
  // Averaging follows scaling, so it mixes real spectrum values, not complex ones.
  averager.updateSpan(static_cast<std::size_t>(base), out + base, static_cast<std::size_t>(written));
}

}  // namespace orvex::scope
