#pragma once
// What one connection handle drives: the per-connect state (command log,
// client session, modules) and the carrier that brings the failures of module
// threads back to the caller's thread. Used by one thread at a time.

#include "api/common/command_log.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "threading/exception_handler.hpp"
#include "utils/numeric/version.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvex {

// Makes an unconnected client connection of the automatic kind.
using ConnectionMaker = std::function<std::unique_ptr<ClientConnection>()>;

class ClientSession;
class CoreModule;

// Builds and starts the module of a type number on its own client session
// (the library's own is createModule): type, carrier, session, base folder,
// module text.
using ModuleTypeMaker =
    std::function<std::shared_ptr<CoreModule>(int32_t, const std::shared_ptr<threading::ExceptionCarrier>&,
                                              ClientSession&, const std::string&, const std::string&)>;

// What a module registry is given when a connect makes it.
struct ModuleRegistrySettings {
  std::string host;
  uint16_t port = 0;
  OXAPIVersion_enum apiLevel = 0;
  // Handed unchanged to every module.
  std::string moduleText;
  // The exception handler of every module; shared so that it outlives a
  // module thread that did not end in time.
  std::shared_ptr<threading::ExceptionCarrier> carrier;
  // Makes the client connections of the modules' own sessions.
  ConnectionMaker makeConnection;
  // Makes the modules that are created by type; none when empty.
  ModuleTypeMaker makeModule;
};

// The part of a module registry that the session's shutdown relies on. The
// modules use their own client sessions (owned by the registry) and the
// carrier; none of them may be released while a module thread still runs.
class SessionModules {
 public:
  // Must stop and join every remaining module before releasing anything.
  virtual ~SessionModules() = default;
  // Asks every module to stop; joins none, so that they wind down together.
  virtual void stopAll() noexcept = 0;
  // Joins every module, then releases the modules, then their client
  // sessions. Throws when a module thread did not end in time; that module and
  // its client session are then kept.
  virtual void clear() = 0;
  // The module operations of the exported functions; a registry that makes
  // no modules refuses them.
  // A module of a type number on a client session of its own; its handle.
  virtual uint64_t create(int32_t type);
  // The module of a handle; none for a handle that is not (or no longer) known.
  virtual std::shared_ptr<CoreModule> find(uint64_t handle) const;
  // Ends one module (stop, join, release, then its session); an unknown
  // handle does nothing.
  virtual void remove(uint64_t handle);
};

using ModuleRegistryMaker = std::function<std::unique_ptr<SessionModules>(ModuleRegistrySettings)>;

// The parts an ApiSession builds its connection state from.
struct ApiSessionServices {
  ConnectionMaker makeConnection;
  // Empty when the library offers no modules.
  ModuleRegistryMaker makeModuleRegistry;
  // Handed to the module registry.
  ModuleTypeMaker makeModule;
};

// The library's own: client connections from the connection factory.
ApiSessionServices defaultApiSessionServices();

// The state of one connect. Members are made in order and end in reverse,
// but the modules end first of all: stopped, joined and only then released.
class ApiConnection {
 public:
  ApiConnection(const std::string& host, uint16_t port, OXAPIVersion_enum apiLevel,
                const std::string& moduleText, const std::shared_ptr<threading::ExceptionCarrier>& carrier,
                const ApiSessionServices& services);
  ~ApiConnection();
  ApiConnection(const ApiConnection&) = delete;
  ApiConnection& operator=(const ApiConnection&) = delete;

  ApiCommandLogFileStream& commandLog() noexcept { return commandLog_; }
  ClientSession& clientSession() noexcept { return *clientSession_; }
  // Null when the library offers no modules.
  SessionModules* modules() noexcept { return modules_.get(); }

 private:
  ApiCommandLogFileStream commandLog_;
  std::unique_ptr<ClientSession> clientSession_;
  std::unique_ptr<SessionModules> modules_;
};

class ApiSession {
 public:
  static constexpr uint64_t kCarrierCapacity = 1024;
  // Servers below this revision are refused.
  static constexpr Version kMinServerRevision{0, 0, 15729};

