#pragma once
// Heap allocations made through operator new by this benchmark program.

#include <cstdint>

namespace orvex::bench {

uint64_t allocationCount() noexcept;

}  // namespace orvex::bench
