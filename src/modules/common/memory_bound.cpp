#include "modules/common/memory_bound.hpp"

#include "logging/logging.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

namespace orvex {
namespace {

using logging::Severity;

std::atomic<uint64_t> testBound{0};
// The process's sum and how many modules hold anything: plain atomics,
// which an exit leaves in place for the module threads that may still run.
std::atomic<uint64_t> heldByModules{0};
std::atomic<uint64_t> holdingModules{0};

uint64_t machineBound() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                              : uint64_t{4} << 30;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    memory = std::min<uint64_t>(memory, static_cast<uint64_t>(limit.rlim_cur));
  return memory / 4;
}

}  // namespace

uint64_t moduleMemoryBound() noexcept {
  const uint64_t forTests = testBound.load(std::memory_order_relaxed);
  if (forTests != 0) return forTests;
  static const uint64_t bound = machineBound();
  return bound;
}

void setModuleMemoryBoundForTesting(uint64_t bytes) noexcept {
  testBound.store(bytes, std::memory_order_relaxed);
}

uint64_t modulesMemoryHeld() noexcept { return heldByModules.load(std::memory_order_relaxed); }

namespace {
std::atomic<bool> stepFailureAsked{false};
std::mutex stepFailureMutex;
// Plain characters: nothing for an exit to destroy under a module thread.
char stepFailureModule[64] = {};
}  // namespace

void failNextStepForTesting(std::string_view module) {
  std::lock_guard<std::mutex> lock(stepFailureMutex);
  const std::size_t length = std::min(module.size(), sizeof stepFailureModule - 1);
  module.copy(stepFailureModule, length);
  stepFailureModule[length] = '\0';
  stepFailureAsked = true;
}

void failStepIfAskedForTesting(std::string_view module) {
  if (!stepFailureAsked.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> lock(stepFailureMutex);
    if (!stepFailureAsked || module != std::string_view(stepFailureModule)) return;
    stepFailureAsked = false;
  }
  throw std::bad_alloc();
}

void ModuleMemoryShare::hold(uint64_t bytes) noexcept {
  const uint64_t before = held_.exchange(bytes, std::memory_order_relaxed);
  if (before == bytes) return;
  // Unsigned arithmetic: a fall adds its complement.
  heldByModules.fetch_add(bytes - before, std::memory_order_relaxed);
  if (before == 0) holdingModules.fetch_add(1, std::memory_order_relaxed);
  if (bytes == 0) holdingModules.fetch_sub(1, std::memory_order_relaxed);
}

uint64_t ModuleMemoryShare::allowance() const noexcept {
  const uint64_t bound = moduleMemoryBound();
  const uint64_t own = held();
  const uint64_t all = heldByModules.load(std::memory_order_relaxed);
  const uint64_t others = all > own ? all - own : 0;
  // A module that holds nothing yet is about to: it counts among those
  // that share.
  const uint64_t holders = holdingModules.load(std::memory_order_relaxed) + (own == 0 ? 1 : 0);
  const uint64_t share = bound / std::max<uint64_t>(1, holders);
  return std::max(share, others < bound ? bound - others : 0);
}

std::string memoryBoundWarning(std::string_view module, std::string_view gone, uint64_t bound) {
  // Only the bounds of tests lie below a MiB; they keep two decimals.
  std::string mib = std::to_string((bound + (uint64_t{1} << 19)) >> 20);
  if (bound < (uint64_t{1} << 20)) {
    char small[16];
    std::snprintf(small, sizeof small, "%.2f", static_cast<double>(bound) / static_cast<double>(1 << 20));
    mib = small;
  }
  std::string text = "The ";
  text.append(module).append(" module reached its memory bound of ").append(mib);
  text.append(" MiB (a quarter of the memory this process may have): its oldest ").append(gone);
  text.append(" are let go.");
  return text;
}

bool MemoryBoundNotice::reached(std::string_view module, std::string_view gone, uint64_t bound) {
  if (said_) return false;
  said_ = true;
  OX_LOG(Severity::warning) << memoryBoundWarning(module, gone, bound);
  return true;
}

}  // namespace orvex
