#include "modules/scope/scope_segment_assembler.hpp"

#include "logging/logging.hpp"
#include "modules/scope/scope_deinterleave.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace orvex::scope {

namespace {

using logging::Severity;

// The samples of a block: those it views in its event, else its own.
template <class T>
const uint8_t* blockBytes(const T* view, const AlignedSamples<T>& own) {
  return reinterpret_cast<const uint8_t*>(view != nullptr ? view : own.data());
}

// Values of the type a block can be read at: a viewing block was checked
// against its event when it was made; an owning one holds what it holds.
template <class T>
uint64_t blockValues(const T* view, const AlignedSamples<T>& own) {
  return view != nullptr ? std::numeric_limits<uint64_t>::max() : own.size();
}

template <class T>
void copySamples(const CoreScopeWave& block, const T* view, const AlignedSamples<T>& own,
                 AlignedSamples<T>& target, uint64_t totalSamples, uint64_t assembled) {
  const uint8_t* from = blockBytes(view, own);
  const uint64_t count = block.sampleCount;
  const uint64_t channels = block.enabledChannelCount;
  // Views may sit at any address inside their event: bytes are copied, never
  // values read through a typed pointer.
  T* to = target.data();
  if (block.isChannelContiguous()) {
    for (uint64_t k = 0; k < channels; ++k) {
      if (count != 0)
        std::memcpy(to + k * totalSamples + assembled, from + k * count * sizeof(T), count * sizeof(T));
    }
    return;
  }
  deinterleave(from, to + assembled, static_cast<unsigned>(channels), totalSamples, count);
}

bool sameDt(double a, double b) { return a == b; }

// The segment is sized at its first block from the total that block
// declares, before any other block of it arrived: a header of a few bytes
// would otherwise take as much memory as it claims, zeroed. A total beyond
// what a segment may take is a malformed block.
bool fitsSegment(const CoreScopeWave& block, uint64_t bytesPerValue) {
  const uint64_t channels = block.enabledChannelCount;
  if (channels == 0 || block.totalSamples <= kMaxScopeRecordBytes / bytesPerValue / channels) return true;
  OX_LOG(Severity::error) << "Scope block declares " << block.totalSamples << " samples per channel and "
                          << channels << " channels, more than the " << kMaxScopeRecordBytes
                          << " bytes a scope segment may take. Segment dropped.";
  return false;
}

// Values the resize adds are 0: the storage leaves them unset, and a block
// that is lost or not copied must not show what the memory held before.
// A first block that fills its whole segment overwrites every value before
// anyone sees the segment: those need no zeros.
template <class T>
void sizeWithZeros(AlignedSamples<T>& samples, uint64_t values, bool overwritten) {
  const std::size_t before = samples.size();
  samples.resize(static_cast<std::size_t>(values));
  if (overwritten || samples.size() <= before) return;
  std::memset(samples.data() + before, 0, (samples.size() - before) * sizeof(T));
}

}  // namespace

ScopeSegmentAssembler::ScopeSegmentAssembler(std::shared_ptr<ScopeProcessor> processor)
    : processor_(std::move(processor)) {}

bool ScopeSegmentAssembler::settingsDiffer(const CoreScopeWave& block) const {
  return !sameDt(block.dt, header_->dt) || block.sampleFormat != header_->sampleFormat ||
         block.totalSamples != header_->totalSamples || block.channelEnable != header_->channelEnable ||
         block.totalSegments != header_->totalSegments;
}

bool ScopeSegmentAssembler::addBlock(const CoreScopeWave& block) {
  if (header_ && settingsDiffer(block)) processor_->reset();
  if (block.blockNumber != 0 && !segment_) return false;
  if (block.blockNumber == 0 && !startSegment(block)) return false;

  CoreScopeWave& wave = segment_->data.back();
  if (block.blockNumber != 0 && block.sequenceNumber != wave.sequenceNumber) {
    OX_LOG(Severity::warning)
        << "Detected non-matching sequence in continuation scope block. Lost data? Skip until next segment.";
    segment_.reset();
    return false;
  }

  const int64_t expected = int64_t{lastBlockNumber_} + 1;
  lastBlockNumber_ = static_cast<int32_t>(block.blockNumber);
  if (static_cast<int64_t>(block.blockNumber) != expected) {
    wave.flags |= kInvalidFlag;
    return endSegment(block);
  }
  if (samplesAssembled_ + block.sampleCount > block.totalSamples) {
    OX_LOG(Severity::error)
        << "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.";
    wave.flags |= kInvalidFlag;
    return endSegment(block);
  }
  if (geometryDiffers(block, wave)) {
    OX_LOG(Severity::error)
        << "Scope block with other channels or length than its segment. Invalidating scope shot.";
    wave.flags |= kInvalidFlag;
    return endSegment(block);
  }
  copyBlock(block, wave);
  return endSegment(block);
}

