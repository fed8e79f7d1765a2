/*
 * Collects vector blocks per node path and hands finished vectors out again as chunks of ordinary
 * demodulator samples. Blocks go through feed into the last vector of a queue, while next reads
 * from the first one and a cursor keeps the place between calls. One level up, events are routed
 * by their path string, and next searches the map from its beginning on each call for a splitter
 * with something to give.
 */
#include "modules/daq/demod_vector_splitter.hpp"

#include "api/common/event_record.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <locale>

namespace orvex::daq {

using logging::Severity;

DemodVectorSplitter::DemodVectorSplitter(ClientSession& session) : session_(session) {
  // The queue must hold a vector from the start, because feed takes its back without asking.
  vectors_.emplace_back();
}

void DemodVectorSplitter::feed(const OXEvent& event) {
  if (event.valueType != OX_VALUE_TYPE_TRQ_DEMOD_VECTOR) return;
  TrqDemodulatorVectorData& last = vectors_.back();
  if (!last.addBlock(event.data, OX_EVENT_DATA_SIZE)) return;
  if ((last.status() & CoreVectorData::kStatusFailed) != 0) {
    // Samples of a broken transfer have no trustworthy count or time stamps.
    OX_LOG(Severity::error) << "Demodulator vector transfer on " << eventPathString(event)
                            << " failed; its samples are dropped.";
    restartLast();
    return;
  }
  try {
    const std::string path = eventPathLower(event);
    last.convertTimestampDelta(session_.getTimeBase(path), session_.getMaxDemodRate(path));
  } catch (...) {
    // Without ticks per step the samples cannot be placed in time.
    restartLast();
    throw;
  }
  // Adding the new empty vector is what releases the finished one, as next waits for a queue of at
  // least two.
  vectors_.emplace_back();
}

void DemodVectorSplitter::restartLast() {
  vectors_.pop_back();
  vectors_.emplace_back();
}

bool DemodVectorSplitter::next(OXEvent& event) {
  if (vectors_.size() < 2) return false;
  const TrqDemodulatorVectorData& front = vectors_.front();
  const auto samples = front.samples();
  const uint64_t n = samples.count;
  // A vector of two and a half chunks leaves in three calls, the last with half a chunk. One
  // without samples gives a single event with count 0 and is then removed.
  const uint64_t m = std::min<uint64_t>(n - emitted_, kChunkSamples);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint64_t k = 0; k < m; ++k) {
    const uint64_t i = emitted_ + k;
    int64_t inPhase = 0;
    int64_t quadrature = 0;
    // The bytes are copied out because the raw buffer need not be aligned for 64-bit integers.
    std::memcpy(&inPhase, samples.data + i * TrqDemodulatorVectorData::kSampleBytes, sizeof inPhase);
    std::memcpy(&quadrature, samples.data + i * TrqDemodulatorVectorData::kSampleBytes + 8,
                sizeof quadrature);
    OXDemodSample out{};
    // The index counts from the start of the vector, so time stamps run on across chunks.
    out.timeStamp = front.firstTimestamp + i * front.timestampDelta;
    out.x = static_cast<double>(inPhase) * front.scaling;
    out.y = static_cast<double>(quadrature) * front.scaling;
    // Only x and y are taken from the vector; NaN keeps the absent readings distinct from a real
    // zero.
    out.frequency = nan;
    out.phase = nan;
    out.dioBits = 0;
    out.triggerBits = 0;
    out.auxIn0 = nan;
    out.auxIn1 = nan;
    std::memcpy(event.data + k * sizeof(OXDemodSample), &out, sizeof out);
  }
  event.valueType = OX_VALUE_TYPE_DEMOD_SAMPLE;
  event.count = static_cast<uint32_t>(m);
  event.value = event.data;
  emitted_ += m;
  if (emitted_ >= n) {
    vectors_.pop_front();
    emitted_ = 0;
  }
  return true;
}

DemodVectorSplitters::DemodVectorSplitters(ClientSession& session) : session_(session) {}

void DemodVectorSplitters::feed(const OXEvent& event) {
  const std::string key = eventPathString(event);
  auto found = splitters_.find(key);
  if (found == splitters_.end()) found = splitters_.emplace(key, DemodVectorSplitter(session_)).first;
  found->second.feed(event);
}

bool DemodVectorSplitters::next(OXEvent& event) {
  for (auto& [key, splitter] : splitters_) {
    if (splitter.next(event)) {
      setEventPathUpper(event, key);
      return true;
    }
  }
  return false;
}

bool DemodVectorSplitters::dropVectorEvent(OXEvent& event) {
  if (event.valueType != OX_VALUE_TYPE_TRQ_DEMOD_VECTOR) return false;
  clearEvent(event);
  return true;
}

void DemodVectorSplitters::remove(const std::string& path) {
  const std::locale locale;
  const auto sameIgnoringCase = [&](const std::string& key) {
    return key.size() == path.size() && std::equal(key.begin(), key.end(), path.begin(), [&](char a, char b) {
             return std::toupper(a, locale) == std::toupper(b, locale);
           });
  };
  for (auto it = splitters_.begin(); it != splitters_.end();) {
    // Keys keep their case, so several can match one path and the search goes on after a hit.
    it = sameIgnoringCase(it->first) ? splitters_.erase(it) : std::next(it);
  }
}

void DemodVectorSplitters::clear() { splitters_.clear(); }

}  // namespace orvex::daq
