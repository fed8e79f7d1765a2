#pragma once
// The checks that come before a node reads an event: the event must belong to
// the node, be of a value type the node reads, and declare no more value
// bytes than the event's value area holds. Counts and lengths come from the
// peer; only the binary-message road checks them against the bytes received,
// so every node checks them again before it reads.

#include "oxAPI.h"
#include "oxInterface/oxCore/OxNode.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex {

// Raises OXException naming the event's path when `valueBytes` exceed the
// value area.
void checkEventValueBytes(const OXEvent& event, uint64_t valueBytes);

}  // namespace orvex
