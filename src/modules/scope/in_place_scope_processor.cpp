/*
 * Takes scope segments from a reused working chunk into the newest history entry, averaging them
 * on the way when asked. A segment begins in startSegment; finishSegment then calls acceptSegment,
 * which checks its number, opens an entry when one is needed and copies header fields, after which
 * the channels are written and completeSegment reports the bytes and closes a full record.
 * acceptSegment has to come first, because entryWave reads whatever entry is last in the history.
 */
#include "modules/scope/in_place_scope_processor.hpp"

#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"
#include "modules/scope/scope_resampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvex::scope {

namespace {

using logging::Severity;

// The entry holds every segment of the record, `length` floats per channel
// each, for as many segments as the record's header declares.
bool entryFits(const CoreScopeWave& segment, uint64_t length) {
  // The limit is divided down instead of multiplying the sizes up, so a huge header cannot
  // overflow the product. Zero channels or a zero length need no room and would otherwise divide
  // by zero.
  const uint64_t channels = segment.enabledChannelCount;
  if (channels == 0 || length == 0) return true;
  const uint64_t values = kMaxScopeRecordBytes / sizeof(float) / channels;
  if (length <= values && segment.totalSegments <= values / length) return true;
  logging::ThrottledLog(Severity::error, 5)
      << "Scope record of " << segment.totalSegments << " segments of " << length << " values by "
      << segment.enabledChannelCount << " channels exceeds the " << kMaxScopeRecordBytes
      << " bytes a record may take. Record dropped.";
  return false;
}

// Nearest integer with halves going down.
float nearestHalfDown(float x) { return std::ceil(x - 0.5f - 0x1p-23f); }

}  // namespace

// For the second of 2 enabled channels with 100 values, contiguous samples give first 100 and
// stride 1, interleaved ones first 1 and stride 2. Contiguous data must reach the end of the
// channel's own block, interleaved data must hold the values of the whole wave.
bool scopeChannelPlace(const CoreScopeWave& wave, uint32_t channel, std::size_t perChannel,
                       std::size_t stored, ScopeChannelPlace& place) {
  const std::size_t position = wave.enabledChannelIndex(channel);
  const std::size_t channels = wave.enabledChannelCount;
  if (position >= channels) return false;
  if (wave.isChannelContiguous()) {
    place.first = position * perChannel;
    place.stride = 1;
    return (position + 1) * perChannel <= stored;
  }
  place.first = position;
  place.stride = channels;
  return perChannel * channels <= stored;
}

float scopeChannelScale(const CoreScopeWave& wave, uint32_t channel) {
  const float own = wave.channelScaling[channel];
  // NaN stands for a missing scale; formats other than 0 and 1 then use a factor of 1.
  if (!std::isnan(own)) return own;
  switch (wave.sampleFormatCode()) {
    case 0:
      return static_cast<float>(CoreScopeWave::kFullScaleInt16);
    case 1:
      return static_cast<float>(CoreScopeWave::kFullScaleInt32);
    default:
      return 1.0f;
  }
}

InPlaceScopeProcessor::InPlaceScopeProcessor(ScopeSettings* settings,
                                             std::shared_ptr<ScopeHistoryNode> history,
                                             std::shared_ptr<ChunkNameGenerator> names,
                                             const std::shared_ptr<TimeTracker>& tracker)
    : ScopeProcessor(settings, std::move(history), std::move(names), tracker),
      working_(std::make_shared<ScopeChunk>()) {}

void InPlaceScopeProcessor::reset() {
  newEntry_ = true;
  expectedSegment_ = 0;
  skipping_ = false;
  clearRecords();
}

std::shared_ptr<ScopeChunk> InPlaceScopeProcessor::startSegment(const CoreScopeWave& block) {
  // acceptSegment names this header and passes it to newHistoryEntry, so the next segment gets a
  // fresh one instead of changing it.
  working_->header = std::make_shared<ChunkHeader>(block.startTimestamp, std::string());
  if (working_->data.empty()) {
    working_->data.push_back(CoreScopeWave::copyHeader(block));
  } else {
    // The samples' storage stays for the next segment of the same size.
    working_->data.back().assignHeader(block);
  }
  return working_;
}

