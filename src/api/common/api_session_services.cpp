#include "api/common/api_session.hpp"

namespace orvex {

// The library's client connections come from the connection factory; until
// one is part of the build, a connect is refused as unreachable.
ApiSessionServices defaultApiSessionServices() { return ApiSessionServices{}; }

}  // namespace orvex
