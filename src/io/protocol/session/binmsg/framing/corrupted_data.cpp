#include "io/protocol/session/binmsg/framing/corrupted_data.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex::session_protocol {

void reportCorruptedData() {
  static const char* const kText =
      "Corrupted data detected in the communication between an API session and the data server.";
  OX_LOG(logging::Severity::error) << kText;
  OX_THROW(OXException(kText));
}

}  // namespace orvex::session_protocol
