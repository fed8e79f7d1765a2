#include "io/protocol/session/client/client_connection_factory.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex {

using logging::Severity;

namespace {

constexpr const char* kAutomaticNote =
    "The automatic connection tried the binary-message protocol only: connections through the broker "
    "(Cap'n Proto) are not available in this build.";

[[noreturn]] void refuseUnavailable(const char* what) {
  OX_THROW(ApiConnectionException(std::string(what) + " connections are not available in this build."));
}

}  // namespace

MainClientConnectionFactory::MainClientConnectionFactory(BinmsgConnectionOptions binmsgOptions)
    : binmsgOptions_(std::move(binmsgOptions)) {}

std::unique_ptr<ClientConnectionFactory> MainClientConnectionFactory::clone() const {
  return std::make_unique<MainClientConnectionFactory>(binmsgOptions_);
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(ServerKind kind) {
  switch (kind) {
    case ServerKind::automatic: {
      OX_LOG(Severity::trace) << "Will create a new auto connection";
      BinmsgConnectionOptions options = binmsgOptions_;
      options.connectFailureNote = kAutomaticNote;
      return std::make_unique<BinmsgConnection>(std::move(options));
    }
    case ServerKind::binmsg:
      return makeClientConnection(WireProtocol::binmsg);
    case ServerKind::broker:
      OX_LOG(Severity::trace) << "Will create a new broker connection";
      refuseUnavailable("Broker");
  }
  OX_THROW(OXException("Cannot create connection. Unknown server kind."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(WireProtocol protocol) {
  switch (protocol) {
    case WireProtocol::binmsg:
      OX_LOG(Severity::trace) << "Will create a new binmsg connection";
      return std::make_unique<BinmsgConnection>(binmsgOptions_);
    case WireProtocol::capnp:
      OX_LOG(Severity::trace) << "Will create a new capnp connection";
      refuseUnavailable("Cap'n Proto");
  }
  OX_THROW(OXException("Cannot create connection. Unknown wire protocol."));
}

JsonString emptyJsonListing() { return "{\n}\n"; }

void mergeJsonListing(JsonString& first, const JsonString& second) {
  const std::size_t last = first.rfind('}');
  const std::size_t secondLast = last == std::string::npos || last == 0 ? std::string::npos : first.rfind('}', last - 1);
  if (secondLast == std::string::npos) {
    first = second;
    return;
  }
  const std::size_t secondText = second.rfind('}');
  if (secondText == std::string::npos || secondText == 0 || second.rfind('}', secondText - 1) == std::string::npos) {
    return;
  }
  first.erase(secondLast + 1);
  first += ',';
  const std::size_t open = second.find('{');
  first.append(open == std::string::npos ? second : second.substr(open + 1));
}

}  // namespace orvex
