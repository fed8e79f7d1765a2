#pragma once
// Operations on the path field of the poll record (OXEvent), shared by the
// connections, the client session and the poll helpers.

#include "oxAPI.h"

#include <string>
#include <string_view>

namespace orvex {

// The path up to its terminator, case unchanged.
std::string eventPathString(const OXEvent& event);
// The same, lower-cased character by character through the global locale.
std::string eventPathLower(const OXEvent& event);
// Writes `path` upper-cased as the classic locale does (a-z only): at most
// 255 characters and always a terminating zero. Callers refuse longer paths
// before calling; here they are cut. Runs once per polled event, so it reads
// no locale.
void setEventPathUpper(OXEvent& event, std::string_view path);
// True when both the value type and the count are non-zero.
bool eventHasData(const OXEvent& event) noexcept;
// Empty: value type, count and path cleared; the value area is left alone.
void clearEvent(OXEvent& event) noexcept;

}  // namespace orvex
