#include "api/common/api_session.hpp"
#include "api/common/module_registry.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/factory/core_module_factory.hpp"

#include <memory>
#include <utility>

namespace orvex {

ApiSessionServices defaultApiSessionServices() {
  // The session and its modules always ask for the automatic kind.
  auto factory = std::make_shared<MainClientConnectionFactory>();
  ApiSessionServices services;
  services.makeConnection = [factory] { return factory->makeClientConnection(ServerKind::automatic); };
  services.makeModuleRegistry = [](ModuleRegistrySettings settings) -> std::unique_ptr<SessionModules> {
    return std::make_unique<ModuleRegistry>(std::move(settings));
  };
  services.makeModule = createModule;
  return services;
}

}  // namespace orvex