  explicit ApiSession(ApiSessionServices services = defaultApiSessionServices());
  // As disconnect, but failures are logged, never thrown.
  ~ApiSession();
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;

  // Replaces the connection state by a new one and connects it, then checks
  // the server's revision where the server reports one. The modules of the
  // previous state end whether or not the new connect succeeds; when building
  // the new state fails, the previous one stays.
  void connect(const std::string& host, uint16_t port, OXAPIVersion_enum apiLevel,
               const std::string& moduleText);
  // Reopens the carrier (forgetting what it held) and makes sure the client
  // session is connected.
  void finishConnect();
  // Stops and drops the modules, logs the oldest failure of a module thread,
  // disconnects the client session. The connection state stays.
  void disconnect();
  // Logs the oldest carried failure of a module thread, then joins and drops
  // every module.
  void reportChildExceptions();
  // Stops and drops the modules (each join bounded as always), nothing else:
  // for an end of the process that cannot end the whole session.
  void endModules() noexcept;

  bool hasConnection() const noexcept { return static_cast<bool>(connection_); }
  // The client session of the connection state; ApiConnectionException when
  // there is none.
  ClientSession& client();
  // A raw path holding "*" is refused before it is validated or sent.
  void setVector(const char* path, const void* data, OXVectorElementType_enum elementType, uint64_t count);

  const std::shared_ptr<threading::ExceptionCarrier>& exceptionCarrier() const noexcept { return carrier_; }

  // Modules. Every operation looks the handle up (an unknown handle gives
  // "No module found for the handle specified."), does its work and then
  // rethrows the oldest failure of a module thread, if one is carried: a
  // call that reports the failure of some module's thread has done its own
  // work all the same (a clear has cleared), and one that fails itself
  // leaves the carried failure for the next call. Without connection state
  // they throw ApiConnectionException.
  // A module of the named type on its own client session; its handle. An
  // unknown name gives ApiNotFoundException with the name as path.
  uint64_t createModule(const std::string& name);
  // The lookup alone; the caller ends its work with reportModuleThreadFailure.
  std::shared_ptr<CoreModule> getModuleByHandle(uint64_t handle);
  // Rethrows the oldest carried failure of a module thread, if any.
  void reportModuleThreadFailure();
  // The set, then the oldest failure of a module thread; an unknown handle
  // gives "Illegal module handle encountered in attempt to set parameter
  // '<path>'.".
  void setModuleParameter(uint64_t handle, const std::string& path, const std::string& value);
  void setModuleParameter(uint64_t handle, const std::string& path, int64_t value);
  void setModuleParameter(uint64_t handle, const std::string& path, double value);
  // The caller's elements are converted before the handle is looked up.
  void setModuleParameter(uint64_t handle, const std::string& path, const void* data, uint32_t elementType,
                          uint32_t count);
  // Refuses a module that cannot run (CoreModule::checkCanRun), restarts a
  // stopped module thread, then executes.
  void executeModule(uint64_t handle);
  // Asks the module to stop, then removes it (join, release, its session).
  void clearModule(uint64_t handle);
  // Writes the element type; copies the vector when its bytes fit into
  // `bufferSize` (and writes the count), else writes the needed size and a
  // count of 0 and throws ApiLengthException.
  void getModuleVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                       uint32_t& elementType, uint32_t& count);
  // Fills the caller's event from chunk `index` of the module's current
  // result node.
  void getModuleChunk(uint64_t handle, uint64_t index, OXModuleEvent** slot);
  void deallocateModuleEvent(uint64_t handle, OXModuleEvent* event);

 private:
  void stopModules() noexcept;
  SessionModules& sessionModules();

  const ApiSessionServices services_;
  // Declared before the connection state so that it outlives every module
  // whatever the path of destruction.
  const std::shared_ptr<threading::ExceptionCarrier> carrier_;
  std::unique_ptr<ApiConnection> connection_;
};

// Reads "/ox/about/revision" and refuses servers below the minimum revision.
void checkServerRevision(ClientSession& session);

}  // namespace orvex
