#pragma once
// The 16-bit sample words that the instrument plays, made from a signal's
// samples and marker bits when a waveform is written into the program image.

#include "oxAWG/oxAWGCompilerLib/Signal.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::awg {

// The compile configuration's sample format code: 1 selects the 16-bit
// device encoding, every other code the 14-bit one.
using SampleFormat = uint32_t;

class RawWave {
 public:
  virtual ~RawWave() = default;
  // Bytes of the encoded waveform.
  virtual uint64_t size() const = 0;
  virtual const uint8_t* data() const = 0;
  // The bytes of data() kept alive for as long as the caller holds them, so
  // that the program image can take them without a copy; none when the
  // encoding makes its bytes only on demand.
  virtual std::shared_ptr<const uint8_t> sharedData() const { return nullptr; }
};

// Words of one sample each, stored little-endian.
class RawWaveWords : public RawWave {
 public:
  uint64_t size() const override { return count_ * 2; }
  const uint8_t* data() const override;
  std::shared_ptr<const uint8_t> sharedData() const override;

 protected:
  // Every word is written by the encoder, so the buffer is not zeroed first.
  void allocate(std::size_t count);
  uint16_t* words() { return words_.get(); }

 private:
  std::shared_ptr<uint16_t[]> words_;
  std::size_t count_ = 0;
};

// 14-bit samples with both marker bits in every word.
class RawWaveVestra : public RawWaveWords {
 public:
  explicit RawWaveVestra(const Signal& signal);
};

// 16, 15 or 14 sample bits, as many marker bits as the channels use.
class RawWaveBelmar16 : public RawWaveWords {
 public:
  explicit RawWaveBelmar16(const Signal& signal);
};

// Zeros that cost no memory until their bytes are asked for.
class RawWavePlaceHolder : public RawWave {
 public:
  explicit RawWavePlaceHolder(uint64_t byteCount) : byteCount_(byteCount) {}
  uint64_t size() const override { return byteCount_; }
  const uint8_t* data() const override;

 private:
  uint64_t byteCount_;
  mutable std::vector<uint8_t> buffer_;
};

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format);

// One sample word: x clipped to [-1, 1], scaled to the sample bits, rounded
// half away from zero, shifted left by the marker bits and joined with the
// low `markerBits` bits of the marker byte. NaN encodes a sample field of 0.
uint16_t encodeSampleWord(double x, uint8_t marker, unsigned markerBits);

}  // namespace orvex::awg