CoreScopeWave& InPlaceScopeProcessor::entryWave() { return history_->chunks().back()->data.back(); }

// Returns whether the number lies within the record; inSequence tells whether it was the expected
// one. After a gap the expectation follows the received number: in a record of 4, segment 2 after
// 0 warns, clears inSequence and makes 3 the next expected.
bool InPlaceScopeProcessor::checkSequence(const CoreScopeWave& segment, bool& inSequence) {
  const uint32_t number = segment.segmentNumber;
  const uint32_t total = segment.totalSegments;
  if (number != expectedSegment_) {
    if (skipping_) {
      // While skipping, a mismatch leaves the expectation and skipping_ alone, so the rest of a
      // dropped record does not log lost segments again.
      inSequence = false;
      return number < total;
    }
    OX_LOG(Severity::warning) << "Segments lost: received segment " << number << ", expected "
                              << expectedSegment_;
    inSequence = false;
  }
  skipping_ = false;
  expectedSegment_ = uint64_t{number} + 1 >= total ? 0 : number + 1;
  return number < total;
}

bool InPlaceScopeProcessor::acceptSegment(ScopeChunk& segment, uint64_t length) {
  CoreScopeWave& s = segment.data.back();
  // Waves that carry no segment count (the older layouts, frames without
  // one) are records of one segment: counted as 0, every segment would be
  // beyond the record and dropped.
  if (s.totalSegments == 0) s.totalSegments = 1;
  bool inSequence = true;
  bool accepted = true;
  const bool wasSkipping = skipping_;
  if (!checkSequence(s, inSequence)) {
    OX_LOG(Severity::warning) << "Scope segment number higher than configured segments - skipping until next "
                                 "record. Using API level larger than 4 may resolve this issue.";
    expectedSegment_ = 0;
    skipping_ = true;
    inSequence = false;
  }
  if (wasSkipping && !inSequence) accepted = false;
  if (skipping_) accepted = false;
  // A flagged segment is not written, yet its flags and time stamps still reach the entry further
  // down, which marks the record.
  if (s.flags != 0) {
    logging::ThrottledLog(Severity::warning, 5) << "Invalid scope segment - skipping";
    settings_->error = s.flags;
    settings_->errorChanged = true;
    inSequence = false;
    accepted = false;
  }
  applyExternalScaling(s);
  // With lastReplace set, segment 0 goes into the existing entry; otherwise it begins a new one.
  if (!settings_->lastReplace && s.segmentNumber == 0) newEntry_ = true;
  // A read may have taken every finished entry: the segment then opens one.
  if (history_->empty() || history_->chunks().back()->data.empty()) newEntry_ = true;
  if (newEntry_) {
    if (!entryFits(s, length)) {
      // Its other segments are dropped with it, until the next record.
      skipping_ = true;
      // newEntry_ stays set, so the next segment 0 tries to open an entry again.
      expectedSegment_ = 0;
      return false;
    }
    std::shared_ptr<ChunkHeader> header = segment.header;
    header->name = names_->name(header->createdTimestamp);
    // For example, 2 channels, 4 segments and 1000 values take 2 * 4 * 1000 * 4 = 32000 bytes.
    // entryFits has already bounded the product.
    const uint64_t bytes = uint64_t{s.enabledChannelCount} * s.totalSegments * length * sizeof(float);
    newHistoryEntry(header, bytes)->data.push_back(CoreScopeWave::copyHeader(s));
    layOutEntry(s, length);
    newEntry_ = false;
    settings_->error = s.flags;
    settings_->errorChanged = true;
  } else if (s.segmentNumber == 0) {
    // The entry is reused for a new record: the flags gathered so far give way to the starting
    // value that layOutEntry uses, and the finished mark comes off while the record fills again.
    entryWave().flags = 8;
    settings_->error = s.flags;
    settings_->errorChanged = true;
    history_->lastChunkHeader()->setFlag(ChunkHeader::finishedFlag, false);
  }
  CoreScopeWave& e = entryWave();
  e.timestamp = s.timestamp;
  e.startTimestamp = s.startTimestamp;
  e.triggerTimestamp = s.triggerTimestamp;
  e.segmentNumber = s.segmentNumber;
  e.sequenceNumber = s.sequenceNumber;
  e.flags |= s.flags;
  // The bit stays until the entry's flags are set anew, so one gap marks the whole record.
  if (!inSequence) e.flags |= 1;
  // While records() is 0, segment 1 of 4 gives (1 + 1) / 4 = 0.5; afterwards the progress stays at
  // 1.
  if (records() == 0 && e.totalSegments != 0) {
    progress_ = (static_cast<double>(e.segmentNumber) + 1.0) / static_cast<double>(e.totalSegments);
  } else {
    progress_ = 1.0;
  }
  return accepted;
}

