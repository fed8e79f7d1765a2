#include "modules/scope/scope_deinterleave.hpp"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#define OX_DEINTERLEAVE_X86 1
#else
#define OX_DEINTERLEAVE_X86 0
#endif

namespace orvex::scope {

namespace {

// The plain loop, built for the x86-64 base. The channel count is fixed per
// instance, so that the loop keeps one source read and C stores per sample.
template <class E, unsigned C>
void deinterleaveGeneric(const uint8_t* from, E* to, uint64_t stride, uint64_t count) {
  if (reinterpret_cast<std::uintptr_t>(from) % alignof(E) == 0) {
    // Aligned samples are read as values, which lets the compiler load a
    // run of samples at once and sort them into their channels.
    const E* __restrict source = reinterpret_cast<const E*>(from);
    E* __restrict c0 = to;
    E* __restrict c1 = to + (C > 1 ? stride : 0);
    E* __restrict c2 = to + (C > 2 ? 2 * stride : 0);
    E* __restrict c3 = to + (C > 3 ? 3 * stride : 0);
    for (uint64_t i = 0; i < count; ++i) {
      const E* sample = source + i * C;
      c0[i] = sample[0];
      if constexpr (C > 1) c1[i] = sample[1];
      if constexpr (C > 2) c2[i] = sample[2];
      if constexpr (C > 3) c3[i] = sample[3];
    }
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    E values[C];
    std::memcpy(values, from + i * C * sizeof(E), sizeof values);
    for (unsigned k = 0; k < C; ++k) to[k * stride + i] = values[k];
  }
}

#if OX_DEINTERLEAVE_X86

// AVX-512: a block is C registers of L elements, L samples of every
// channel. Channel k's L samples are gathered from the block's registers by
// C - 1 two-source permutes: the first takes what lies in registers 0 and 1,
// each further one keeps the positions filled so far and takes those of the
// next register. `index[k][s]` is the index vector of step s for channel k.
template <std::size_t W, unsigned C>
struct PermuteIndex {
  using I = std::conditional_t<W == 2, uint16_t, uint32_t>;
  static constexpr unsigned L = 64 / W;
  alignas(64) I index[C][C - 1][L];

  constexpr PermuteIndex() : index{} {
    for (unsigned k = 0; k < C; ++k) {
      for (unsigned j = 0; j < L; ++j) {
        const unsigned element = j * C + k;
        const unsigned reg = element / L;
        const unsigned offset = element % L;
        index[k][0][j] = static_cast<I>(reg == 0 ? offset : reg == 1 ? L + offset : 0);
        for (unsigned s = 1; s + 1 < C; ++s) index[k][s][j] = static_cast<I>(reg == s + 1 ? L + offset : j);
      }
    }
  }
};

template <class E>
__attribute__((target("avx512f,avx512bw"))) inline __m512i permute2(__m512i a, __m512i index, __m512i b) {
  if constexpr (sizeof(E) == 2) {
    return _mm512_permutex2var_epi16(a, index, b);
  } else {
    return _mm512_permutex2var_epi32(a, index, b);
  }
}

// Four channels take two steps instead: a permute of two registers gives
// half a register of each of two channels (`pair[0]`: channels 0 and 1,
// `pair[1]`: 2 and 3), and the halves of two such results are joined.
template <std::size_t W>
struct PairIndex {
  using I = std::conditional_t<W == 2, uint16_t, uint32_t>;
  static constexpr unsigned L = 64 / W;
  alignas(64) I pair[2][L];

