/*
 * Turns the statistics of one path at one grid point into a record and appends it to that path's
 * results. The record combines the sweep's constant parameters, the current index, timestamps and
 * settling time from the shared parameters, and the filter published for the path's demodulator.
 * Statistics therefore have to arrive while the index still names their point, before it is
 * advanced.
 */
#include "modules/sweeper/trq/trq_statistics_sink.hpp"

#include "device/common/device_serial.hpp"
#include "modules/sweeper/relative_node_path.hpp"
#include "modules/sweeper/trq/trqli_node_data.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"

#include <algorithm>
#include <limits>
#include <variant>

namespace orvex::detail {

TrqSweeperStatisticsSink::TrqSweeperStatisticsSink(const ConstTrqSweeperParameters& constParameters,
                                                   TrqSweeperParameters& parameters,
                                                   ChunkNameGenerator& chunkNames, ModuleMemoryShare* share)
    : constParameters_(constParameters),
      parameters_(parameters),
      results_(chunkNames, share),
      centerFrequencyTracker_(constParameters, parameters) {}

// Only the key is cached; the properties are looked up anew on each call, since the published map
// can change between points.
std::optional<DemodulatorProperties> TrqSweeperStatisticsSink::propertiesFor(const NodePath& path) {
  // The key of a path is found once: every point of the path asks again.
  auto known = keys_.find(path.str());
  if (known == keys_.end()) {
    std::optional<DemodulatorKey> key;
    const auto index = demodulatorIndexOf(path);
    const std::string device = extractDeviceId(path.str());
    if (index && !device.empty()) key = DemodulatorKey{DeviceSerial(device), DemodulatorIndex(*index)};
    // Paths that name no demodulator are stored too, with an empty key, so they are not parsed
    // again.
    known = keys_.emplace(path.str(), key).first;
  }
  if (!known->second) return std::nullopt;
  const DemodulatorPropertiesMap& properties = parameters_.demodulatorProperties();
  const auto found = properties.find(*known->second);
  if (found == properties.end()) return std::nullopt;
  return found->second;
}

// In scan mode 1 the point index is the number of grid values strictly below this one: for grid
// values 1, 3, 2, 4 the second point, value 3, is written at index 2. Equal grid values would get
// the same index.
void TrqSweeperStatisticsSink::onStatistics(const NodePath& path, const NodeStatistics& statistics) {
  if (statistics.valueless_by_exception()) throw std::bad_variant_access();
  const ConstTrqSweeperParameters& c = constParameters_;
  const uint64_t index = parameters_.gridPointIndex();
  // Once the index has moved past the last point, at() throws and nothing is appended.
  const double gridValue = c.gridPoints.at(index);
  const std::optional<DemodulatorProperties> properties = propertiesFor(path);

  SweepPointRecord record;
  record.timebase = c.timebase;
  record.gridValue = gridValue;
  // NaN marks a path without a published filter, either because it names no demodulator or because
  // its demodulator is not in the map; the time constant then keeps the record's default.
  record.bandwidth = properties ? properties->bandwidth : std::numeric_limits<double>::quiet_NaN();
  if (properties) record.timeConstant = properties->timeConstant;
  record.measuredTimeConstant = record.timeConstant;
  record.settlingTime = parameters_.settlingTime();
  record.settleStartTimestamp = parameters_.pointStartTimestamp();
  if (c.deviceType.typeCode() == deviceTypeTrqLi)
    record.centerFrequency = centerFrequencyTracker_.centerFrequency();
  record.lastTimestamp = parameters_.lastTimestamp();
  record.settleEndTimestamp =
      saturatingAdd(parameters_.pointStartTimestamp(), settlingTicks(parameters_.settlingTime(), c.timebase));
  record.pointCount = c.gridPoints.size();
  // The binary order is written at each value's rank, so that the wave is
  // ordered by grid value.
  record.pointIndex =
      c.scanMode == 1
          ? static_cast<uint64_t>(std::count_if(c.gridPoints.begin(), c.gridPoints.end(),
                                                [gridValue](double value) { return value < gridValue; }))
          : index;
  record.scanMode = static_cast<uint64_t>(c.scanMode);
  record.bandwidthControl = static_cast<uint64_t>(c.bandwidthControl);
  const std::size_t kind = statistics.index();
  // These numbers are positions in the NodeStatistics variant, so reordering its alternatives
  // would change which records are marked as having a phase.
  record.hasPhase = kind == 1 || kind == 2 || kind == 4;
  record.sincFilter = false;
  record.phaseUnwrap = c.phaseUnwrap;
  results_.appendPoint(path.str(), statistics, record);
}

}  // namespace orvex::detail
