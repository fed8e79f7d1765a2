#include "oxAWG/oxAWGCompilerLib/RawWave.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex::awg {

// The words are handed out as the image's bytes unchanged.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sample words are stored in host order");

namespace {

double sampleScale(unsigned markerBits) {
  return markerBits == 0 ? 32767.0 : markerBits == 1 ? 16383.0 : 8191.0;
}

// The rounded sample field: the clipped value is at most 32767 in size, so
// truncating it to an integer is exact and so is the fraction left, which
// decides the rounding half away from zero (as std::lround would).
inline int32_t sampleField(double x, double scale) {
  // Scaling keeps the order of values, so clipping after it is the same as
  // clipping x to [-1, 1] first.
  double y = x * scale;
  y = y > scale ? scale : y;
  y = y < -scale ? -scale : y;
  y = y == y ? y : 0.0;  // NaN
  const auto whole = static_cast<int32_t>(y);
  const double fraction = y - static_cast<double>(whole);
  const int32_t up = fraction >= 0.5 ? 1 : 0;
  const int32_t down = fraction <= -0.5 ? 1 : 0;
  return whole + up - down;
}

inline uint16_t joinWord(int32_t field, uint8_t marker, unsigned markerBits, uint32_t mask) {
  return static_cast<uint16_t>(((static_cast<uint32_t>(field) << markerBits) + (marker & mask)) & 0xFFFFu);
}

#if defined(__SSE2__)
// Four samples at a time, the same steps as sampleField: SSE2 is part of
// every x86-64, and compilers do not vectorise the scalar form by
// themselves (the conversion to 32-bit integers changes the lane width).
// `markers` may be null for words without marker bits.
std::size_t encodeFours(const double* samples, const uint8_t* markers, std::size_t n, unsigned markerBits,
                        uint16_t* words) {
  const double scale = sampleScale(markerBits);
  const __m128d high = _mm_set1_pd(scale);
  const __m128d low = _mm_set1_pd(-scale);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d minusHalf = _mm_set1_pd(-0.5);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(markerBits));
  const __m128i mask = _mm_set1_epi32(static_cast<int>((1u << markerBits) - 1u));
  const __m128i zero = _mm_setzero_si128();
  const auto rounded = [&](const double* at) {
    __m128d y = _mm_mul_pd(_mm_loadu_pd(at), high);
    // min/max give their second operand when one is NaN: NaN stays.
    y = _mm_max_pd(low, _mm_min_pd(high, y));
    y = _mm_and_pd(y, _mm_cmpord_pd(y, y));  // NaN becomes +0
    const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(y));
    const __m128d fraction = _mm_sub_pd(y, whole);
    const __m128d up = _mm_and_pd(_mm_cmpge_pd(fraction, half), one);
    const __m128d down = _mm_and_pd(_mm_cmple_pd(fraction, minusHalf), one);
    return _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(whole, up), down));  // two lanes, exact
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i fields = _mm_unpacklo_epi64(rounded(samples + i), rounded(samples + i + 2));
    fields = _mm_sll_epi32(fields, shift);
    if (markers != nullptr) {
      int32_t four;
      std::memcpy(&four, markers + i, 4);
      const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
      fields = _mm_add_epi32(fields, _mm_and_si128(bytes, mask));
    }
    // Low 16 bits of each lane: sign-extend them so that the saturating
    // pack keeps them unchanged.
    fields = _mm_srai_epi32(_mm_slli_epi32(fields, 16), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(words + i), _mm_packs_epi32(fields, fields));
  }
  return i;
}
#endif

void encodeAll(const Signal& signal, unsigned markerBits, uint16_t* words) {
  const std::size_t n = signal.samples.size();
  const double scale = sampleScale(markerBits);
  const uint32_t mask = (1u << markerBits) - 1u;
  const double* samples = signal.samples.data();
  const uint8_t* markers = markerBits != 0 && signal.markers.size() >= n ? signal.markers.data() : nullptr;
  std::size_t i = 0;
#if defined(__SSE2__)
  i = encodeFours(samples, markers, n, markerBits, words);
#endif
  for (; i < n; ++i)
    words[i] = joinWord(sampleField(samples[i], scale), markers ? markers[i] : 0, markerBits, mask);
}

}  // namespace

uint16_t encodeSampleWord(double x, uint8_t marker, unsigned markerBits) {
  return joinWord(sampleField(x, sampleScale(markerBits)), marker, markerBits, (1u << markerBits) - 1u);
}

void RawWaveWords::allocate(std::size_t count) {
  // A long waveform's words are written once, front to back, into fresh
  // memory: asking for huge pages there saves most of the page faults,
  // which otherwise cost as much as the encoding itself.
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(uint16_t);
  void* memory = nullptr;
  if (bytes >= 4 * hugePage) {
    memory = std::aligned_alloc(hugePage, (bytes + hugePage - 1) / hugePage * hugePage);
#if defined(MADV_HUGEPAGE)
    if (memory != nullptr) ::madvise(memory, bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
  } else {
    memory = std::malloc(bytes);
  }
  if (memory == nullptr) throw std::bad_alloc();
  words_ =
      std::shared_ptr<uint16_t[]>(static_cast<uint16_t*>(memory), [](uint16_t* words) { std::free(words); });
  count_ = count;
}

const uint8_t* RawWaveWords::data() const { return reinterpret_cast<const uint8_t*>(words_.get()); }

std::shared_ptr<const uint8_t> RawWaveWords::sharedData() const {
  return std::shared_ptr<const uint8_t>(words_, data());
}

RawWaveVestra::RawWaveVestra(const Signal& signal) {
  allocate(signal.samples.size());
  encodeAll(signal, 2, words());
}

RawWaveBelmar16::RawWaveBelmar16(const Signal& signal) {
  unsigned used = 0;
  for (const uint8_t bits : signal.channelMarkers) used |= bits & 3u;
  allocate(signal.samples.size());
  encodeAll(signal, used == 0 ? 0 : used == 1 ? 1 : 2, words());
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
