#pragma once
// The modules of one connect. Each module has a client session of its own,
// made by the same connection factory as the session's; a module ends in
// the order stop, join, release of the module, and only then release of its
// client session, which the module uses up to its destruction.

#include "api/common/api_session.hpp"
#include "modules/common/core_module.hpp"

#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace orvex {

class ModuleRegistry : public SessionModules {
 public:
  // Makes a module (not started) on the module's own client session.
  using ModuleMaker = std::function<std::shared_ptr<CoreModule>(
      ClientSession& session, const std::shared_ptr<threading::ExceptionCarrier>& carrier)>;

  explicit ModuleRegistry(ModuleRegistrySettings settings);
  // Ends every remaining module; a module that does not end in time is kept
  // (with its client session) rather than released under its thread.
  ~ModuleRegistry() override;

  // A connected client session of its own, a module made on it by `make`,
  // started; the registry keeps both.
  std::shared_ptr<CoreModule> add(const ModuleMaker& make);
  // A module of a type number, made by the settings' module maker on a
  // client session of its own (already started by the maker); returns its
  // handle. Handles come from a counter: a stale handle never reaches a
  // module made later.
  uint64_t create(int32_t type) override;
  // The module of a handle; none for a handle that is not (or no longer)
  // registered.
  std::shared_ptr<CoreModule> find(uint64_t handle) const override;
  // Ends one module (stop, join, release), then releases its session; an
  // unknown handle or module does nothing. Throws when its thread did not end
  // in time; both are then kept.
  void remove(uint64_t handle) override;
  void remove(const CoreModule& module);
  std::size_t size() const;

  void stopAll() noexcept override;
  void clear() override;

 private:
  struct Entry {
    uint64_t handle = 0;
    std::unique_ptr<ClientSession> session;
    std::shared_ptr<CoreModule> module;
  };
  // Joins, then releases the module, then the session.
  static void end(Entry& entry);
  std::unique_ptr<ClientSession> connectSession() const;
  uint64_t keep(Entry entry);
  template <class Match>
  void removeIf(const Match& match);

  const ModuleRegistrySettings settings_;
  std::list<Entry> entries_;
  uint64_t lastHandle_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace orvex
