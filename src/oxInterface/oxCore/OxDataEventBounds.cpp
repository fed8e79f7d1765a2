/*
 * Guards the event's fixed value area by refusing declared sizes beyond it.
 */
#include "oxInterface/oxCore/OxDataEventBounds.hpp"

#include "api/common/event_record.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex {

void checkEventValueBytes(const OXEvent& event, uint64_t valueBytes) {
  // The limit is inclusive: a completely full value area passes, one byte more raises the
  // exception.
  if (valueBytes <= OX_EVENT_DATA_SIZE) return;
  OX_THROW(OXException("The event of '" + eventPathString(event) + "' declares " +
                       std::to_string(valueBytes) + " value bytes, more than the " +
                       std::to_string(OX_EVENT_DATA_SIZE) + " its value area holds."));
}

}  // namespace orvex
