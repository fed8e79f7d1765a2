#pragma once
// What every node container shares when it appends received data: the check
// that an event belongs to the node, the monotonic stamping of a chunk and
// the errors of the append road.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <boost/assert/source_location.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvex {

// Accepts any path while the node has no name, else the node's name in any
// case (global locale); raises OXException naming both otherwise.
void checkAppendOrigin(const OxNode& node, const std::string& path);
void checkAppendOrigin(const OxNode& node, const char* path);

// Warns "Illegal timestamp 0x... < 0x... (last) detected.".
void logIllegalTimestamp(uint64_t newTimestamp, uint64_t lastTimestamp);

// Stamps the chunk's newest timestamp, warning first when it goes backwards.
inline void setChunkLastTimestamp(ContinuousTime& timing, uint64_t timestamp) {
  if (timestamp < timing.lastTimestamp) logIllegalTimestamp(timestamp, timing.lastTimestamp);
  timing.lastTimestamp = timestamp;
}

// The event's count, after checking that count x recordSize bytes fit its
// value area (checkEventValueBytes); every road that reads an event's
// elements asks this first, so that a count the sender got wrong is refused
// before anything is appended.
std::size_t checkedEventCount(const OXEvent& event, std::size_t recordSize);

// OXAPIException "Accessing last data chunk on empty data.".
[[noreturn]] void throwLastDataChunkNotFound(const boost::source_location& where);
// OXAPIException "Nodes of different types cannot be transferred.".
[[noreturn]] void throwNodeTypesDiffer(const boost::source_location& where);
// ApiSampleLossException with "Sample loss in '<path>' detected.".
[[noreturn]] void throwSampleLoss(const std::string& path, const boost::source_location& where);

}  // namespace orvex