// Four segments of 1000 values give 4000 samples per channel, so 2 channels hold 8000 floats,
// described as a grid of 4 rows and 1000 columns. In a new entry the zeros remain wherever a
// segment is lost or rejected.
void InPlaceScopeProcessor::layOutEntry(const CoreScopeWave& segment, uint64_t length) {
  CoreScopeWave& e = entryWave();
  e.sampleFormat = 2;
  e.flags = 8;
  e.totalSamples = uint64_t{segment.totalSegments} * length;
  e.sampleCount = 0;
  e.samplesInt16.clear();
  e.samplesInt32.clear();
  e.samplesFloat.assign(static_cast<std::size_t>(uint64_t{segment.enabledChannelCount} * e.totalSamples),
                        0.0f);
  ChunkHeader& header = *history_->lastChunkHeader();
  header.gridRows = segment.totalSegments;
  header.gridCols = static_cast<uint32_t>(length);
  header.chunkSizeBytes = scopeEntryBytes(*history_->chunks().back());
}

void InPlaceScopeProcessor::completeSegment(ScopeChunk& segment) {
  updateLastTimestamp(segment.data.back().timestamp, true);
  const ScopeChunk& entry = *history_->chunks().back();
  const CoreScopeWave& e = entry.data.back();
  // Reports the size of one segment: with 2 channels and 4000 samples in 4 segments, 2 * 1000 * 4
  // = 8000 bytes.
  if (e.totalSegments != 0)
    entryReceived(entry,
                  uint64_t{e.enabledChannelCount} * (e.totalSamples / e.totalSegments) * sizeof(float));
  if (uint64_t{e.segmentNumber} + 1 >= e.totalSegments) finishHistoryEntry();
}

void MovingAverageScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending_ = true;
}

float MovingAverageScopeProcessor::alignmentOffset(const CoreScopeWave& segment) {
  const int64_t ticks = segment.ticksPerSample();
  if (ticks <= 0) return 0.0f;  // no clock to measure the trigger in
  // The unsigned difference is read as signed, so a trigger before the start gives a negative
  // distance.
  const auto distance = static_cast<int64_t>(segment.triggerTimestamp - segment.startTimestamp);
  const float q = static_cast<float>(distance) / static_cast<float>(ticks);
  if (!std::isfinite(q)) return 0.0f;
  // A quotient of 2.3 gives about 0.3, 2.75 gives -0.25, and 2.5 rounds down to 2 and gives 0.5.
  return q - nearestHalfDown(q);
}

