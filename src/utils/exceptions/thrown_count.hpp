#pragma once
// How many exceptions of the family a thread has thrown: for bounds on work
// whose every failure costs an unwinding, such as the compile budgets of the
// fuzz targets, which must stop a program that fails in every iteration of
// a loop long before the query budget would.

#include <cstdint>

namespace orvex::detail {

// Throws made through throwAt (OX_THROW) on the calling thread so far.
uint64_t thrownOnThisThread() noexcept;

}  // namespace orvex::detail
