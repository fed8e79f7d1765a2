#include "oxInterface/oxCore/OxData.hpp"

namespace orvex {

template class oxData<CoreDouble>;

}  // namespace orvex
