#include "AllocationCount.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> allocatedBytes{0};

}  // namespace

// Counting replacements of the global allocation functions; GCC cannot see
// that they pair with each other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace orvex::bench {

uint64_t allocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }
uint64_t allocatedBytes() noexcept { return ::allocatedBytes.load(std::memory_order_relaxed); }

}  // namespace orvex::bench
