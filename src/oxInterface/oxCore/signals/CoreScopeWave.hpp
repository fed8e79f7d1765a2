#pragma once
// One record of oscilloscope data: the header of up to four channels and the
// acquisition, and the samples, held in the wave or viewed in place inside
// the event that brought them (a viewing wave must not outlive its event).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvex {

// Sample storage on 16-byte boundaries, for vectorised readers.
template <class T>
struct Aligned16Allocator {
  using value_type = T;
  static constexpr bool plainIsAligned = __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16;
  Aligned16Allocator() = default;
  template <class U>
  Aligned16Allocator(const Aligned16Allocator<U>&) noexcept {}
  // Where plain allocations are 16-byte aligned already they are used: the
  // aligned form maps and faults in fresh pages for every large shot, which
  // made a deep copy several times slower than copying its bytes.
  T* allocate(std::size_t n) {
    if constexpr (plainIsAligned) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{16}));
  }
  void deallocate(T* p, std::size_t) noexcept {
    if constexpr (plainIsAligned) {
      ::operator delete(p);
    } else {
      ::operator delete (p, std::align_val_t{16});
    }
  }
  // Samples made by resizing are left for their writer to fill (every writer
  // copies a whole block right after), so that making room costs no pass of
  // its own.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const Aligned16Allocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const Aligned16Allocator<U>&) const noexcept {
    return false;
  }
};

// Copies take the samples in one block copy into storage of exactly their
// count: the vector's own copy constructs them one at a time.
template <class T>
class AlignedSamples : public std::vector<T, Aligned16Allocator<T>> {
  using Base = std::vector<T, Aligned16Allocator<T>>;
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using Base::Base;
  AlignedSamples() = default;
  AlignedSamples(const AlignedSamples& other) : Base() { copyFrom(other); }
  AlignedSamples(AlignedSamples&&) noexcept = default;
  AlignedSamples& operator=(const AlignedSamples& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }
  AlignedSamples& operator=(AlignedSamples&&) noexcept = default;
  ~AlignedSamples() = default;

 private:
  void copyFrom(const AlignedSamples& other) {
    const std::size_t n = other.size();
    if (this->capacity() < n) {
      Base fresh;
      fresh.reserve(n);
      this->swap(fresh);
    }
    this->resize(n);
    if (n != 0) std::memcpy(this->data(), other.data(), n * sizeof(T));
  }
};

struct CoreScopeWave {
  static constexpr double kFullScaleInt16 = 1.0 / 32768.0;
  static constexpr double kFullScaleInt32 = 1.0 / 2147483648.0;
  static constexpr double kFullScaleFloat = 1.0;
  // The value types of the three event layouts.
  static constexpr uint32_t kValueTypeV1 = 4;
  static constexpr uint32_t kValueTypeV2 = 35;
  static constexpr uint32_t kValueTypeV3 = 36;

  CoreScopeWave() = default;
  explicit CoreScopeWave(double timeBase) : timeBase(timeBase) {}
  // Reads the event value of `valueType` (4, 35 or 36) from an event's value
  // area; the wave copies the samples or views them in the event. Oversized
  // and malformed events are logged and read as far as they are sound; an
  // unknown value type throws OXTypeMismatchException.
  CoreScopeWave(uint32_t valueType, const uint8_t* value, bool ownsSamples, double timeBase = 0);

  // The bytes the event value of `valueType` (4, 35 or 36) at `value`
  // declares, header and samples, as its header counts them; 0 for another
  // value type. Lets a reader refuse a value its event cannot hold.
  static uint64_t eventValueBytes(uint32_t valueType, const uint8_t* value);

  // The header and time base of `other`, without samples or views.
  static CoreScopeWave copyHeader(const CoreScopeWave& other);
  // Takes the header of `other`, drops the samples keeping their storage and
  // clears the views.
  void assignHeader(const CoreScopeWave& other);

  uint8_t sampleFormatCode() const noexcept { return sampleFormat & 3; }
  bool isChannelContiguous() const noexcept { return (sampleFormat & 4) == 0; }
  bool usesTotalSamples() const noexcept { return (flags & 8) != 0; }
  uint64_t samplesPerChannel() const noexcept { return usesTotalSamples() ? totalSamples : sampleCount; }
  // Samples per segment; without a segment count, all samples.
  uint64_t segmentLength() const noexcept {
    return totalSegments == 0 ? totalSamples : totalSamples / totalSegments;
  }
  // Device ticks per sample; NaN gives 0, out-of-range values saturate.
  int64_t ticksPerSample() const noexcept;
  uint32_t enabledChannelIndex(uint32_t channel) const noexcept;
  float* channelFloatData(uint32_t channel) noexcept;
  std::size_t memorySize() const noexcept;

  uint64_t timestamp = 0;
  uint64_t startTimestamp = 0;
  uint64_t triggerTimestamp = 0;
  double dt = std::numeric_limits<double>::quiet_NaN();
  uint32_t enabledChannelCount = 0;
  std::array<uint8_t, 4> channelEnable{};
  std::array<uint8_t, 4> channelInput{};
  uint8_t triggerEnable = 0;
  uint8_t triggerInput = 0;
  std::array<uint8_t, 4> channelBWLimit{};
  std::array<uint8_t, 4> channelMath{};
  std::array<float, 4> channelScaling{
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  std::array<double, 4> channelOffset{
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  uint32_t sequenceNumber = 0;
  uint32_t segmentNumber = 0;
  uint32_t totalSegments = 1;
  uint32_t blockNumber = 0;
  uint64_t totalSamples = 0;
  uint8_t dataTransferMode = 0;
  uint8_t blockMarker = 0;
  uint8_t flags = 0;
  uint8_t sampleFormat = 0;
  uint32_t sampleCount = 0;
  double referenceValue = std::numeric_limits<double>::quiet_NaN();
  AlignedSamples<int16_t> samplesInt16;
  AlignedSamples<int32_t> samplesInt32;
  AlignedSamples<float> samplesFloat;
  const int16_t* viewInt16 = nullptr;
  const int32_t* viewInt32 = nullptr;
  const float* viewFloat = nullptr;
  double timeBase = 0;

 private:
  void readV1(const uint8_t* value, bool ownsSamples);
  void readV2V3(const uint8_t* value, bool ownsSamples, bool v3);
  void copyHeaderFrom(const CoreScopeWave& other);
};

}  // namespace orvex
