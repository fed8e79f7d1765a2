#include "api/common/api_session.hpp"

#include "logging/logging.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/exception/diagnostic_information.hpp>

#include <cstring>
#include <exception>
#include <sstream>

namespace orvex {

using logging::Severity;

namespace {

// Ends the modules before anything they use goes away. A module thread that
// does not end in time keeps its module and client session for good: leaking
// them is the only way to never free what that thread still uses.
void endModules(std::unique_ptr<SessionModules>& modules) noexcept {
  if (!modules) return;
  modules->stopAll();
  try {
    modules->clear();
    return;
  } catch (const std::exception& e) {
    try {
      OX_LOG(Severity::error) << "Modules did not stop in time; their resources are kept: " << e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  (void)modules.release();
}

}  // namespace

ApiConnection::ApiConnection(const std::string& host, uint16_t port, OXAPIVersion_enum apiLevel,
                             const std::string& moduleText,
                             const std::shared_ptr<threading::ExceptionCarrier>& carrier,
                             const ApiSessionServices& services) {
  if (!services.makeConnection) OX_THROW(ApiConnectionException("No client connection is available."));
  clientSession_ = std::make_unique<ClientSession>(host, port, services.makeConnection(), apiLevel);
  if (services.makeModuleRegistry) {
    modules_ = services.makeModuleRegistry(ModuleRegistrySettings{
        host, port, apiLevel, moduleText, carrier, services.makeConnection, services.makeModule});
  }
  clientSession_->setCommandInfoSink(&commandLog_);
}

ApiConnection::~ApiConnection() {
  endModules(modules_);
  modules_.reset();
}

ApiSession::ApiSession(ApiSessionServices services)
    : services_(std::move(services)),
      carrier_(std::make_shared<threading::ExceptionCarrier>(kCarrierCapacity)) {}

ApiSession::~ApiSession() {
  try {
    carrier_->close();
    stopModules();
    carrier_->close();
    reportChildExceptions();
    if (connection_) connection_->clientSession().disconnect();
  } catch (const std::exception& e) {
    try {
      OX_LOG(Severity::debug) << "Exception caught during ApiSession's destruction: " << e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  connection_.reset();
}

void ApiSession::connect(const std::string& host, uint16_t port, OXAPIVersion_enum apiLevel,
                         const std::string& moduleText) {
  auto fresh = std::make_unique<ApiConnection>(host, port, apiLevel, moduleText, carrier_, services_);
  // The old state (and its modules) ends here, before the new one connects.
  connection_.swap(fresh);
  fresh.reset();
  ClientSession& session = connection_->clientSession();
  session.connect();
  if (session.isServerRevisionAvailable()) checkServerRevision(session);
}

void ApiSession::finishConnect() {
  carrier_->reset();
  client().connect();
}

void ApiSession::disconnect() {
  if (!connection_) return;
  stopModules();
  carrier_->close();
  reportChildExceptions();
  connection_->clientSession().disconnect();
}

void ApiSession::reportChildExceptions() {
  if (const std::exception_ptr failure = carrier_->pop()) {
    // A failure to log must not keep the modules from being dropped.
    try {
      try {
        std::rethrow_exception(failure);
      } catch (const OXException& e) {
        OX_LOG(Severity::error) << "Child Thread " << describeCurrentException(e);
      } catch (...) {
        OX_LOG(Severity::error) << "Non-OX exception in child thread:\n"
                                << boost::current_exception_diagnostic_information(true);
      }
    } catch (...) {
    }
  }
  if (connection_ && connection_->modules()) connection_->modules()->clear();
}

ClientSession& ApiSession::client() {
  if (!connection_) OX_THROW(ApiConnectionException());
  return connection_->clientSession();
}

void ApiSession::setVector(const char* path, const void* data, OXVectorElementType_enum elementType,
                           uint64_t count) {
  if (path != nullptr && std::strchr(path, '*') != nullptr) {
    OX_THROW(OXInternalException("Setting vector to wildcard paths is not supported."));
  }
  const NodePath nodePath(path);
  client().setVector(nodePath, data, elementType, count);
}

void ApiSession::stopModules() noexcept {
  if (connection_ && connection_->modules()) connection_->modules()->stopAll();
}

void ApiSession::endModules() noexcept {
  try {
    stopModules();
    if (connection_ && connection_->modules()) connection_->modules()->clear();
  } catch (...) {
    // Modules that did not end in time are kept by the registry.
  }
}

void checkServerRevision(ClientSession& session) {
  const int64_t revision = session.getInt(NodePath("/ox/about/revision"));
  const Version server = unpackDecimalVersion(static_cast<uint32_t>(revision & 0xFFFFFFFF));
  if (versionLess(server, ApiSession::kMinServerRevision)) {
    std::ostringstream message;
    message << "The Data Server version is below ";
    writeVersion(message, ApiSession::kMinServerRevision);
    message << ". Please update the Vantorix Data Server.";
    OX_THROW(OXException(message.str(), 0x8000));
  }
}

}  // namespace orvex
