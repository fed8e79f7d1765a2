#pragma once
// The result record of one sweep: per grid point its settings and the
// statistics of the samples taken there, as named columns of equal length.

#include "oxInterface/oxCore/signals/SampleStatistics.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvex {

struct SweeperWaveHeader {
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;
  uint8_t sweepmode = 0;
  uint8_t bandwidthmode = 0;
  std::array<uint8_t, 12> reserved{};
};

// The settings of one grid point; NaN or 0 where the sweeper has none.
struct SweepPointSettings {
  double bandwidth;
  double tc;
  double tcmeas;
  double settling;
  uint64_t settimestamp;
  uint64_t nexttimestamp;
  double centerFrequency;
};

struct CoreSweeperWave {
  CoreSweeperWave() = default;
  // Columns of the format (0 to 4) with `samplecount` NaN or 0 values; a
  // larger format throws OXAPIException.
  CoreSweeperWave(uint32_t sampleformat, uint64_t samplecount, uint8_t flags, uint8_t sweepmode,
                  uint8_t bandwidthmode);
  // The format that the accumulator held by `statistics` fills.
  CoreSweeperWave(const SampleStatistics& statistics, uint64_t samplecount, uint8_t flags, uint8_t sweepmode,
                  uint8_t bandwidthmode, bool hasCenterFrequency);

  uint64_t sampleCount() const noexcept { return header.samplecount; }
  uint64_t timestamp() const noexcept { return timestamp_; }
  void setTimestamp(uint64_t t) noexcept { timestamp_ = t; }

  // The named column; an unknown name is logged and gets the fallback
  // column, sized to the wave.
  std::vector<double>& doubleSignal(const std::string& name);
  std::vector<uint64_t>& uint64Signal(const std::string& name);
  // An unknown name is logged; an index beyond the column throws
  // std::out_of_range.
  void setDoubleValue(const std::string& name, uint64_t index, double value);
  void setUint64Value(const std::string& name, uint64_t value, uint64_t index);

  // Fills point `index` from the statistics and the point's settings.
  void setPoint(uint64_t pointTimestamp, const SampleStatistics& statistics,
                const SweepPointSettings& settings, uint64_t index, double grid);
  // Removes the 2 pi jumps of the named column in place.
  void unwrapPhase(const std::string& name);
  // What the wave holds in memory.
  std::size_t memorySize() const noexcept;

  std::vector<double> fallbackDoubles;
  std::vector<uint64_t> fallbackUint64s;
  SweeperWaveHeader header;
  std::map<std::string, std::vector<double>> doubleSignals;
  std::map<std::string, std::vector<uint64_t>> uint64Signals;

 private:
  uint64_t timestamp_ = 0;
};

// Sweeper waves have no value per signal index: always NaN.
double getSweeperWaveValue(const CoreSweeperWave& wave, uint32_t signal);

}  // namespace orvex
