/*
 * Instantiates the container template for integer and complex records.
 */
#include "oxInterface/oxCore/OxData.hpp"

namespace orvex {

template class oxData<CoreInteger>;
template class oxData<CoreComplex>;

}  // namespace orvex
