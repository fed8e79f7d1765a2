/*
 * Defines the type-specific append and resampling members, then instantiates both containers once
 * for the whole program.
 */
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"

#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"

namespace orvex {

OX_DEFINE_WIRE_RECORD_APPEND(CoreAuxInSample)

OX_DEFINE_WIRE_RECORD_APPEND(CoreDioSample)

OX_DEFINE_RECORD_GRID_RESAMPLING(CoreDioSample)

template class oxData<CoreAuxInSample>;
template class oxData<CoreDioSample>;

}  // namespace orvex