void MovingAverageScopeProcessor::finishSegment(ScopeChunk& segment) {
  const CoreScopeWave& s = segment.data.back();
  if (!acceptSegment(segment, s.totalSamples)) return;
  CoreScopeWave& e = entryWave();
  bool shifted = false;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (s.channelEnable[ch] == 0) continue;
    ScopeAverager& averager = averagers_[ch];
    averager.prepare(settings_->averagerWeight, settings_->averagerRestart || restartPending_,
                     static_cast<std::size_t>(uint64_t{s.totalSegments} * s.totalSamples));
    // writeChannel stores values that are already scaled and offset, so the entry's own factors
    // must be neutral or a reader would apply them twice.
    e.channelScaling[ch] = 1.0f;
    e.channelOffset[ch] = 0.0;
    e.channelMath[ch] = averager.enabled() ? 1 : 0;
    float f = 0.0f;
    if (averager.enabled()) {
      f = alignmentOffset(s);
      // The time stamps belong to the wave, not to a channel, so they move once however many
      // channels are enabled. With 10 ticks per sample and an offset of 0.3 they move by 3 ticks.
      if (!shifted) {
        shifted = true;
        const float ticks = static_cast<float>(s.ticksPerSample());
        const auto shift = static_cast<int64_t>(nearestHalfDown(ticks * f));
        // A negative shift wraps as unsigned and the addition wraps back, which subtracts it.
        e.timestamp += static_cast<uint64_t>(shift);
        e.startTimestamp += static_cast<uint64_t>(shift);
      }
    }
    writeChannel(s, e, ch, f);
  }
  // Cleared after the loop so that the restart reaches every enabled channel.
  restartPending_ = false;
  completeSegment(segment);
}

namespace {

// The number of values of the segment's channel that go into the entry
// from `first` on.
std::size_t spanOf(std::size_t count, uint64_t first, uint64_t total) {
  // From position 3500 of 4000, a span of 1000 is cut to 500.
  if (first >= total) return 0;
  return static_cast<std::size_t>(std::min<uint64_t>(count, total - first));
}

template <class T>
void writeChannelOf(const AlignedSamples<T>& samples, const CoreScopeWave& s, CoreScopeWave& e, uint32_t ch,
                    float f, uint32_t resampling, ScopeAverager& averager) {
  const std::size_t n = static_cast<std::size_t>(s.samplesPerChannel());
  ScopeChannelPlace place;
  if (!scopeChannelPlace(s, ch, n, samples.size(), place)) return;
  const std::size_t entryPosition = e.enabledChannelIndex(ch);
  if (entryPosition >= e.enabledChannelCount || (entryPosition + 1) * e.totalSamples > e.samplesFloat.size())
    return;
  float* out = e.samplesFloat.data() + entryPosition * e.totalSamples;
  const ScopeChannelReader<T> y{samples.data() + place.first, place.stride, n};
  const float scale = scopeChannelScale(s, ch);
  const auto offset = static_cast<float>(s.channelOffset[ch]);
  const uint64_t first = uint64_t{s.segmentNumber} * s.totalSamples;
  const std::size_t count = spanOf(std::min<std::size_t>(s.sampleCount, n), first, e.totalSamples);
  float* to = out + first;
  // The scaled (and resampled) values first, then the average over them.
  if (f == 0.0f || n < 2) {
    // A single sample has no neighbour to interpolate with, so it is taken unshifted.
    for (std::size_t k = 0; k < count; ++k) to[k] = y[k] * scale + offset;
  } else if (resampling == 0) {
    LinearResampler<T>(y, f).fill(to, count, scale, offset);
  } else {
    PchipResampler<T>(y, f).fill(to, count, scale, offset);
  }
  averager.updateSpan(static_cast<std::size_t>(first), to, count);
}

}  // namespace

void MovingAverageScopeProcessor::writeChannel(const CoreScopeWave& s, CoreScopeWave& e, uint32_t ch,
                                               float f) {
  const uint32_t resampling = settings_->resamplingMode;
  if (resampling > 1) return;
  switch (s.sampleFormatCode()) {
    case 0:
      writeChannelOf(s.samplesInt16, s, e, ch, f, resampling, averagers_[ch]);
      break;
    case 1:
      writeChannelOf(s.samplesInt32, s, e, ch, f, resampling, averagers_[ch]);
      break;
    case 2:
      writeChannelOf(s.samplesFloat, s, e, ch, f, resampling, averagers_[ch]);
      break;
    default:
      break;
  }
}

}  // namespace orvex::scope
