#pragma once
// The client side of the text hello that opens every binary-message
// connection: read the server's banner, answer with the protocol line for
// the API level, then wait for the framed accept (or refusal).

#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

#include "oxAPI.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace orvex {
class IoSessionRaw;
}

namespace orvex::binmsg {

// Protocol lines, built once at load.
const std::string& clientProtocolLine(OXAPIVersion_enum level);  // current servers
const std::string& kt2ProtocolLine(OXAPIVersion_enum level);     // old generation, levels 0 and 1

// What the greeting established about the server.
struct HelloOutcome {
  bool kt2Server = false;       // the old server generation
  uint64_t serverRevision = 0;  // decimally packed, as the banner states it
  bool acknowledgedSetValues = false;
  bool transactions = false;
  bool newGet = false;
  bool newTransactionMessages = false;
};

// Runs the exchange on a fresh session (before any other receive). The
// accept is consumed from `queue`. Failures:
// - old-generation server and level 2 or higher: ApiLevelException;
// - no banner within the session's line time-out, a connection that fails
//   before it, or a banner of neither generation: ApiConnectionException;
// - server revision below the minimum: ApiConnectionException;
// - no framed answer within `replyTimeout`: ApiTimeoutException;
// - a refusal: ApiServerException with the server's code (and text);
// - any other framed answer, or the connection lost meanwhile: ApiConnectionException.
HelloOutcome runClientHello(IoSessionRaw& session, session_protocol::ReceiveQueue& queue,
                            OXAPIVersion_enum level,
                            std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(15000));

}  // namespace orvex::binmsg
