/*
 * Builds and resizes the columns of a spectrum wave, keeping the length of the columns equal to
 * the sample count in the header. Lookups by name return a fallback column on a miss, so callers
 * always get something they can index.
 */
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/signals/ColumnMemory.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <limits>

namespace orvex {
namespace {

using logging::Severity;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Never destroyed: the library's threads may still make waves as the
// process exits.
const std::vector<std::string>& typeOneColumns() {
  static const auto* names = new const std::vector<std::string>{"grid", "filter", "x", "y", "r"};
  return *names;
}

}  // namespace

CoreSpectrumWave::CoreSpectrumWave(uint8_t type, uint64_t count) {
  if (type != 1) OX_THROW(OXAPIException("Unknown type for spectrum wave."));
  header.sampleCount = count;
  header.waveType = type;
  // Only double columns are made here; integerSignals_ stays empty.
  for (const std::string& name : typeOneColumns()) {
    signals_.emplace(name, std::vector<double>(static_cast<std::size_t>(count), kNaN));
  }
}

void CoreSpectrumWave::resize(uint64_t count) {
  header.sampleCount = count;
  for (auto& column : signals_) column.second.resize(static_cast<std::size_t>(count), kNaN);
  for (auto& column : integerSignals_) column.second.resize(static_cast<std::size_t>(count), 0);
}

std::vector<double>& CoreSpectrumWave::getSignal(const std::string& name) {
  const auto found = signals_.find(name);
  if (found != signals_.end()) return found->second;
  OX_LOG(Severity::error) << "Signal '" << name << "' not found.";
  // Unknown names share this one member. Sizing it at each miss follows the latest resize(), which
  // leaves the fallback alone.
  fallbackDouble.resize(static_cast<std::size_t>(header.sampleCount), kNaN);
  return fallbackDouble;
}

// Uses capacity, so storage left over after a column was cut still counts.
std::size_t CoreSpectrumWave::memorySize() const noexcept {
  return sizeof(CoreSpectrumWave) + fallbackDouble.capacity() * sizeof(double) +
         fallbackInteger.capacity() * sizeof(int64_t) + columnsMemorySize(signals_) +
         columnsMemorySize(integerSignals_);
}

}  // namespace orvex
