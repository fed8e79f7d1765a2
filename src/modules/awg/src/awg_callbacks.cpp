#include "modules/awg/src/awg_callbacks.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/time/timeout.hpp"

#include <algorithm>
#include <array>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvex::awgmodule {

using logging::Severity;

WatchdogCancelCallback::WatchdogCancelCallback(const std::atomic<bool>* interruptFlag, const char* name,
                                               const char* message, const char* statusText)
    : interruptFlag_(interruptFlag),
      name_(name),
      message_(message),
      statusText_(statusText),
      lastCall_(coarseNow()) {}

// Both callbacks run once per chunk of a vector upload, 65,536 times for an
// image of 64 MiB: a full clock reading there cost about 20 ns a call here,
// together some 5 ms of the upload's sending thread; the tick's clock costs
// 4 ns and is fine enough for gaps of 100 ms and more.
bool WatchdogCancelCallback::operator()() {
  const auto now = coarseNow();
  const auto elapsed = now - lastCall_;
  if (elapsed > kGapToLog) {
    OX_LOG(Severity::debug) << name_ << " was not called for "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                            << " ms.";
  }
  lastCall_ = now;
  if (!interruptFlag_->load()) return false;
  if (statusText_ != nullptr) OX_LOG(Severity::status) << statusText_;
  OX_THROW(OXInterruptException(message_));
}

ElfUploadCancelCallback::ElfUploadCancelCallback(const std::atomic<bool>* interruptFlag)
    : WatchdogCancelCallback(interruptFlag, "ElfUploadCancelCallback", "File upload interrupted.", nullptr) {}

CompilerCancelCallback::CompilerCancelCallback(const std::atomic<bool>* interruptFlag)
    : WatchdogCancelCallback(interruptFlag, "CompilerCancelCallback", "Compiler interrupted.",
                             "Compiler interrupted") {}

ElfUploadProgressCallback::ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress,
                                                     uint64_t coreCount, uint64_t coreNumber)
    : progress_(std::move(progress)),
      lastReport_(coarseNow()),
      coreCount_(coreCount),
      coreNumber_(coreNumber) {}

void ElfUploadProgressCallback::operator()(double fraction) {
  const auto now = coarseNow();
  if (now - lastReport_ <= kMinInterval) return;
  const double cores = coreCount_ == 0 ? 1.0 : static_cast<double>(coreCount_);
  const double value = (static_cast<double>(coreNumber_) + 0.2 * fraction) / cores;
  progress_->setDouble(std::max(std::min(value, 0.98), 0.0));
  OX_LOG(Severity::debug) << "Progress : " << fraction << ", " << 0.2 * fraction << ", " << value;
  lastReport_ = now;
}

namespace {

constexpr uint16_t kPolynomial = 0x1021;
constexpr std::size_t kSlices = 8;

using CrcTables = std::array<std::array<uint16_t, 256>, kSlices>;

// tables[k][b]: the register after byte b followed by k zero bytes, from a
// zero register.
CrcTables makeTables() {
  CrcTables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    auto reg = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      reg = static_cast<uint16_t>((reg & 0x8000) != 0 ? (reg << 1) ^ kPolynomial : reg << 1);
    }
    tables[0][i] = reg;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const uint16_t previous = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}

const CrcTables& crcTables() {
  static const CrcTables tables = makeTables();
  return tables;
}

uint16_t crcBytes(const std::array<uint16_t, 256>& table, uint16_t crc, const uint8_t* data,
                  std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

#if defined(__x86_64__)

// x^n mod the polynomial (with its x^16 term), for the folding constants.
constexpr uint64_t powerModPolynomial(unsigned n) {
  uint32_t reg = 1;
  for (unsigned i = 0; i < n; ++i) {
    reg <<= 1;
    if ((reg & 0x10000) != 0) reg ^= 0x10000u | kPolynomial;
  }
  return reg;
}

// Sixteen bytes, the first in the highest place.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadReversed(const uint8_t* at, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

// The register moved on by x^(128 n): its high half through x^(128 n + 64)
// and its low half through x^(128 n), both modulo the polynomial.
__attribute__((target("pclmul,ssse3"))) inline __m128i foldConstants(unsigned n) {
  return _mm_set_epi64x(static_cast<long long>(powerModPolynomial(128 * n + 64)),
                        static_cast<long long>(powerModPolynomial(128 * n)));
}
__attribute__((target("pclmul,ssse3"))) inline __m128i moveOn(__m128i reg, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(reg, constants, 0x11),
                       _mm_clmulepi64_si128(reg, constants, 0x00));
}

