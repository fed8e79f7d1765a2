// The module operations of the API session: handles to modules, and the
// failures of module threads surfaced on the caller's thread once the call
// has done its own work.

#include "api/common/api_session.hpp"
#include "api/common/module_event.hpp"

#include "modules/common/core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstring>

namespace orvex {

uint64_t SessionModules::create(int32_t /*type*/) {
  OX_THROW(OXAPIException("This library makes no modules."));
}

std::shared_ptr<CoreModule> SessionModules::find(uint64_t /*handle*/) const { return nullptr; }

void SessionModules::remove(uint64_t /*handle*/) {}

namespace {

int32_t getModuleType(const std::string& name) {
  try {
    return moduleTypeFromName(name, 0);
  } catch (const OXException&) {
    OX_THROW(ApiNotFoundException(name));
  }
}

[[noreturn]] void throwIllegalHandle(const std::string& path) {
  OX_THROW(OXException("Illegal module handle encountered in attempt to set parameter '" + path + "'."));
}

}  // namespace

SessionModules& ApiSession::sessionModules() {
  if (!connection_) OX_THROW(ApiConnectionException());
  if (!connection_->modules()) OX_THROW(OXAPIException("This library makes no modules."));
  return *connection_->modules();
}

uint64_t ApiSession::createModule(const std::string& name) {
  SessionModules& modules = sessionModules();
  // Also after a disconnect: the module connects a session of its own to
  // the server the handle left.
  return modules.create(getModuleType(name));
}

std::shared_ptr<CoreModule> ApiSession::getModuleByHandle(uint64_t handle) {
  auto module = sessionModules().find(handle);
  if (!module) OX_THROW(OXException("No module found for the handle specified."));
  return module;
}

void ApiSession::reportModuleThreadFailure() { carrier_->rethrowIfAny(); }

namespace {

template <class Set>
void setOn(SessionModules& modules, threading::ExceptionCarrier& carrier, uint64_t handle,
           const std::string& path, const Set& set) {
  const auto module = modules.find(handle);
  if (!module) throwIllegalHandle(path);
  set(*module);
  carrier.rethrowIfAny();
}

}  // namespace

void ApiSession::setModuleParameter(uint64_t handle, const std::string& path, const std::string& value) {
  setOn(sessionModules(), *carrier_, handle, path, [&](CoreModule& m) { m.setString(path, value); });
}

void ApiSession::setModuleParameter(uint64_t handle, const std::string& path, int64_t value) {
  setOn(sessionModules(), *carrier_, handle, path, [&](CoreModule& m) { m.setInt(path, value); });
}

void ApiSession::setModuleParameter(uint64_t handle, const std::string& path, double value) {
  setOn(sessionModules(), *carrier_, handle, path, [&](CoreModule& m) { m.setDouble(path, value); });
}

void ApiSession::setModuleParameter(uint64_t handle, const std::string& path, const void* data,
                                    uint32_t elementType, uint32_t count) {
  CoreVectorData vector;
  assignFromArray(vector, data, count, elementType);
  setOn(sessionModules(), *carrier_, handle, path, [&](CoreModule& m) { m.setVector(path, vector); });
}

void ApiSession::executeModule(uint64_t handle) {
  const auto module = getModuleByHandle(handle);
  // An execute that returns 0 has started the run: one that found the
  // thread ended by a loss it had not yet seen connects it again, as an
  // execute after the loss does. A server that takes the connection and
  // drops it again each time ends the rounds with the refusal.
  constexpr int kRounds = 3;
  for (int round = 1;; ++round) {
    // A stopped runnable starts again only once its ended thread is joined.
    // It is joined before the check: a module that lost its server connects
    // its session again only once its thread has let go of it, and the
    // thread may still be ending (its finished flag is already set) when
    // the caller, seeing the server back, executes it.
    if (module->stopped()) module->join();
    module->checkCanRun();
    if (module->stopped()) module->start();
    module->execute();
    if (!module->executeEndedByLoss()) break;
    if (round == kRounds) {
      OX_THROW(ApiConnectionException("The " + module->name() +
                                      " module lost its connection to the data server each time the execute "
                                      "connected it again."));
    }
  }
  reportModuleThreadFailure();
}

void ApiSession::clearModule(uint64_t handle) {
  const auto module = getModuleByHandle(handle);
  module->stop();
  sessionModules().remove(handle);
  reportModuleThreadFailure();
}

void ApiSession::getModuleVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                                 uint32_t& elementType, uint32_t& count) {
  const CoreVectorData vector = getModuleByHandle(handle)->getVector(path);
  elementType = vector.elementType();
  const uint64_t bytes = vector.data() ? vector.data()->size() : 0;
  if (bytes > bufferSize) {
    const uint32_t given = bufferSize;
    bufferSize = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    count = 0;
    OX_THROW(ApiLengthException("The buffer of " + std::to_string(given) +
                                " bytes is too small for the vector parameter '" + path + "', which needs " +
                                std::to_string(bytes) + "."));
  }
  count = static_cast<uint32_t>(vector.elementCount());
  if (bytes != 0) std::memcpy(buffer, vector.data()->data(), bytes);
  reportModuleThreadFailure();
}

void ApiSession::getModuleChunk(uint64_t handle, uint64_t index, OXModuleEvent** slot) {
  const auto module = getModuleByHandle(handle);
  const ModuleResultEntry entry = module->currentNode();
  fillModuleEvent(entry, index, slot, module->pointerRepository());
  reportModuleThreadFailure();
}

void ApiSession::deallocateModuleEvent(uint64_t handle, OXModuleEvent* event) {
  getModuleByHandle(handle)->pointerRepository().deallocate(event);
  reportModuleThreadFailure();
}

}  // namespace orvex
