/*
 * Stores sweep results as named columns, one row per grid point. The format chosen at construction
 * decides which columns exist; setPoint() then looks at the kind of statistics it is given and
 * writes the matching names at one index. The column tables, formatOf() and the switch in
 * setPoint() therefore have to agree: a value whose column is absent is logged and dropped, while
 * the rest of the point is still written. unwrapPhase() works on a whole column, so it belongs
 * after the points are filled.
 */
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/signals/ColumnMemory.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cmath>
#include <iterator>
#include <limits>

namespace orvex {
namespace {

using logging::Severity;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

using Names = std::vector<std::string>;

Names concat(std::initializer_list<Names> parts) {
  Names all;
  for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// q, q + "stddev", q + "pwr" for each quantity.
Names statisticsColumns(std::initializer_list<const char*> quantities) {
  Names names;
  for (const char* q : quantities) {
    names.push_back(q);
    names.push_back(std::string(q) + "stddev");
    names.push_back(std::string(q) + "pwr");
  }
  return names;
}

// The column tables of the five formats, made once and never destroyed: the
// library's threads may still make waves as the process exits.
constexpr std::size_t kFormats = 5;

// Indexed by format without a range check; the constructor rejects formats above 4 before it comes
// here. The names must match those setPoint() writes. Format 1, for example, has 5 common columns,
// 4 * 3 for the demodulator quantities and 3 * 3 more, 26 in all.
const Names& doubleColumns(uint32_t format) {
  static const Names* formats = [] {
    const Names common = {"grid", "bandwidth", "tc", "tcmeas", "settling"};
    const Names demod = statisticsColumns({"x", "y", "r", "phase"});
    return new const Names[kFormats]{
        {"grid", "bandwidth", "value", "stddev", "pwr"},
        concat({common, demod, statisticsColumns({"frequency", "auxin0", "auxin1"})}),
        concat({common, statisticsColumns({"realz", "imagz", "absz", "phasez", "frequency", "param0",
                                           "param1", "drive", "bias"})}),
        concat({common, demod, {"centerfrequency"}}),
        concat({common, demod}),
    };
  }();
  return formats[format];
}

// Uses the same format index as doubleColumns(), so the rows of both tables must keep the same
// order. Only format 2 has "flags", which setPoint() writes for impedance statistics.
const Names& uint64Columns(uint32_t format) {
  static const Names* formats = new const Names[kFormats]{
      {"count"},
      {"count", "settimestamp", "nexttimestamp"},
      {"count", "settimestamp", "nexttimestamp", "flags"},
      {"count", "settimestamp", "nexttimestamp"},
      {"count", "settimestamp", "nexttimestamp"},
  };
  return formats[format];
}

void logNotFound(const std::string& name) { OX_LOG(Severity::error) << "Signal '" << name << "' not found."; }

using DoubleColumns = std::map<std::string, std::vector<double>>;

void setDoubleAt(DoubleColumns::iterator column, const DoubleColumns& columns, const std::string& name,
                 uint64_t index, double value) {
  if (column == columns.end()) return logNotFound(name);
  // at() checks the index, so a point beyond the column throws instead of writing outside it.
  column->second.at(static_cast<std::size_t>(index)) = value;
}

// The column `name`, tried first just after `before`: the three columns of
// a quantity sort next to each other ("x", "xpwr", "xstddev"), and a search
// for each of them was most of what storing a point cost.
DoubleColumns::iterator findAfter(DoubleColumns& columns, DoubleColumns::iterator before,
                                  const std::string& name) {
  // The end iterator must not be advanced, and it is what a failed search for the previous name
  // returns.
  if (before != columns.end()) {
    const auto next = std::next(before);
    if (next != columns.end() && next->first == name) return next;
  }
  // A wrong guess costs only a full search, so the result never depends on how the names sort.
  return columns.find(name);
}

// Maps the variant's alternative to a column format; the numbers differ, as alternative 4
// (impedance) fills format 2. Alternatives 0 and 3 share the plain format 0, and only alternative
// 2 looks at hasCenterFrequency.
uint32_t formatOf(const SampleStatistics& statistics, bool hasCenterFrequency) {
  switch (statistics.index()) {
    case 1:
      return 1;
    case 2:
      return hasCenterFrequency ? 3 : 4;
    case 4:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

CoreSweeperWave::CoreSweeperWave(uint32_t sampleformat, uint64_t samplecount, uint8_t flags,
                                 uint8_t sweepmode, uint8_t bandwidthmode) {
  // Must come before the table lookups below, which trust the format as an array index.
  if (sampleformat > 4) OX_THROW(OXAPIException("Unknown type for sweeper wave."));
  header.samplecount = samplecount;
  header.flags = flags;
  header.sampleformat = static_cast<uint8_t>(sampleformat);
  header.sweepmode = sweepmode;
  header.bandwidthmode = bandwidthmode;
  const auto n = static_cast<std::size_t>(samplecount);
  for (const std::string& name : doubleColumns(sampleformat)) doubleSignals[name].assign(n, kNaN);
  for (const std::string& name : uint64Columns(sampleformat)) uint64Signals[name].assign(n, 0);
}

CoreSweeperWave::CoreSweeperWave(const SampleStatistics& statistics, uint64_t samplecount, uint8_t flags,
                                 uint8_t sweepmode, uint8_t bandwidthmode, bool hasCenterFrequency)
    : CoreSweeperWave(formatOf(statistics, hasCenterFrequency), samplecount, flags, sweepmode,
                      bandwidthmode) {}

std::vector<double>& CoreSweeperWave::doubleSignal(const std::string& name) {
  const auto found = doubleSignals.find(name);
  if (found != doubleSignals.end()) return found->second;
  logNotFound(name);
  // Sized to the wave so that a caller can index it like a real column. All unknown double names
  // share it.
  fallbackDoubles.resize(static_cast<std::size_t>(header.samplecount), kNaN);
  return fallbackDoubles;
}

std::vector<uint64_t>& CoreSweeperWave::uint64Signal(const std::string& name) {
  const auto found = uint64Signals.find(name);
  if (found != uint64Signals.end()) return found->second;
  logNotFound(name);
  fallbackUint64s.resize(static_cast<std::size_t>(header.samplecount), 0);
  return fallbackUint64s;
}

void CoreSweeperWave::setDoubleValue(const std::string& name, uint64_t index, double value) {
  setDoubleAt(doubleSignals.find(name), doubleSignals, name, index, value);
}

// Value comes before index here, the reverse of setDoubleValue(). Both are uint64_t, so swapped
// arguments compile without an error.
void CoreSweeperWave::setUint64Value(const std::string& name, uint64_t value, uint64_t index) {
  const auto found = uint64Signals.find(name);
  if (found == uint64Signals.end()) return logNotFound(name);
  found->second.at(static_cast<std::size_t>(index)) = value;
}

// Writes one row. The wave's format should be the one formatOf() gives for the same statistics,
// since names missing from the wave are logged once per value.
void CoreSweeperWave::setPoint(uint64_t pointTimestamp, const SampleStatistics& statistics,
                               const SweepPointSettings& settings, uint64_t index, double grid) {
  // Set before any column is written, so the wave carries the timestamp of the latest call, even
  // one that then throws on its index.
  timestamp_ = pointTimestamp;
  const auto putStatistics = [&](const std::string& q, const RunningStatistics& s) {
    const std::string stddev = q + "stddev";
    const std::string pwr = q + "pwr";
    // Looked up in the map's sort order, "x", "xpwr", "xstddev", so that each search starts right
    // at its neighbour. Asking for the deviation before the power would miss the neighbour and
    // cost a full search. The iterators stay valid because storing values does not change the map.
    const auto mean = doubleSignals.find(q);
    const auto power = findAfter(doubleSignals, mean, pwr);
    const auto deviation = findAfter(doubleSignals, power, stddev);
    setDoubleAt(mean, doubleSignals, q, index, s.mean());
    setDoubleAt(deviation, doubleSignals, stddev, index, s.stdDev());
    setDoubleAt(power, doubleSignals, pwr, index, s.meanSquare());
  };
  const auto putPlain = [&](const RunningStatistics& s) {
    setDoubleValue("grid", index, grid);
    setDoubleValue("bandwidth", index, settings.bandwidth);
    setUint64Value("count", s.count(), index);
    setDoubleValue("value", index, s.mean());
    setDoubleValue("stddev", index, s.stdDev());
    setDoubleValue("pwr", index, s.meanSquare());
  };
  const auto putCommon = [&](uint64_t count) {
    setDoubleValue("grid", index, grid);
    setDoubleValue("bandwidth", index, settings.bandwidth);
    setUint64Value("count", count, index);
    setDoubleValue("tc", index, settings.tc);
    setDoubleValue("tcmeas", index, settings.tcmeas);
    setDoubleValue("settling", index, settings.settling);
    setUint64Value("settimestamp", settings.settimestamp, index);
    setUint64Value("nexttimestamp", settings.nexttimestamp, index);
  };
  switch (statistics.index()) {
    case 0:
      putPlain(std::get<RunningStatistics>(statistics));
      break;
    case 3:
      // Only ch0 of the auxiliary input statistics is stored, in the same columns as a plain
      // value.
      putPlain(std::get<AuxInSampleStatistics>(statistics).ch0);
      break;
    case 1: {
      const auto& s = std::get<DemodSampleStatistics>(statistics);
      putCommon(s.count());
      putStatistics("x", s.x);
      putStatistics("y", s.y);
      putStatistics("r", s.r);
      putStatistics("phase", s.theta);
      putStatistics("frequency", s.frequency);
      putStatistics("auxin0", s.auxin0);
      putStatistics("auxin1", s.auxin1);
      break;
    }
    case 2: {
      const auto& s = std::get<DemodVectorStatistics>(statistics);
      putCommon(s.count());
      putStatistics("x", s.x);
      putStatistics("y", s.y);
      putStatistics("r", s.r);
      putStatistics("phase", s.theta);
      // Format 4 has no such column, so storing NaN there would log an error at every point. In
      // format 3 a skipped point keeps what the column held, NaN from construction if it was never
      // written.
      if (!std::isnan(settings.centerFrequency))
        setDoubleValue("centerfrequency", index, settings.centerFrequency);
      break;
    }
    case 4: {
      const auto& s = std::get<ImpedanceSampleStatistics>(statistics);
      putCommon(s.count());
      putStatistics("realz", s.realz);
      putStatistics("imagz", s.imagz);
      putStatistics("absz", s.absz);
      putStatistics("phasez", s.phasez);
      putStatistics("frequency", s.frequency);
      putStatistics("param0", s.param0);
      putStatistics("param1", s.param1);
      putStatistics("drive", s.drive);
      putStatistics("bias", s.bias);
      setUint64Value("flags", s.flags, index);
      break;
    }
    default:
      // Reached by an alternative without a case above, including a variant left valueless by an
      // exception.
      throw std::bad_variant_access();
  }
}

// Works in radians and keeps a running offset of whole turns. For 3.0, -3.0 the step is -6.0,
// below -pi, so the offset becomes 2 pi and the second value about 3.283; a following 3.0 steps by
// +6.0, takes the offset back to 0 and stays 3.0.
void CoreSweeperWave::unwrapPhase(const std::string& name) {
  const auto found = doubleSignals.find(name);
  if (found == doubleSignals.end()) return logNotFound(name);
  double offset = 0;
  double previous = 0;
  for (double& element : found->second) {
    // Points without a value are passed over and stay NaN. Letting one into `previous` would make
    // both comparisons false for the next point, and a jump across the gap would go unnoticed.
    if (std::isnan(element)) continue;
    // Brings the value into -pi to pi first. As `previous` starts at 0, the first value can never
    // count as a jump, and values that already carry whole turns are handled alike.
    const double r = std::remainder(element, kTwoPi);
    const double d = r - previous;
    if (d < -kPi) {
      offset += kTwoPi;
    } else if (d > kPi) {
      offset -= kTwoPi;
    }
    previous = r;
    element = r + offset;
  }
}

double getSweeperWaveValue(const CoreSweeperWave&, uint32_t) {
  return std::numeric_limits<double>::quiet_NaN();
}

// Adds the fallback columns to the named ones, by capacity rather than by length.
std::size_t CoreSweeperWave::memorySize() const noexcept {
  return sizeof(CoreSweeperWave) + fallbackDoubles.capacity() * sizeof(double) +
         fallbackUint64s.capacity() * sizeof(uint64_t) + columnsMemorySize(doubleSignals) +
         columnsMemorySize(uint64Signals);
}

}  // namespace orvex
