#pragma once
// The result record of the zoom FFT: an 88-byte header, copied unchanged into
// module events, and named columns of equal length.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvex {

struct SpectrumWaveHeader {
  uint64_t timestamp = 0;
  uint64_t sampleCount = 0;
  uint8_t flags = 0;
  uint8_t waveType = 0;
  uint8_t headerByte0 = 0;
  uint8_t headerByte1 = 0;
  std::array<uint8_t, 12> reserved{};
  std::array<double, 7> headerValues{};
};
static_assert(sizeof(SpectrumWaveHeader) == 88, "the header travels in module events byte for byte");

struct CoreSpectrumWave {
  // No header values and no columns.
  CoreSpectrumWave() = default;
  // Type 1 ("grid", "filter", "x", "y", "r") is the only one; another type
  // throws OXAPIException.
  CoreSpectrumWave(uint8_t type, uint64_t count);

  // Cuts every column to `count` values or fills it up with NaN (integer
  // columns with 0).
  void resize(uint64_t count);
  std::map<std::string, std::vector<double>>& signals() noexcept { return signals_; }
  const std::map<std::string, std::vector<double>>& signals() const noexcept { return signals_; }
  // The named column; an unknown name is logged and gets a column of NaN.
  std::vector<double>& getSignal(const std::string& name);
  std::vector<double>& getSignal(const char* name) { return getSignal(std::string(name)); }
  // What the wave holds in memory.
  std::size_t memorySize() const noexcept;

  std::vector<double> fallbackDouble;
  std::vector<int64_t> fallbackInteger;
  SpectrumWaveHeader header;

 private:
  std::map<std::string, std::vector<double>> signals_;
  std::map<std::string, std::vector<int64_t>> integerSignals_;
};

}  // namespace orvex
