#pragma once
// The one place that maps a value type to its node container: the empty node
// that will hold the values of one node path, made when the first value of
// the path arrives.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <cstdint>
#include <memory>

namespace orvex {

// A node of the container for `valueType` at the connection's API level,
// timestamped as the value type says, with exactly one empty chunk. Value
// types without a container the factory makes (among them the module result
// waves 64 to 66, which only modules create) raise OXException "Unknown node
// type (N). Consider to upgrade the Kelvane API.".
std::unique_ptr<OxNode> makeEmptyNode(uint32_t valueType, OXAPIVersion_enum apiLevel);

// makeEmptyNode with the event's value-type word.
std::unique_ptr<OxNode> makeEmptyNodeFromEvent(const OXEvent& event, OXAPIVersion_enum apiLevel);

// Whether `node` is of the container that makeEmptyNode makes for
// `valueType` (or derives from it); false for value types without one.
bool holdsValuesOf(const OxNode& node, uint32_t valueType, OXAPIVersion_enum apiLevel);

}  // namespace orvex
