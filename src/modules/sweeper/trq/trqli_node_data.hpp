#pragma once
// The two stages of the TRQ lock-in sweep's data path between the poll and
// the statistics: the sync, which drops every demodulator vector measured
// before the current grid point took effect on the device, and one processor
// per subscribed path, which waits for the settling time, accumulates the
// samples and, once there are enough over a long enough time, hands the
// point's statistics on. Both start over at every grid point. Module thread
// only.

#include "api/common/node_path.hpp"
#include "modules/sweeper/event_statistics.hpp"
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"
#include "oxInterface/oxCore/nodedata/NodeDataPathDispatcher.hpp"
#include "utils/data_stream/source.hpp"

#include <cstdint>
#include <optional>

namespace orvex {

class ClientSession;

namespace detail {

// The settling time in device ticks, rounded up; a time that is not a
// non-negative number of ticks below 2^64 saturates (NaN and negative
// times count as none).
uint64_t settlingTicks(double seconds, double timebase) noexcept;
uint64_t saturatingAdd(uint64_t a, uint64_t b) noexcept;

// OXAPIException "The TRQLI sweeper only supports demodulator data." for a
// path that is not "demods/<n>/sample" below its device.
void checkSupportedNode(const NodePath& path);

// The stream of the sync's output; `input` is the poll's.
data_stream::SourceHandle<NodeDataPtr> makeNodeDataSync(data_stream::SourceHandle<NodeDataPtr> input,
                                                        const DeviceSerial& device,
                                                        TrqSweeperParameters& parameters,
                                                        ClientSession& session);

// The statistics of `path`, from the dispatcher's stream of that path. Sets
// the point start timestamp to 0.
data_stream::SourceHandle<PathStatistics> makeNodeDataProcessor(
    data_stream::SourceHandle<NodeDataPtr> input, const NodePath& path,
    const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters);

}  // namespace detail
}  // namespace orvex
