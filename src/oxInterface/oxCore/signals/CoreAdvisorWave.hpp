#pragma once
// The result record of the advisor modules: one curve as named columns of
// doubles of equal length over a common grid ("grid", "x", "y").

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvex {

struct CoreAdvisorWave {
  using Signals = std::map<std::string, std::vector<double>>;

  // Every standard column present and empty.
  CoreAdvisorWave();
  // Copies of the three columns; columns of unequal length throw
  // OXAPIException "Illegal size of vectors in CoreAdvisorWave.".
  CoreAdvisorWave(uint8_t sampleFormat, uint8_t flags, const std::vector<double>& grid,
                  const std::vector<double>& x, const std::vector<double>& y);

  Signals& signals() noexcept { return signals_; }
  const Signals& signals() const noexcept { return signals_; }
  // The named column; an unknown name is logged as an error and answered
  // with a column of NaN values, one per grid point, kept in the wave.
  std::vector<double>& getSignal(const std::string& name);

  uint64_t timestamp = 0;
  uint64_t sampleCount = 0;
  uint8_t flags = 0;
  uint8_t sampleFormat = 0;
  uint64_t reserved = 0;

 private:
  Signals signals_;
  std::vector<double> missingSignal_;
};

}  // namespace orvex