  constexpr PairIndex() : pair{} {
    for (unsigned p = 0; p < 2; ++p) {
      for (unsigned j = 0; j < L; ++j) {
        const unsigned channel = 2 * p + (j < L / 2 ? 0 : 1);
        pair[p][j] = static_cast<I>(4 * (j % (L / 2)) + channel);
      }
    }
  }
};

template <class E>
__attribute__((target("avx512f,avx512bw"))) void deinterleave512x4(const uint8_t* from, E* to,
                                                                   uint64_t stride, uint64_t count) {
  constexpr unsigned L = PairIndex<sizeof(E)>::L;
  static constexpr PairIndex<sizeof(E)> table{};
  const __m512i first = _mm512_load_si512(table.pair[0]);
  const __m512i second = _mm512_load_si512(table.pair[1]);
  uint64_t i = 0;
  for (; i + L <= count; i += L) {
    const uint8_t* block = from + i * 4 * sizeof(E);
    const __m512i in0 = _mm512_loadu_si512(block);
    const __m512i in1 = _mm512_loadu_si512(block + 64);
    const __m512i in2 = _mm512_loadu_si512(block + 128);
    const __m512i in3 = _mm512_loadu_si512(block + 192);
    const __m512i ab01 = permute2<E>(in0, first, in1);
    const __m512i cd01 = permute2<E>(in0, second, in1);
    const __m512i ab23 = permute2<E>(in2, first, in3);
    const __m512i cd23 = permute2<E>(in2, second, in3);
    _mm512_storeu_si512(to + i, _mm512_shuffle_i64x2(ab01, ab23, 0x44));
    _mm512_storeu_si512(to + stride + i, _mm512_shuffle_i64x2(ab01, ab23, 0xEE));
    _mm512_storeu_si512(to + 2 * stride + i, _mm512_shuffle_i64x2(cd01, cd23, 0x44));
    _mm512_storeu_si512(to + 3 * stride + i, _mm512_shuffle_i64x2(cd01, cd23, 0xEE));
  }
  deinterleaveGeneric<E, 4>(from + i * 4 * sizeof(E), to + i, stride, count - i);
}

template <class E, unsigned C>
__attribute__((target("avx512f,avx512bw"))) void deinterleave512(const uint8_t* from, E* to, uint64_t stride,
                                                                 uint64_t count) {
  constexpr unsigned L = PermuteIndex<sizeof(E), C>::L;
  static constexpr PermuteIndex<sizeof(E), C> table{};
  __m512i index[C][C - 1];
  for (unsigned k = 0; k < C; ++k) {
    for (unsigned s = 0; s + 1 < C; ++s) index[k][s] = _mm512_load_si512(table.index[k][s]);
  }
  uint64_t i = 0;
  for (; i + L <= count; i += L) {
    const uint8_t* block = from + i * C * sizeof(E);
    __m512i in[C];
    for (unsigned r = 0; r < C; ++r) in[r] = _mm512_loadu_si512(block + r * 64);
    for (unsigned k = 0; k < C; ++k) {
      __m512i channel = permute2<E>(in[0], index[k][0], in[1]);
      for (unsigned s = 1; s + 1 < C; ++s) channel = permute2<E>(channel, index[k][s], in[s + 1]);
      _mm512_storeu_si512(to + k * stride + i, channel);
    }
  }
  deinterleaveGeneric<E, C>(from + i * C * sizeof(E), to + i, stride, count - i);
}

// AVX2 has no permute of 16-bit elements across its 128-bit halves: the
// kernels below sort within the halves first and then move whole 32- or
// 64-bit pieces. Three channels take the plain loop.

// 16 bits, 4 channels: 16 samples per channel from four registers.
template <class E>
__attribute__((target("avx2"))) void deinterleave16x4Avx2(const uint8_t* from, E* to, uint64_t stride,
                                                          uint64_t count) {
  // Within each half: a0 a1 b0 b1 c0 c1 d0 d1 (one 32-bit piece per channel).
  const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                         3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  // Then a0-a3 b0-b3 c0-c3 d0-d3 (one 64-bit piece per channel).
  const __m256i quads = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8_t* block = from + i * 8;
    __m256i v[4];
    for (unsigned r = 0; r < 4; ++r) {
      const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + r * 32));
      v[r] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(raw, pairs), quads);
    }
    const __m256i ac01 = _mm256_unpacklo_epi64(v[0], v[1]);
    const __m256i bd01 = _mm256_unpackhi_epi64(v[0], v[1]);
    const __m256i ac23 = _mm256_unpacklo_epi64(v[2], v[3]);
    const __m256i bd23 = _mm256_unpackhi_epi64(v[2], v[3]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_permute2x128_si256(ac01, ac23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + stride + i),
                        _mm256_permute2x128_si256(bd01, bd23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * stride + i),
                        _mm256_permute2x128_si256(ac01, ac23, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 3 * stride + i),
                        _mm256_permute2x128_si256(bd01, bd23, 0x31));
  }
  deinterleaveGeneric<E, 4>(from + i * 8, to + i, stride, count - i);
}

// Two channels: each register is sorted into half a register of each
// channel (16 bits: a0-a3 b0-b3 within each half first), then the halves
// of two registers are joined.
template <class E>
__attribute__((target("avx2"))) inline __m256i splitChannels2Avx2(__m256i raw) {
  if constexpr (sizeof(E) == 2) {
    const __m256i halves = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5,
                                            8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(raw, halves), 0xD8);
  } else {
    return _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  }
}

template <class E>
__attribute__((target("avx2"))) void deinterleave2Avx2(const uint8_t* from, E* to, uint64_t stride,
                                                       uint64_t count) {
  constexpr uint64_t kStep = 32 / sizeof(E);
  uint64_t i = 0;
  for (; i + kStep <= count; i += kStep) {
    const uint8_t* block = from + i * 2 * sizeof(E);
    const __m256i v0 = splitChannels2Avx2<E>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
    const __m256i v1 =
        splitChannels2Avx2<E>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_permute2x128_si256(v0, v1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + stride + i), _mm256_permute2x128_si256(v0, v1, 0x31));
  }
  deinterleaveGeneric<E, 2>(from + i * 2 * sizeof(E), to + i, stride, count - i);
}

