/*
 * Holds the checks that run before a node reads an event's values, and raises an exception naming
 * the event's path when one fails. admitEvent joins them into one step for the appends.
 */
#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAppend.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstring>
#include <string>

namespace orvex {

void checkEventValueBytes(const OXEvent& event, uint64_t valueBytes) {
  if (valueBytes <= OX_EVENT_DATA_SIZE) return;
  OX_THROW(OXException("The event of '" + eventPathString(event) + "' declares " +
                       std::to_string(valueBytes) + " value bytes, more than the " +
                       std::to_string(OX_EVENT_DATA_SIZE) + " its value area holds."));
}

void refuseEventValueType(const OXEvent& event, const char* nodeKind) {
  OX_THROW(OXException("The event of '" + eventPathString(event) + "' has value type " +
                       std::to_string(event.valueType) + ", which a " + nodeKind + " node does not read."));
}

// Naming the node comes last, so a refused event leaves its name as it was.
void admitEvent(OxNode& node, const OXEvent& event, uint64_t valueBytes) {
  const std::string path = eventPathString(event);
  checkAppendOrigin(node, path);
  checkEventValueBytes(event, valueBytes);
  node.setName(path);
}

// The length follows an 8-byte timestamp in one of the two layouts: a length of 100 gives 112
// bytes with the timestamp and 104 without. The sum is made in 64 bits, so a huge length cannot
// wrap to a small one.
uint64_t byteArrayValueBytes(const OXEvent& event) {
  const std::size_t lengthAt = event.valueType == toWord(NodeValueType::ByteArray) ? 8 : 0;
  uint32_t length = 0;
  std::memcpy(&length, event.data + lengthAt, sizeof length);
  return lengthAt + sizeof length + uint64_t{length};
}

}  // namespace orvex
