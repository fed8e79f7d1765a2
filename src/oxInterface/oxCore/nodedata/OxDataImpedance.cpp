/*
 * Defines the impedance-sample append through the wire-record macro and instantiates the
 * container.
 */
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"

#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"

namespace orvex {

OX_DEFINE_WIRE_RECORD_APPEND(CoreImpedanceSample)

template class oxData<CoreImpedanceSample>;

}  // namespace orvex
