// Every variant of the scope de-interleaving that this machine runs gives the
// bytes of the plain loop, for every element type and channel count, over
// lengths around the vector widths and sources at every byte offset.

#include "modules/scope/scope_deinterleave.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

constexpr DeinterleaveTarget kTargets[] = {DeinterleaveTarget::generic, DeinterleaveTarget::avx2,
                                           DeinterleaveTarget::avx512};

// Every byte differs from its neighbours, so a sample taken from the wrong
// place or a half-copied one shows.
std::vector<uint8_t> sourceBytes(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

// What every variant must give: sample i of channel k read byte by byte.
template <class T>
std::vector<T> expected(const uint8_t* from, unsigned channels, uint64_t stride, uint64_t count,
                        std::size_t size) {
  std::vector<T> out(size, T{});
  for (uint64_t i = 0; i < count; ++i) {
    for (unsigned k = 0; k < channels; ++k)
      std::memcpy(&out[k * stride + i], from + (i * channels + k) * sizeof(T), sizeof(T));
  }
  return out;
}

template <class T>
void checkEveryCase(DeinterleaveTarget target) {
  // Around one and several blocks of the widest variant (32 samples of 16
  // bits, 16 of 32 bits) and of AVX2 (16 and 8), and one segment's size.
  const uint64_t counts[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 16384 + 13};
  for (unsigned channels = 1; channels <= 4; ++channels) {
    for (const uint64_t count : counts) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        const std::vector<uint8_t> bytes = sourceBytes(offset + count * channels * sizeof(T) + 64);
        const uint8_t* from = bytes.data() + offset;
        // A stride beyond the count leaves gaps that must stay untouched,
        // and a destination that starts at an odd element.
        const uint64_t stride = count + 3;
        const std::size_t size = channels * stride + 1;
        std::vector<T> out(size, T{});
        deinterleaveWith(target, from, out.data() + 1, channels, stride, count);
        std::vector<T> want = expected<T>(from, channels, stride, count, size - 1);
        want.insert(want.begin(), T{});
        ASSERT_EQ(0, std::memcmp(out.data(), want.data(), size * sizeof(T)))
            << deinterleaveTargetName(target) << ", " << sizeof(T) << "-byte elements, " << channels
            << " channels, " << count << " samples, source offset " << offset;
      }
    }
  }
}

TEST(ScopeDeinterleave, EveryVariantGivesThePlainLoopsBytes) {
  int run = 0;
  for (const DeinterleaveTarget target : kTargets) {
    if (!deinterleaveTargetSupported(target)) continue;
    ++run;
    checkEveryCase<int16_t>(target);
    checkEveryCase<int32_t>(target);
    checkEveryCase<float>(target);
  }
  EXPECT_GE(run, 1);
}

TEST(ScopeDeinterleave, UsesTheWidestVariantTheMachineRuns) {
  const DeinterleaveTarget chosen = deinterleaveTarget();
  EXPECT_TRUE(deinterleaveTargetSupported(chosen));
  if (deinterleaveTargetSupported(DeinterleaveTarget::avx512)) {
    EXPECT_EQ(chosen, DeinterleaveTarget::avx512);
  } else if (deinterleaveTargetSupported(DeinterleaveTarget::avx2)) {
    EXPECT_EQ(chosen, DeinterleaveTarget::avx2);
  }
  EXPECT_TRUE(deinterleaveTargetSupported(DeinterleaveTarget::generic));
}

}  // namespace
}  // namespace orvex
