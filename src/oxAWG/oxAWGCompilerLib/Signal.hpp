#pragma once
// The samples of one waveform as the compiler computes with them: all
// channels interleaved frame by frame (channel 0 first), one marker byte per
// sample, the OR of the marker bytes of each channel, and a placeholder form
// that stands for a run of zeros without holding it.
//
// The fields are public because the waveform functions, the file parser and
// the image writer read and write samples in place; the constructors and the
// append operations keep `length` equal to samples / channels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::awg {

class Signal {
 public:
  // No samples, no channels, not a placeholder, length 0.
  Signal() = default;
  // The samples with zero markers; `channels` must not be 0.
  Signal(std::vector<double> samples, uint16_t channels);
  // Empty, one channel, room for `capacity` samples; `length` reads
  // `capacity` until the first append.
  explicit Signal(std::size_t capacity);
  // Empty, with the channel count of the list and room for `length` frames;
  // `length` reads `length` until the first append.
  Signal(uint64_t length, std::vector<uint8_t> channelMarkers);
  // `count` copies of `value` with marker `marker`; `channels` must not be 0.
  Signal(std::size_t count, uint8_t marker, uint16_t channels, double value);
  // Given data; the marker list must be as long as the sample list and the
  // channel marker list must not be empty.
  Signal(std::vector<double> samples, std::vector<uint8_t> markers, std::vector<uint8_t> channelMarkers);

  // Stands for channels x length zero samples; holds none until read.
  static Signal makePlaceholder(uint64_t length, std::vector<uint8_t> channelMarkers);

  void append(uint8_t marker, double sample);
  // Appends the samples and markers of `other` (a placeholder as the zeros
  // it stands for); an `other` of length 0 changes nothing.
  void appendSignal(const Signal& other);

  // What every reader of a placeholder does first: extends the lists with
  // zeros to channels x length entries. The flag stays set. No effect on a
  // signal that is not a placeholder.
  void fillPlaceholder();

  std::vector<double> samples;
  std::vector<uint8_t> markers;
  std::vector<uint8_t> channelMarkers;
  uint16_t channels = 0;
  bool placeholder = false;
  uint64_t length = 0;
};

}  // namespace orvex::awg
