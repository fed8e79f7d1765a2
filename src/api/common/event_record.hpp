#pragma once
// Operations on the path field of the poll record (OXEvent), shared by the
// connections, the client session and the poll helpers.

#include "oxAPI.h"

#include <string>

namespace orvex {

// The path up to its terminator, case unchanged.
std::string eventPathString(const OXEvent& event);
// The same, lower-cased character by character through the global locale.
std::string eventPathLower(const OXEvent& event);
// Writes `path` upper-cased through the global locale: at most 255
// characters and always a terminating zero. Callers refuse longer paths
// before calling; here they are cut.
void setEventPathUpper(OXEvent& event, const std::string& path);
// True when both the value type and the count are non-zero.
bool eventHasData(const OXEvent& event) noexcept;
// Empty: value type, count and path cleared; the value area is left alone.
void clearEvent(OXEvent& event) noexcept;

}  // namespace orvex
