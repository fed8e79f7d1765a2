/*
 * Explicitly instantiates oxData for the records listed, which compiles its member functions
 * whether or not they are called, so a type added here must support them all.
 */
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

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
