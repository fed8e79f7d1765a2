/*
 * Specialises the container for auxiliary-input and DIO samples. An event enters through
 * appendData, which checks it against the byte limit and passes it to the template's equisampled
 * append; appendReceived then turns the wire elements into records. Resampling of DIO samples is
 * replaced as well, so that whole records are placed on the grid.
 */
#include "oxInterface/oxCore/OxDataAuxDio.hpp"

#include "oxInterface/oxCore/OxDataEventBounds.hpp"

namespace orvex {

template <>
void oxData<CoreAuxInSample>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                                             const std::vector<uint64_t>& fills) {
  appendWireRecords(chunk.data, event, count, fills);
}

template <>
void oxData<CoreAuxInSample>::appendData(const OXEvent& event) {
  // The count is widened first, so the byte total is formed in 64 bits and cannot wrap below the
  // limit.
  admitEvent(*this, event, uint64_t{event.count} * auxInSampleElementSize);
  appendDataEquisampled(event);
}

template <>
void oxData<CoreDioSample>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                                           const std::vector<uint64_t>& fills) {
  appendWireRecords(chunk.data, event, count, fills);
}

template <>
void oxData<CoreDioSample>::appendData(const OXEvent& event) {
  admitEvent(*this, event, uint64_t{event.count} * dioSampleElementSize);
  appendDataEquisampled(event);
}

// The interpolation argument has no effect here; the operation still reaches the grid.
template <>
bool oxData<CoreDioSample>::makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,
                                                   uint64_t gridDelta, uint64_t trigger, std::size_t columns,
                                                   int32_t /*interpolation*/, int32_t operation, bool forceNewChunk,
                                                   std::size_t row, std::size_t rows, uint32_t direction) {
  return placeRecordsOnGrid(chunks_, sameType(source, BOOST_CURRENT_LOCATION).chunks_, counters,
                            recordGrid(gridStart, gridDelta, trigger, columns, operation, forceNewChunk, row, rows,
                                       direction));
}

template class oxData<CoreAuxInSample>;
template class oxData<CoreDioSample>;

}  // namespace orvex
