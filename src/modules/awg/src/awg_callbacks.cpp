#include "modules/awg/src/awg_callbacks.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvex::awgmodule {

using logging::Severity;

WatchdogCancelCallback::WatchdogCancelCallback(const std::atomic<bool>* interruptFlag, const char* name,
                                               const char* message, const char* statusText)
    : interruptFlag_(interruptFlag),
      name_(name),
      message_(message),
      statusText_(statusText),
      lastCall_(std::chrono::steady_clock::now()) {}

bool WatchdogCancelCallback::operator()() {
  const auto now = std::chrono::steady_clock::now();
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
      lastReport_(std::chrono::steady_clock::now()),
      coreCount_(coreCount),
      coreNumber_(coreNumber) {}

void ElfUploadProgressCallback::operator()(double fraction) {
  const auto now = std::chrono::steady_clock::now();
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

}  // namespace

uint16_t crc16Bytewise(uint16_t initial, const uint8_t* data, std::size_t length) noexcept {
  return crcBytes(crcTables()[0], initial, data, length);
}

uint16_t crc16(uint16_t initial, const uint8_t* data, std::size_t length) noexcept {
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
