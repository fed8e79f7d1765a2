#pragma once
// Sorting the interleaved samples of a scope block into channel-contiguous
// runs. The copy is most of what a pass-through record costs, so it comes in
// variants for the vector units of the CPU; the library is built for the
// x86-64 base, and the best variant the running CPU (and its operating
// system) supports is picked once, at the first call. Every variant gives
// the same bytes.

#include <cstddef>
#include <cstdint>

namespace orvex::scope {

enum class DeinterleaveTarget { generic, avx2, avx512 };

// Whether the running CPU and its operating system execute the variant.
bool deinterleaveTargetSupported(DeinterleaveTarget target);
// The variant deinterleave() uses.
DeinterleaveTarget deinterleaveTarget();
const char* deinterleaveTargetName(DeinterleaveTarget target);

// Sample i of channel k lies at `from` + (i * channels + k) * sizeof(T), at
// any alignment; it goes to to[k * stride + i]. T is int16_t, int32_t or
// float; channels run from 1 to 4, other counts copy nothing.
template <class T>
void deinterleave(const uint8_t* from, T* to, unsigned channels, uint64_t stride, uint64_t count);
// The same with a chosen variant, which must be supported.
template <class T>
void deinterleaveWith(DeinterleaveTarget target, const uint8_t* from, T* to, unsigned channels,
                      uint64_t stride, uint64_t count);

#define OX_DEINTERLEAVE_EXTERN(T)                                                                      \
  extern template void deinterleave<T>(const uint8_t*, T*, unsigned, uint64_t, uint64_t);              \
  extern template void deinterleaveWith<T>(DeinterleaveTarget, const uint8_t*, T*, unsigned, uint64_t, \
                                           uint64_t);
OX_DEINTERLEAVE_EXTERN(int16_t)
OX_DEINTERLEAVE_EXTERN(int32_t)
OX_DEINTERLEAVE_EXTERN(float)
#undef OX_DEINTERLEAVE_EXTERN

}  // namespace orvex::scope
