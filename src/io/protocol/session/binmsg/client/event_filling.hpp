#pragma once
// Turns the payload of a node-value message into a poll event: value type,
// count, path and value area. Every read is bounded by the payload; a value
// whose declared size does not match the bytes received is corrupted data.

#include "io/protocol/session/binmsg/framing/payload.hpp"

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>

namespace orvex::binmsg {

// Throws OXException unless the message is a node value (type 15).
void checkIsValue(uint16_t messageType);

// Fills the whole event from the payload of a node-value message: value
// type, count, path (case unchanged) and value area.
void fillEvent(const uint8_t* payload, std::size_t size, OXEvent& event);

// Fills the value pointer and the value area from what follows the path of a
// node-value payload, according to the event's value type (set before).
void setEventVectorData(PayloadCursor& cursor, OXEvent& event);

// Whether the value type carries a vector frame rather than plain elements.
bool isVectorValueType(uint32_t valueType) noexcept;

}  // namespace orvex::binmsg
