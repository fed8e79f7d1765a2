/*
 * Instantiates the integer and complex containers that the headers declare extern.
 */
#include "oxInterface/oxCore/nodedata/OxData.hpp"

namespace orvex {

template class oxData<CoreInteger>;
template class oxData<CoreComplex>;

}  // namespace orvex
