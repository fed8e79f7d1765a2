#pragma once
// The checks that come before a node reads an event: the event must belong to
// the node, be of a value type the node reads, and declare no more value
// bytes than the event's value area holds. Counts and lengths come from the
// peer; only the binary-message road checks them against the bytes received,
// so every node checks them again before it reads.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <cstddef>
#include <cstdint>

namespace orvex {

// Raises OXException naming the event's path when `valueBytes` exceed the
// value area.
void checkEventValueBytes(const OXEvent& event, uint64_t valueBytes);

// Raises OXException naming the event's path and value type: the node
// (described by `nodeKind`) does not read that type.
[[noreturn]] void refuseEventValueType(const OXEvent& event, const char* nodeKind);

// The origin check, then the value bytes, then the node takes the event's
// path as its name; nothing changes when a check fails.
void admitEvent(OxNode& node, const OXEvent& event, uint64_t valueBytes);

// The value bytes of a byte array (value type 7 or 38) as its length field
// declares them, length field and timestamp included.
uint64_t byteArrayValueBytes(const OXEvent& event);

}  // namespace orvex
