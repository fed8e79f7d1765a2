/*
 * Keeps waveform data as one flat run of samples with a parallel run of markers, channels
 * interleaved, so that entry i belongs to channel i % channels. Appending also ORs each marker
 * into its channel's entry of channelMarkers and recomputes length, which counts samples per
 * channel. A placeholder starts with only a length and channel markers; its zeros come from
 * fillPlaceholder, or are written straight into the target by appendSignal.
 */
#include "oxAWG/oxAWGCompilerLib/Signal.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace orvex::awg {
namespace {

// A channel count of 0 would divide by zero; it only arises from a caller's
// fault (or a channel list of 65536 entries, which wraps the 16-bit count).
uint16_t requireChannels(uint16_t channels, const char* operation) {
  if (channels == 0) {
    OX_THROW(OXAWGCompilerException(std::string("Signal without channels refused by ") + operation));
  }
  return channels;
}

}  // namespace

// The size is read from the member because the parameter has been moved from. The channel check
// has to run before length divides, and members initialise in declaration order, so channelMarkers
// must stay declared ahead of length.
Signal::Signal(std::vector<double> samples_, uint16_t channels_)
    : samples(std::move(samples_)),
      markers(samples.size(), 0),
      channelMarkers(requireChannels(channels_, "the sample constructor"), 0),
      channels(channels_),
      length(samples.size() / channels_) {}

// Only reserves storage: length starts as the capacity while no sample is held, and the first
// append replaces it with the real count.
Signal::Signal(std::size_t capacity) : channelMarkers(1, 0), channels(1), length(capacity) {
  samples.reserve(capacity);
  markers.reserve(capacity);
}

Signal::Signal(uint64_t length_, std::vector<uint8_t> channelMarkers_)
    : channelMarkers(std::move(channelMarkers_)),
      channels(static_cast<uint16_t>(channelMarkers.size())),
      length(length_) {
  samples.reserve(channels * length_);
  markers.reserve(channels * length_);
}

// The count covers all channels together: 6 samples on 2 channels give a length of 3.
Signal::Signal(std::size_t count, uint8_t marker, uint16_t channels_, double value)
    : samples(count, value),
      markers(count, marker),
      channelMarkers(requireChannels(channels_, "the repeated-sample constructor"), marker),
      channels(channels_),
      length(count / channels_) {}

Signal::Signal(std::vector<double> samples_, std::vector<uint8_t> markers_,
               std::vector<uint8_t> channelMarkers_)
    : samples(std::move(samples_)),
      markers(std::move(markers_)),
      channelMarkers(std::move(channelMarkers_)),
      channels(static_cast<uint16_t>(channelMarkers.size())) {
  // An empty marker list means zero channels and must be refused before the division below.
  requireChannels(channels, "the data constructor");
  if (markers.size() != samples.size()) {
    OX_THROW(OXAWGCompilerException("Signal refused: " + std::to_string(samples.size()) + " samples but " +
                                    std::to_string(markers.size()) + " markers"));
  }
  length = samples.size() / channels;
}

Signal Signal::makePlaceholder(uint64_t length, std::vector<uint8_t> channelMarkers) {
  Signal signal;
  signal.channelMarkers = std::move(channelMarkers);
  signal.channels = static_cast<uint16_t>(signal.channelMarkers.size());
  signal.placeholder = true;
  signal.length = length;
  return signal;
}

void Signal::append(uint8_t marker, double sample) {
  // The waveform functions append one-channel samples one at a time; they
  // need neither the channel of the position nor a division for the length.
  if (channels == 1 && channelMarkers.size() == 1) {
    samples.push_back(sample);
    markers.push_back(marker);
    channelMarkers[0] |= marker;
    length = samples.size();
    return;
  }
  const auto entries = static_cast<uint16_t>(channelMarkers.size());
  requireChannels(entries, "append");
  requireChannels(channels, "append");
  const std::size_t position = samples.size();
  samples.push_back(sample);
  markers.push_back(marker);
  // The position was taken before the push. With two channels the fourth sample has position 3,
  // marks channel 1 and makes the length 4 / 2 = 2; after three samples it is still 1.
  channelMarkers[position % entries] |= marker;
  length = samples.size() / channels;
}

void Signal::appendSignal(const Signal& other) {
  // Leaves before the channel check, so an empty signal can be appended even to one without
  // channels.
  if (other.length == 0) return;
  requireChannels(channels, "appendSignal");
  samples.insert(samples.end(), other.samples.begin(), other.samples.end());
  markers.insert(markers.end(), other.markers.begin(), other.markers.end());
  if (other.placeholder) {
    // Reading a placeholder yields channels x length entries: the zeros it
    // does not hold yet are appended here without changing `other`.
    const uint64_t count = static_cast<uint64_t>(other.channels) * other.length;
    // The resize is relative to what was just inserted: a placeholder of 2 channels and length 3
    // that holds nothing adds 6 zeros.
    if (other.samples.size() < count) samples.resize(samples.size() + (count - other.samples.size()), 0.0);
    if (other.markers.size() < count) markers.resize(markers.size() + (count - other.markers.size()), 0);
  }
  // The channel counts may differ; only channels present in both merge their markers.
  const std::size_t shared = std::min(channelMarkers.size(), other.channelMarkers.size());
  for (std::size_t j = 0; j < shared; ++j) channelMarkers[j] |= other.channelMarkers[j];
  length = samples.size() / channels;
}

// Only grows the data, and the placeholder flag stays set; a repeated call finds the full count
// and changes nothing.
void Signal::fillPlaceholder() {
  if (!placeholder) return;
  const uint64_t count = static_cast<uint64_t>(channels) * length;
  if (samples.size() < count) samples.resize(count, 0.0);
  if (markers.size() < count) markers.resize(count, 0);
}

}  // namespace orvex::awg
