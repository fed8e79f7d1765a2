#pragma once
// Names of the grid settings that a chunk header stores as numbers. The text
// save files print names; every value has one, so none of these fails.

#include <cstdint>
#include <string>

namespace orvex {

// 0 "off", 2 "linear", 3 "lanczos", 4 "exact", anything else "nearest".
std::string gridModeName(int32_t mode);
// 1 "average", 2 "stdev", anything else "replace".
std::string gridOperationName(int32_t operation);
// 1 "reverse", 2 "bidirectional", anything else "forward".
std::string gridDirectionName(int32_t direction);

}  // namespace orvex