bool ScopeSegmentAssembler::startSegment(const CoreScopeWave& block) {
  segment_ = processor_->startSegment(block);
  header_ = std::make_shared<CoreScopeWave>(CoreScopeWave::copyHeader(block));
  CoreScopeWave& wave = segment_->data.back();
  wave.sampleCount = 0;
  wave.sampleFormat &= 3;
  const uint64_t values = uint64_t{block.enabledChannelCount} * block.totalSamples;
  const bool overwritten =
      block.sampleCount == block.totalSamples && block.sampleFormat <= 6 && !geometryDiffers(block, wave);
  const uint8_t type = block.sampleFormatCode();
  if (type > 2) {
    OX_LOG(Severity::error) << "Unknown scope sample format " << static_cast<unsigned>(block.sampleFormat);
    segment_.reset();
    return false;
  }
  if (!fitsSegment(block, type == 0 ? sizeof(int16_t) : sizeof(int32_t))) {
    segment_.reset();
    return false;
  }
  switch (type) {
    case 0:
      sizeWithZeros(wave.samplesInt16, values, overwritten);
      break;
    case 1:
      sizeWithZeros(wave.samplesInt32, values, overwritten);
      break;
    default:
      sizeWithZeros(wave.samplesFloat, values, overwritten);
      break;
  }
  lastBlockNumber_ = -1;
  samplesAssembled_ = 0;
  return true;
}

bool ScopeSegmentAssembler::geometryDiffers(const CoreScopeWave& block, const CoreScopeWave& wave) const {
  if (block.enabledChannelCount != wave.enabledChannelCount || block.totalSamples != wave.totalSamples)
    return true;
  const uint8_t format = block.sampleFormat;
  if (format == 3 || format > 6) return false;  // not copied; flagged when copied
  if ((format & 3) != wave.sampleFormatCode()) return true;
  // A block that holds fewer values than it declares.
  const uint64_t needed = uint64_t{block.enabledChannelCount} * block.sampleCount;
  switch (format & 3) {
    case 0:
      return blockValues(block.viewInt16, block.samplesInt16) < needed;
    case 1:
      return blockValues(block.viewInt32, block.samplesInt32) < needed;
    default:
      return blockValues(block.viewFloat, block.samplesFloat) < needed;
  }
}

void ScopeSegmentAssembler::copyBlock(const CoreScopeWave& block, CoreScopeWave& wave) {
  wave.flags |= block.flags;
  wave.timestamp = block.timestamp;
  wave.sampleCount += block.sampleCount;
  const uint8_t format = block.sampleFormat;
  if (format == 3 || format > 6) {
    for (uint32_t k = 0; k < block.enabledChannelCount; ++k) {
      OX_LOG(Severity::error) << "Not supported scope sample format, scope block ignored.";
      wave.flags |= kInvalidFlag;
    }
  } else {
    switch (format & 3) {
      case 0:
        copySamples(block, block.viewInt16, block.samplesInt16, wave.samplesInt16, wave.totalSamples,
                    samplesAssembled_);
        break;
      case 1:
        copySamples(block, block.viewInt32, block.samplesInt32, wave.samplesInt32, wave.totalSamples,
                    samplesAssembled_);
        break;
      default:
        copySamples(block, block.viewFloat, block.samplesFloat, wave.samplesFloat, wave.totalSamples,
                    samplesAssembled_);
        break;
    }
  }
  samplesAssembled_ += block.sampleCount;
}

bool ScopeSegmentAssembler::endSegment(const CoreScopeWave& block) {
  if (block.blockMarker == 0) {
    processor_->updateSegment(*segment_);
    return false;
  }
  const CoreScopeWave& wave = segment_->data.back();
  if (wave.totalSamples == wave.sampleCount) {
    processor_->finishSegment(*segment_);
  } else {
    OX_LOG(Severity::warning) << "Inconsistent segment assembly detected, ignoring segment.";
  }
  segment_.reset();
  return true;
}

}  // namespace orvex::scope
