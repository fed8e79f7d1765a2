#include "modules/common/memory_bound.hpp"

#include "logging/logging.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace orvex {
namespace {

using logging::Severity;

std::atomic<uint64_t> testBound{0};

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