// 32 bits, 4 channels: 8 samples per channel from four registers.
template <class E>
__attribute__((target("avx2"))) void deinterleave32x4Avx2(const uint8_t* from, E* to, uint64_t stride,
                                                          uint64_t count) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* block = from + i * 16;
    __m256i v[4];
    for (unsigned r = 0; r < 4; ++r)
      v[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + r * 32));
    // Per half: a0 a2 b0 b2 | a1 a3 b1 b3 and so on.
    const __m256i ab01 = _mm256_unpacklo_epi32(v[0], v[1]);
    const __m256i cd01 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i ab23 = _mm256_unpacklo_epi32(v[2], v[3]);
    const __m256i cd23 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i channels[4] = {_mm256_unpacklo_epi64(ab01, ab23), _mm256_unpackhi_epi64(ab01, ab23),
                                 _mm256_unpacklo_epi64(cd01, cd23), _mm256_unpackhi_epi64(cd01, cd23)};
    for (unsigned k = 0; k < 4; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k * stride + i),
                          _mm256_permutevar8x32_epi32(channels[k], order));
    }
  }
  deinterleaveGeneric<E, 4>(from + i * 16, to + i, stride, count - i);
}

#endif  // OX_DEINTERLEAVE_X86

template <class E>
void deinterleaveGenericAny(const uint8_t* from, E* to, unsigned channels, uint64_t stride, uint64_t count) {
  switch (channels) {
    case 1:
      deinterleaveGeneric<E, 1>(from, to, stride, count);
      break;
    case 2:
      deinterleaveGeneric<E, 2>(from, to, stride, count);
      break;
    case 3:
      deinterleaveGeneric<E, 3>(from, to, stride, count);
      break;
    case 4:
      deinterleaveGeneric<E, 4>(from, to, stride, count);
      break;
    default:
      break;
  }
}

template <class E>
void deinterleaveWidth(DeinterleaveTarget target, const uint8_t* from, E* to, unsigned channels,
                       uint64_t stride, uint64_t count) {
#if OX_DEINTERLEAVE_X86
  if (target == DeinterleaveTarget::avx512) {
    switch (channels) {
      case 2:
        return deinterleave512<E, 2>(from, to, stride, count);
      case 3:
        return deinterleave512<E, 3>(from, to, stride, count);
      case 4:
        return deinterleave512x4<E>(from, to, stride, count);
      default:
        break;
    }
  } else if (target == DeinterleaveTarget::avx2) {
    if (channels == 2) return deinterleave2Avx2(from, to, stride, count);
    if constexpr (sizeof(E) == 2) {
      if (channels == 4) return deinterleave16x4Avx2(from, to, stride, count);
    } else {
      if (channels == 4) return deinterleave32x4Avx2(from, to, stride, count);
    }
  }
#else
  (void)target;
#endif
  deinterleaveGenericAny<E>(from, to, channels, stride, count);
}

DeinterleaveTarget chooseTarget() {
  for (const DeinterleaveTarget t : {DeinterleaveTarget::avx512, DeinterleaveTarget::avx2}) {
    if (deinterleaveTargetSupported(t)) return t;
  }
  return DeinterleaveTarget::generic;
}

}  // namespace

bool deinterleaveTargetSupported(DeinterleaveTarget target) {
#if OX_DEINTERLEAVE_X86
  // The checks include the operating system's saving of the registers.
  __builtin_cpu_init();
  switch (target) {
    case DeinterleaveTarget::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case DeinterleaveTarget::avx2:
      return __builtin_cpu_supports("avx2");
    case DeinterleaveTarget::generic:
      return true;
  }
  return false;
#else
  return target == DeinterleaveTarget::generic;
#endif
}

DeinterleaveTarget deinterleaveTarget() {
  static const DeinterleaveTarget chosen = chooseTarget();
  return chosen;
}

const char* deinterleaveTargetName(DeinterleaveTarget target) {
  switch (target) {
    case DeinterleaveTarget::avx512:
      return "avx512";
    case DeinterleaveTarget::avx2:
      return "avx2";
    case DeinterleaveTarget::generic:
      break;
  }
  return "generic";
}

template <class T>
void deinterleaveWith(DeinterleaveTarget target, const uint8_t* from, T* to, unsigned channels,
                      uint64_t stride, uint64_t count) {
  deinterleaveWidth(target, from, to, channels, stride, count);
}

template <class T>
void deinterleave(const uint8_t* from, T* to, unsigned channels, uint64_t stride, uint64_t count) {
  deinterleaveWidth(deinterleaveTarget(), from, to, channels, stride, count);
}

#define OX_DEINTERLEAVE_INSTANTIATE(T)                                             \
  template void deinterleave<T>(const uint8_t*, T*, unsigned, uint64_t, uint64_t); \
  template void deinterleaveWith<T>(DeinterleaveTarget, const uint8_t*, T*, unsigned, uint64_t, uint64_t);
OX_DEINTERLEAVE_INSTANTIATE(int16_t)
OX_DEINTERLEAVE_INSTANTIATE(int32_t)
OX_DEINTERLEAVE_INSTANTIATE(float)
#undef OX_DEINTERLEAVE_INSTANTIATE

}  // namespace orvex::scope
