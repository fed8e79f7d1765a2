/*
 * Backs every node container's append road: it settles whether an event belongs to the node and
 * fits its value area, and gathers the log line and the errors in one place. The throw helpers
 * take the caller's source location, so an error points at the container's code and not at this
 * file.
 */
#include "oxInterface/oxCore/nodedata/OxDataAppend.hpp"

#include "api/common/event_record.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/OxDataEventBounds.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <locale>
#include <string>

namespace orvex {

// Lengths are compared first, so the letters are looked at only when they can match: "/DEV1/A"
// passes for "/dev1/a", while "/dev1/ab" goes straight to the errors.
void checkAppendOrigin(const OxNode& node, const char* path) {
  const std::string& name = node.name();
  if (name.empty()) return;
  const std::size_t length = std::char_traits<char>::length(path);
  if (length == name.size()) {
    // One copy of the global locale serves the whole comparison, even if another thread replaces
    // the global one meanwhile.
    const std::locale locale;
    bool same = true;
    for (std::size_t i = 0; i < length && same; ++i) {
      same = std::toupper(path[i], locale) == std::toupper(name[i], locale);
    }
    if (same) return;
  }
  // An empty path gets its own message, since there is no origin to quote.
  if (length == 0) {
    OX_THROW(OXException("Attempting to append data to node '" + name + "' from unspecified origin."));
  }
  OX_THROW(
      OXException("Attempting to append data from node `" + std::string(path) + "' to node '" + name + "'."));
}

void checkAppendOrigin(const OxNode& node, const std::string& path) { checkAppendOrigin(node, path.c_str()); }

void logIllegalTimestamp(uint64_t newTimestamp, uint64_t lastTimestamp) {
  // The text takes 39 characters and the closing zero, so 64 bytes always hold it.
  char text[64];
  std::snprintf(text, sizeof text, "0x%016" PRIx64 " < 0x%016" PRIx64, newTimestamp, lastTimestamp);
  OX_LOG(logging::Severity::warning) << "Illegal timestamp " << text << " (last) detected.";
}

std::size_t checkedEventCount(const OXEvent& event, std::size_t recordSize) {
  // The count is widened to 64 bits before multiplying, so a large count cannot wrap to a small
  // size and pass the check.
  checkEventValueBytes(event, uint64_t{event.count} * recordSize);
  return event.count;
}

void throwLastDataChunkNotFound(const boost::source_location& where) {
  throwOXAPIExceptionAt(OXAPIException("Accessing last data chunk on empty data."), where);
}

void throwNodeTypesDiffer(const boost::source_location& where) {
  throwOXAPIExceptionAt(OXAPIException("Nodes of different types cannot be transferred."), where);
}

void throwSampleLoss(const std::string& path, const boost::source_location& where) {
  throwAt(ApiSampleLossException("Sample loss in '" + path + "' detected."), where);
}

}  // namespace orvex
