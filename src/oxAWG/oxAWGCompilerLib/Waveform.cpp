/*
 * Computes how much room a waveform takes on the device, in steps from padded length to bytes to
 * reserved bytes. The free functions work from a given length and channel count, the members from
 * the waveform's own signal.
 */
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <utility>

namespace orvex::awg {

// Only the address of the constants is kept, so they must outlive the waveform.
Waveform::Waveform(std::string name_, uint32_t origin_, const DeviceConstants& deviceConstants_)
    : name(std::move(name_)),
      origin(origin_),
      alignment(deviceConstants_.waveformAddressAlignment),
      minLength(deviceConstants_.minWaveformLength),
      deviceConstants(&deviceConstants_) {}

uint64_t waveformDeviceSize(const DeviceConstants& constants, uint64_t length, uint64_t channels) {
  if (length == 0 || channels == 0) return 0;
  // Far beyond any address space, and small enough that the products below
  // do not wrap.
  constexpr uint64_t kBeyond = uint64_t{1} << 40;
  if (length >= kBeyond || channels >= 65536) return kBeyond;
  const uint64_t granularity = constants.waveformGranularity;
  uint64_t rounded = granularity == 0 ? length : (length + granularity - 1) / granularity * granularity;
  // Applied after the rounding and taken as it is: with granularity 16 and minimum 40, length 10
  // becomes 16 and then 40.
  if (rounded < constants.minWaveformLength) rounded = constants.minWaveformLength;
  const uint64_t bits = uint64_t{constants.auxConstantF} * channels * rounded;
  return (bits + 7) / 8;
}

uint64_t waveformAllocationSize(const DeviceConstants& constants, uint64_t length, uint64_t channels) {
  return (waveformDeviceSize(constants, length, channels) + 63) / 64 * 64;
}

uint64_t Waveform::deviceLength() const {
  const uint64_t length = static_cast<uint32_t>(signal.length);
  if (length == 0) return 0;
  const uint64_t granularity = deviceConstants->waveformGranularity;
  uint64_t rounded = granularity == 0 ? length : (length + granularity - 1) / granularity * granularity;
  if (rounded < deviceConstants->minWaveformLength) rounded = deviceConstants->minWaveformLength;
  return rounded;
}

uint64_t Waveform::deviceSize() const {
  const uint64_t bits =
      static_cast<uint64_t>(deviceConstants->auxConstantF) * signal.channels * deviceLength();
  // Rounds up to whole bytes. At 16 bits per sample, one channel of 48 samples takes 96 bytes, for
  // which allocationSizeNeeded reserves 128.
  return (bits + 7) / 8;
}

uint64_t Waveform::allocationSizeNeeded() const { return (deviceSize() + 63) / 64 * 64; }

}  // namespace orvex::awg
