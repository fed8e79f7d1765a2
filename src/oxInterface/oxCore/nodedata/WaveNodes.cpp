#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

namespace orvex {

// Events never feed a wave node: its module writes the waves.
#define OX_WAVE_NODE_DEFINITIONS(T)                       \
  template <>                                             \
  void oxData<T>::appendData(const OXEvent& /*event*/) {} \
  template <>                                             \
  void oxData<T>::appendDataEquisampled(const OXEvent& /*event*/) {}

OX_WAVE_NODE_DEFINITIONS(CoreSweeperWave)
OX_WAVE_NODE_DEFINITIONS(CoreSpectrumWave)
#undef OX_WAVE_NODE_DEFINITIONS

}  // namespace orvex
