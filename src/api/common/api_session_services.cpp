#include "api/common/api_session.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"

#include <memory>

namespace orvex {

ApiSessionServices defaultApiSessionServices() {
  // The session and its modules always ask for the automatic kind.
  auto factory = std::make_shared<MainClientConnectionFactory>();
  ApiSessionServices services;
  services.makeConnection = [factory] { return factory->makeClientConnection(ServerKind::automatic); };
  return services;
}

}  // namespace orvex
