#pragma once
// Names the entries of a module's result history: a counter of three digits
// that wraps after 999 and the local time of day, one name per key.

#include <cstdint>
#include <string>

namespace orvex {

class ChunkNameGenerator {
 public:
  // The same key as the last call gives the same name without advancing.
  std::string name(uint64_t key);

 private:
  uint32_t counter_ = 0;
  uint64_t cachedKey_ = 0;
  std::string cachedName_;
};

}  // namespace orvex