// Sixteen bytes at a time by carry-less multiplication. The register holds
// the data read so far as a polynomial of degree below 128, most significant
// bit first (the bytes in reverse order), that is congruent to it modulo the
// CRC polynomial: the next 16 bytes are added after the register is moved
// on by x^128 (moveOn). The start value is added to the first two bytes,
// which is what it does in the byte-wise register. At the end the
// register's 16 bytes and the rest of the data go through the table.
__attribute__((target("pclmul,ssse3"))) uint16_t crc16Folded(uint16_t initial, const uint8_t* data,
                                                             std::size_t length) noexcept {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i by1 = foldConstants(1);
  __m128i reg = _mm_xor_si128(loadReversed(data, reverse),
                              _mm_set_epi64x(static_cast<long long>(uint64_t{initial} << 48), 0));
  std::size_t i = 16;
  if (length >= 128) {
    // Four registers of every 64 bytes, each moved on by 512 bits, keep
    // four multiplications in flight; then they are joined into one.
    const __m128i by4 = foldConstants(4);
    __m128i lanes[4] = {reg, loadReversed(data + 16, reverse), loadReversed(data + 32, reverse),
                        loadReversed(data + 48, reverse)};
    for (i = 64; i + 64 <= length; i += 64) {
      for (unsigned k = 0; k < 4; ++k)
        lanes[k] = _mm_xor_si128(moveOn(lanes[k], by4), loadReversed(data + i + 16 * k, reverse));
    }
    reg = _mm_xor_si128(_mm_xor_si128(moveOn(lanes[0], foldConstants(3)), moveOn(lanes[1], foldConstants(2))),
                        _mm_xor_si128(moveOn(lanes[2], by1), lanes[3]));
  }
  for (; i + 16 <= length; i += 16) reg = _mm_xor_si128(moveOn(reg, by1), loadReversed(data + i, reverse));
  uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(reg, reverse));
  const auto& table = crcTables()[0];
  return crcBytes(table, crcBytes(table, 0, bytes, sizeof bytes), data + i, length - i);
}

#endif

bool hasCarrylessMultiply() {
#if defined(__x86_64__)
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  }();
  return supported;
#else
  return false;
#endif
}

// Below this length the tables are as quick.
constexpr std::size_t kFoldedFrom = 64;

}  // namespace

uint16_t crc16Bytewise(uint16_t initial, const uint8_t* data, std::size_t length) noexcept {
  return crcBytes(crcTables()[0], initial, data, length);
}

bool crc16CarrylessSupported() noexcept { return hasCarrylessMultiply(); }

uint16_t crc16Carryless(uint16_t initial, const uint8_t* data, std::size_t length) noexcept {
#if defined(__x86_64__)
  if (length >= 16) return crc16Folded(initial, data, length);
#endif
  return crc16Sliced(initial, data, length);
}

uint16_t crc16(uint16_t initial, const uint8_t* data, std::size_t length) noexcept {
  if (length >= kFoldedFrom && hasCarrylessMultiply()) return crc16Carryless(initial, data, length);
  return crc16Sliced(initial, data, length);
}

uint16_t crc16Sliced(uint16_t initial, const uint8_t* data, std::size_t length) noexcept {
  const CrcTables& t = crcTables();
  uint16_t crc = initial;
  std::size_t i = 0;
  for (; i + kSlices <= length; i += kSlices) {
    const uint8_t* p = data + i;
    crc = static_cast<uint16_t>(t[7][(p[0] ^ (crc >> 8)) & 0xFF] ^ t[6][(p[1] ^ crc) & 0xFF] ^ t[5][p[2]] ^
                                t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  }
  return crcBytes(t[0], crc, data + i, length - i);
}

}  // namespace orvex::awgmodule
