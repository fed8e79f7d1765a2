/*
 * Keeps modules paired with the client sessions they run on in one list, guarded by a mutex. A new
 * entry gets its session connected and its module made outside that lock, and joins the list only
 * once both succeeded, so a lookup never meets a half-made one. Removal runs through one shared
 * end step, whose failure leaves the entry listed. Destruction asks the modules to stop, joins
 * them in turn, and moves those that fail to a process-wide list.
 */
#include "api/common/module_registry.hpp"

#include "logging/logging.hpp"
#include "threading/join_timeout_exception.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/process/fork_locks.hpp"

#include <type_traits>
#include <utility>

namespace orvex {

using logging::Severity;

ModuleRegistry::ModuleRegistry(ModuleRegistrySettings settings) : settings_(std::move(settings)) {}

namespace {

// Modules whose thread did not end in time, with their client sessions. They
// stay reachable for the rest of the process (never destroyed: the thread may
// still use both), which also keeps leak checkers quiet about them.
std::mutex& keptMutex = process::makeForkSafeMutex(process::ForkLockOrder::moduleRegistry);
std::list<std::pair<std::unique_ptr<ClientSession>, std::shared_ptr<CoreModule>>>* keptModules = nullptr;

}  // namespace

ModuleRegistry::~ModuleRegistry() {
  stopAll();
  try {
    clear();
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Modules did not stop in time; they and their sessions are kept: " << e.what();
    std::lock_guard<std::mutex> lock(keptMutex);
    if (!keptModules) keptModules = new std::remove_pointer_t<decltype(keptModules)>();
    // clear has already erased the modules that ended, so only those whose stop or join threw are
    // moved here.
    for (auto& entry : entries_) {
      // Kept for good, so never joined: its thread ends on its own.
      if (entry.module) entry.module->abandonThread();
      keptModules->emplace_back(std::move(entry.session), std::move(entry.module));
    }
    entries_.clear();
  }
}

std::unique_ptr<ClientSession> ModuleRegistry::connectSession() const {
  if (!settings_.makeConnection) OX_THROW(ApiConnectionException("No client connection is available."));
  // A module session always speaks at least the first API level.
  const OXAPIVersion_enum level = settings_.apiLevel == 0 ? 1 : settings_.apiLevel;
  auto session =
      std::make_unique<ClientSession>(settings_.host, settings_.port, settings_.makeConnection(), level);
  session->connect();
  return session;
}

// Counting up before use makes the first handle 1, so 0, the default in Entry, is not the handle
// of a registered module.
uint64_t ModuleRegistry::keep(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry.handle = ++lastHandle_;
  entries_.push_back(std::move(entry));
  return entries_.back().handle;
}

std::shared_ptr<CoreModule> ModuleRegistry::add(const ModuleMaker& make) {
  Entry entry;
  entry.session = connectSession();
  entry.module = make(*entry.session, settings_.carrier);
  if (!entry.module) OX_THROW(OXAPIException("No module was made."));
  try {
    entry.module->start();
  } catch (...) {
    // The entry is not in the list yet, so neither remove nor clear could reach it; it has to be
    // ended here before the start error goes on.
    end(entry);
    throw;
  }
  auto module = entry.module;
  keep(std::move(entry));
  return module;
}

uint64_t ModuleRegistry::create(int32_t type) {
  if (!settings_.makeModule) OX_THROW(OXAPIException("This library makes no modules."));
  Entry entry;
  entry.session = connectSession();
  entry.module = settings_.makeModule(type, settings_.carrier, *entry.session, "", settings_.moduleText);
  if (!entry.module) OX_THROW(OXAPIException("No module was made."));
  return keep(std::move(entry));
}

std::shared_ptr<CoreModule> ModuleRegistry::find(uint64_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.handle == handle) return entry.module;
  }
  return nullptr;
}

// A throw from stop or join skips both resets, so the entry still owns its module and session and
// the caller can leave it listed.
void ModuleRegistry::end(Entry& entry) {
  entry.module->stop();
  entry.module->join();
  entry.module.reset();
  entry.session.reset();
}

// Ends the first match only. The lock is held through the join, so other calls that need it wait
// until the thread has ended or the join gives up. If end throws, the erase is skipped.
template <class Match>
void ModuleRegistry::removeIf(const Match& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!match(*it)) continue;
    end(*it);
    entries_.erase(it);
    return;
  }
}

void ModuleRegistry::remove(uint64_t handle) {
  removeIf([handle](const Entry& entry) { return entry.handle == handle; });
}

void ModuleRegistry::remove(const CoreModule& module) {
  removeIf([&module](const Entry& entry) { return entry.module.get() == &module; });
}

std::size_t ModuleRegistry::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// Only asks: nothing is joined or erased here. end calls stop again later, so a module's stop has
// to accept a second call.
void ModuleRegistry::stopAll() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : entries_) {
    try {
      if (entry.module) entry.module->stop();
    } catch (const std::exception& e) {
      OX_LOG(Severity::warning) << "Stopping module " << entry.module->name() << " failed: " << e.what();
    }
  }
}

// One failure does not end the loop. With three modules where the first times out and the third
// fails otherwise, the second is erased, the other two stay listed and one JoinTimeoutException
// carries both texts.
void ModuleRegistry::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string timeouts;
  std::string failures;
  for (auto it = entries_.begin(); it != entries_.end();) {
    try {
      end(*it);
      it = entries_.erase(it);
    } catch (const threading::JoinTimeoutException& e) {
      timeouts += (timeouts.empty() ? "" : "; ") + std::string(e.what());
      ++it;
    } catch (const std::exception& e) {
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
      ++it;
    }
  }
  // A thread that is still running is what the caller must know about: its
  // module and session could not be released.
  if (!timeouts.empty()) {
    OX_THROW(threading::JoinTimeoutException(failures.empty() ? timeouts : timeouts + "; " + failures));
  }
  if (!failures.empty()) OX_THROW(OXAPIException(failures));
}

}  // namespace orvex
