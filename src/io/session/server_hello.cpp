/*
 * Greets a client in text and ends with a framed message. sendHelloMsg() sends the banner, reads
 * one reply line, matches it against clientReply() and checks the revision; only then does it
 * queue the accept, which carries this side's own version. Each failed check throws, so the accept
 * is never queued for a refused client.
 */
#include "io/session/server_hello.hpp"

#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "io/session/io_session_raw.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/version.hpp"
#include "utils/text/regex.hpp"

#include <boost/lexical_cast.hpp>

namespace orvex::binmsg {

using logging::Severity;

namespace {

// Never destroyed: the library's threads may still greet as the process
// exits.
const std::string& kBanner = *new const std::string("oxDataServer V23.02 revision " +
                                                    std::to_string(packDecimalVersion(ownVersion())) +
                                                    ", binary message protocol\r\n");

constexpr Version kMinimumClient{0, 0, 41650};

const boost::regex& clientReply() {
  // Both groups are optional, so "proto bin" alone matches too and a missing revision gets its own
  // error message. "proto bin v4 r41650" sets V to " v4" and R to "41650".
  static const boost::regex& pattern = orvex::utils::lastingRegex("proto bin(?<V> v4)?(?: r(?<R>[0-9]+))?");
  return pattern;
}

}  // namespace

const std::string& serverBanner() { return kBanner; }

bool sendHelloMsg(IoSessionRaw& session) {
  session.writeRaw(reinterpret_cast<const uint8_t*>(kBanner.data()), kBanner.size());
  // The banner must be on its way before the read, or both ends could wait for each other until
  // the line time-out.
  session.flush();

  const std::string reply = session.readLine();
  OX_LOG(Severity::debug) << "Binary protocol handshake client reply: '" << reply
                          << "', length=" << reply.size();

  boost::smatch groups;
  if (!boost::regex_match(reply, groups, clientReply())) {
    OX_THROW(OXIOException("Unknown client reply in binary protocol handshake: " + reply));
  }
  if (!groups["R"].matched) {
    OX_THROW(
        OXIOException("Client reply in binary protocol handshake does not contain revision number. Client is "
                      "too old, min v" +
                      versionToString(kMinimumClient) + " required."));
  }
  // The client's number is unpacked with unpackByteVersion(), while the banner's is made by
  // packDecimalVersion(); the raw numbers must not be compared with each other.
  const Version client = unpackByteVersion(boost::lexical_cast<uint32_t>(groups["R"].str()));
  // The minimum itself is accepted: 0.0.41650 passes, 0.0.41649 is refused.
  if (versionLess(client, kMinimumClient)) {
    OX_THROW(OXIOException("Client version " + versionToString(client) + " is too old, min " +
                           versionToString(kMinimumClient) + " required."));
  }

  const bool v4 = groups["V"].matched;
  if (v4) {
    OX_LOG(Severity::status) << "Client version " << versionToString(client)
                             << ". Enabled protocol extensions for oxAPI v4+";
  } else {
    OX_LOG(Severity::status) << "Client version " << versionToString(client)
                             << ". Using basic protocol for oxAPI v1";
  }

  // The accept's payload is three 16-bit fields, 6 bytes in the order major, minor, build. The
  // casts keep just the low 16 bits of each part.
  PayloadWriter(session.outgoingPayload())
      .u16(static_cast<uint16_t>(ownVersion().major))
      .u16(static_cast<uint16_t>(ownVersion().minor))
      .u16(static_cast<uint16_t>(ownVersion().build));
  session.sendMessage(toWire(MessageType::helloAccept), 0);
  session.flush();
  return v4;
}

}  // namespace orvex::binmsg
