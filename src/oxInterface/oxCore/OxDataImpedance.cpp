/*
 * Specialises the container for impedance samples: appendData checks the declared bytes, then the
 * template's equisampled append takes over and has appendReceived decode the wire records.
 */
#include "oxInterface/oxCore/OxDataImpedance.hpp"

#include "oxInterface/oxCore/OxDataEventBounds.hpp"

namespace orvex {

template <>
void oxData<CoreImpedanceSample>::appendReceived(Chunk& chunk, const OXEvent& event, std::size_t count,
                                                 const std::vector<uint64_t>& fills) {
  appendWireRecords(chunk.data, event, count, fills);
}

template <>
void oxData<CoreImpedanceSample>::appendData(const OXEvent& event) {
  // Must come before the append, which reads as many elements as the event declares.
  admitEvent(*this, event, uint64_t{event.count} * impedanceSampleElementSize);
  appendDataEquisampled(event);
}

template class oxData<CoreImpedanceSample>;

}  // namespace orvex
