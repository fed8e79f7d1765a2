#pragma once

namespace orvex::session_protocol {

// A reply whose payload does not have the layout its type requires: logs and
// throws OXException "Corrupted data detected in the communication between an
// API session and the data server.".
[[noreturn]] void reportCorruptedData();

}  // namespace orvex::session_protocol
