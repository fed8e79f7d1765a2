#pragma once
// The server side of the text hello: send the banner, read and check the
// client's protocol line, send the framed accept. It sits beside the session
// because a session in the server role runs it (IoSessionRaw::sendHello).

#include <string>

namespace orvex {
class IoSessionRaw;
}

namespace orvex::binmsg {

// "oxDataServer V23.02 revision 230241338, <notice>\r\n", built once at load.
const std::string& serverBanner();

// Returns whether the client asked for the v4 protocol extensions. A reply
// that is not a protocol line, lacks the revision or names a client older
// than 0.0.41650 throws OXIOException before anything more is sent.
bool sendHelloMsg(IoSessionRaw& session);

}  // namespace orvex::binmsg
