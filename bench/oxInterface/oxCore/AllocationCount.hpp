#pragma once
// Heap allocations made through operator new by this benchmark program.

#include <cstdint>

namespace orvex::bench {

uint64_t allocationCount() noexcept;
// Bytes requested through operator new, freed ones included.
uint64_t allocatedBytes() noexcept;

}  // namespace orvex::bench
