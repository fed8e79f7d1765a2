/*
 * Specializes three oxData members for the two wave types. Both append functions have empty
 * bodies, so an event leaves the node as it was. Resampling hands the node's chunks and the source
 * node to whole_records::resample, passing on the grid arguments except the interpolation, which
 * has no use when a wave is placed whole.
 */
#include "oxInterface/oxCore/WaveNodes.hpp"

namespace orvex {

// Events never feed a wave node: its module writes the waves.
#define OX_WAVE_NODE_DEFINITIONS(T)                                                                               \
  template <>                                                                                                     \
  void oxData<T>::appendData(const OXEvent& /*event*/) {}                                                         \
  template <>                                                                                                     \
  void oxData<T>::appendDataEquisampled(const OXEvent& /*event*/) {}                                              \
  template <>                                                                                                     \
  bool oxData<T>::makeDataChunkResampled(const OxNode* source, GridCounters& counters, uint64_t gridStart,        \
                                         uint64_t gridDelta, uint64_t trigger, std::size_t columns,               \
                                         int32_t /*interpolation*/, int32_t operation, bool forceNewChunk,        \
                                         std::size_t row, std::size_t rows, uint32_t direction) {                 \
    return whole_records::resample(chunks_, sameType(source, BOOST_CURRENT_LOCATION), counters, gridStart,        \
                                   gridDelta, trigger, columns, operation, forceNewChunk, row, rows, direction);  \
  }

// Another wave type needs a line here and one in the header's matching list, because these
// definitions rely on the specializations declared there.
OX_WAVE_NODE_DEFINITIONS(CoreSweeperWave)
OX_WAVE_NODE_DEFINITIONS(CoreSpectrumWave)
#undef OX_WAVE_NODE_DEFINITIONS

}  // namespace orvex
