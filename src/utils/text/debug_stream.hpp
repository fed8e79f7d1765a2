#pragma once

#include <sstream>

namespace orvex {

// Logs everything collected in `stream` as one record at severity debug.
// Scoped helpers call it from their destructor, so it never throws.
void logStreamFlushDebug(const std::ostringstream& stream) noexcept;

}  // namespace orvex
