#include "oxAWG/oxAWGCompilerLib/RawWave.hpp"

#include <cmath>

namespace orvex::awg {

// The words are handed out as the image's bytes unchanged.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sample words are stored in host order");

uint16_t encodeSampleWord(double x, uint8_t marker, unsigned markerBits) {
  const double scale = markerBits == 0 ? 32767.0 : markerBits == 1 ? 16383.0 : 8191.0;
  long r = 0;
  if (!std::isnan(x)) {
    const double y = x > 1.0 ? scale : x < -1.0 ? -scale : x * scale;
    r = std::lround(y);
  }
  const uint32_t mask = (1u << markerBits) - 1u;
  const uint32_t word = (static_cast<uint32_t>(r) << markerBits) + (marker & mask);
  return static_cast<uint16_t>(word & 0xFFFFu);
}

const uint8_t* RawWaveWords::data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }

namespace {

void encodeAll(const Signal& signal, unsigned markerBits, std::vector<uint16_t>& words) {
  const std::size_t n = signal.samples.size();
  words.resize(n);
  const bool withMarkers = markerBits != 0 && signal.markers.size() >= n;
  for (std::size_t i = 0; i < n; ++i) {
    words[i] = encodeSampleWord(signal.samples[i], withMarkers ? signal.markers[i] : 0, markerBits);
  }
}

}  // namespace

RawWaveVestra::RawWaveVestra(const Signal& signal) { encodeAll(signal, 2, words_); }

RawWaveBelmar16::RawWaveBelmar16(const Signal& signal) {
  unsigned used = 0;
  for (const uint8_t bits : signal.channelMarkers) used |= bits & 3u;
  encodeAll(signal, used == 0 ? 0 : used == 1 ? 1 : 2, words_);
}

const uint8_t* RawWavePlaceHolder::data() const {
  if (buffer_.size() != byteCount_) buffer_.assign(byteCount_, 0);
  return buffer_.data();
}

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format) {
  if (signal.placeholder) {
    return std::make_unique<RawWavePlaceHolder>(uint64_t{signal.channels} * signal.length * 2);
  }
  if (format == 1) return std::make_unique<RawWaveBelmar16>(signal);
  return std::make_unique<RawWaveVestra>(signal);
}

}  // namespace orvex::awg
