/*
 * Writes a grid point's node settings to the device in list order and only then moves the shared
 * index, so that listeners to the index find the device already on the new point.
 */
#include "modules/sweeper/trq/grid_point_writer.hpp"

#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"

#include <variant>

namespace orvex::detail {

GridPointWriter::GridPointWriter(ClientSession& session, const ConstTrqSweeperParameters& constParameters,
                                 TrqSweeperParameters& parameters)
    : session_(session), constParameters_(constParameters), parameters_(parameters) {
  // Without any grid points at() throws here, before an index is published.
  apply(constParameters_.gridPointSettings.at(0));
  parameters_.setGridPointIndex(0);
}

void GridPointWriter::advanceGridPoint() {
  // With 3 points the calls set the index to 1, 2 and then 3, which ends the sweep; one more call
  // would throw from at(4).
  const uint64_t next = parameters_.gridPointIndex() + 1;
  if (next != constParameters_.gridPointSettings.size()) apply(constParameters_.gridPointSettings.at(next));
  parameters_.setGridPointIndex(next);
}

void GridPointWriter::apply(const GridPointSettings& settings) {
  for (const NodeSetting& setting : settings) {
    const NodePath path(devicePath(constParameters_.device, setting.path.text()));
    if (const auto* integer = std::get_if<int64_t>(&setting.value)) {
      session_.setInt(path, *integer);
    } else {
      session_.setDouble(path, std::get<double>(setting.value));
    }
  }
}

}  // namespace orvex::detail
