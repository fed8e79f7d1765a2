#include "oxInterface/oxCore/OxData.hpp"

namespace orvex {

template class oxData<CoreDouble>;
template class oxData<CoreDemodSample>;

}  // namespace orvex
