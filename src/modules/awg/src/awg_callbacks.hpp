#pragma once
// The AWG module's hooks into long work: cancellation checks handed to the
// compiler and to the client session during an image upload (they also log
// long gaps between their calls, a sign of work that cannot be stopped in
// time), the progress report of an upload, and the image checksum.

#include "io/protocol/session/common/client_connection.hpp"
#include "threading/cancel_callback.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvex {
class ModuleParamDouble;
}  // namespace orvex

namespace orvex::awgmodule {

// Never returns true: an interruption is the OXInterruptException it
// throws, so that it unwinds out of whatever work called it.
class WatchdogCancelCallback : public CancelCallback {
 public:
  // Gaps above this between two calls are logged.
  static constexpr std::chrono::milliseconds kGapToLog{500};

  bool operator()() override;

 protected:
  // `statusText`, when not null, is logged before the exception is thrown.
  WatchdogCancelCallback(const std::atomic<bool>* interruptFlag, const char* name, const char* message,
                         const char* statusText);

 private:
  const std::atomic<bool>* interruptFlag_;
  const char* name_;
  const char* message_;
  const char* statusText_;
  std::chrono::steady_clock::time_point lastCall_;
};

// "File upload interrupted."
class ElfUploadCancelCallback final : public WatchdogCancelCallback {
 public:
  explicit ElfUploadCancelCallback(const std::atomic<bool>* interruptFlag);
};

// "Compiler interrupted."
class CompilerCancelCallback final : public WatchdogCancelCallback {
 public:
  explicit CompilerCancelCallback(const std::atomic<bool>* interruptFlag);
};

// Maps the transfer of core `coreNumber` of `coreCount` onto the first fifth
// of that core's share of "progress"; the rest of the share belongs to the
// wait for the device. Reports closer than 100 ms to the last one written
// are dropped; never writes more than 0.98.
class ElfUploadProgressCallback final : public ProgressCallback {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{100};

  ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress, uint64_t coreCount,
                            uint64_t coreNumber);

  void operator()(double fraction) override;

 private:
  std::shared_ptr<ModuleParamDouble> progress_;
  std::chrono::steady_clock::time_point lastReport_;
  uint64_t coreCount_;
  uint64_t coreNumber_;
};

// CRC-16 with polynomial 0x1021, unreflected, no final xor (0xFFFF is the
// usual start): by carry-less multiplication where the CPU has it and the
// data is long enough for it to pay, else through the sliced tables.
uint16_t crc16(uint16_t initial, const uint8_t* data, std::size_t length) noexcept;
// The same one byte at a time through the single table: the reference the
// other forms are held to.
uint16_t crc16Bytewise(uint16_t initial, const uint8_t* data, std::size_t length) noexcept;
// Eight bytes per step through sliced tables.
uint16_t crc16Sliced(uint16_t initial, const uint8_t* data, std::size_t length) noexcept;
// Sixteen bytes per step by carry-less multiplication; only where
// crc16CarrylessSupported() says that the CPU has it.
bool crc16CarrylessSupported() noexcept;
uint16_t crc16Carryless(uint16_t initial, const uint8_t* data, std::size_t length) noexcept;

}  // namespace orvex::awgmodule
