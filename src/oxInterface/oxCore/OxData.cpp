/*
 * Instantiates the container template for the double, demodulator, vector and wave records, so
 * that their member code is emitted here and can be linked from other sources.
 */
#include "oxInterface/oxCore/OxData.hpp"
#include "oxInterface/oxCore/VectorDataNodes.hpp"
#include "oxInterface/oxCore/WaveNodes.hpp"

namespace orvex {

template class oxData<CoreDouble>;
template class oxData<CoreDemodSample>;
template class oxData<CoreVectorData>;
template class oxData<TrqWaveformVectorData>;
template class oxData<TrqResultLoggerVectorData>;
template class oxData<TrqScopeVectorData>;
template class oxData<TrqDemodulatorVectorData>;
template class oxData<CoreSweeperWave>;
template class oxData<CoreSpectrumWave>;

}  // namespace orvex
